#pragma once
// The tab's conversation kept twice: in memory for the turn flow and, unless
// the tab is incognito, in sessions.db for saved conversations and search.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>
#include <string_view>

#include "provider/message.hpp"
#include "sessions/session.hpp"
#include "tabs/services.hpp"

namespace trelvin::app::tabs {

inline constexpr std::string_view kNewSessionTitle = "New session";
inline constexpr std::size_t kTitleChars = 48;
inline constexpr std::string_view kPersistErrorEvent = "persist-error";

// A leading routing header dropped, then the first 48 characters.
std::string title_rule(std::string_view source);
// What the person typed of a prompt: the window adds what they were looking
// at for the agent's sake, which titles and checkpoint labels leave out.
std::string_view without_looking_at(std::string_view text);

// Appends the message to the tab's conversation and stores it, creating
// the stored conversation (and the tab's saved_id) with its first message.
// `first_prompt` names a tab still called "New session". Failures are
// reported, never returned. A failure that may pass (a full disk) keeps the
// message, and those after it, to be stored in order at the next message
// or by a retry on a timer; the person is told once that history is not
// being saved.
boost::asio::awaitable<void> persist_messages(TabServices& services, sessions::Session& tab,
                                              provider::Message message, std::string first_prompt);

// How long a retry of messages that could not be stored waits (30 s);
// tests shorten it.
void set_unsaved_retry_interval(std::chrono::milliseconds interval);

// A tab still titled exactly "New session" takes its title from the prompt.
boost::asio::awaitable<void> title_from_prompt(sessions::Session& tab, std::string_view prompt);

// A message of one text block.
provider::Message text_message(provider::Role role, std::string text);

}  // namespace trelvin::app::tabs
