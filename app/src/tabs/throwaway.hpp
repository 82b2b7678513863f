#pragma once
// One-shot prompts in a working folder of their own under the incognito chats
// folder, forgotten afterwards: the folder and the agent program's stored
// chats for it go once the answer is in, and again a little later for what
// the program wrote while it shut down.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "tabs/oneshot.hpp"
#include "tabs/services.hpp"

namespace trelvin::app::tabs {

// The incognito chats folder joined with "btw-{ms}-{seq}": the time in
// milliseconds and a process-wide sequence number, so two folders made in
// one millisecond differ. Only builds the path.
std::filesystem::path throwaway_folder(const std::filesystem::path& chats_dir);

// Runs `request` in a new throw-away folder (any folder it names is
// replaced), forgets the chat at once and again `second_pass` later, in a
// task of the runtime nobody waits for; gives run_oneshot's result.
boost::asio::awaitable<std::expected<std::string, std::string>> run_throwaway_oneshot(
    TabServices& services, OneshotRequest request,
    std::chrono::steady_clock::duration second_pass = std::chrono::seconds(10));

}  // namespace trelvin::app::tabs
