#pragma once
// One prompt to a throw-away process of one of the person's agent programs:
// started fresh, given no MCP servers and refused every file, command and
// permission, asked once, closed. It never touches a tab's running agent and
// keeps nothing of the exchange. Whoever asks about a conversation (side
// questions, plain-language summaries, a saved chat's brief, inline edits,
// pull request drafts) runs it through run_throwaway_oneshot, so the agent
// program's own record of the session is removed afterwards too.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acp/host.hpp"
#include "tabs/services.hpp"

namespace trelvin::app::tabs {

inline constexpr std::string_view kNoToolsSentence =
    "You have no tools here: never try to use any. Answer with the result only.";
inline constexpr std::string_view kNoFileReads = "No files here: answer from what you were given.";
inline constexpr std::string_view kNoFileWrites = "No files here: answer in words.";
inline constexpr std::string_view kNoCommands = "No commands here: answer in words.";
inline constexpr std::string_view kGivenUp = " took too long and was given up on.";

struct OneshotRequest {
    // The agent key; none or blank: the default agent for new tabs.
    std::optional<std::string> agent{};
    // A model to select; none or blank: the agent's own.
    std::optional<std::string> model{};
    // The working folder; none: the data folder's "oneshot".
    std::optional<std::filesystem::path> folder{};
    std::string instruction{};
    std::string request{};
    // For everything from initialize to the prompt's answer.
    std::chrono::steady_clock::duration time_limit = std::chrono::seconds(100);
};

// The text sent as the prompt.
std::string oneshot_prompt_text(const OneshotRequest& request);

// The host of a one-shot agent: keeps the answer's message chunks, refuses
// everything else.
class OneshotHost final : public acp::AcpHost {
public:
    boost::asio::awaitable<void> on_session_update(acp::SessionUpdate update,
                                                   calls::CallContext context) override;
    boost::asio::awaitable<std::optional<std::string>> request_permission(
        json::ordered_json tool_call, std::vector<acp::PermissionOption> options,
        calls::CallContext context) override;
    boost::asio::awaitable<Result<std::string>> read_text_file(std::string path,
                                                               std::optional<std::uint32_t> line,
                                                               std::optional<std::uint32_t> limit,
                                                               calls::CallContext context) override;
    boost::asio::awaitable<Result<void>> write_text_file(std::string path, std::string content,
                                                         calls::CallContext context) override;
    boost::asio::awaitable<Result<std::uint32_t>> create_terminal(acp::TerminalRequest request,
                                                                  calls::CallContext context) override;

    // The answer so far, taken out (the buffer is left empty).
    std::string take_answer();

private:
    std::mutex mutex_;  // "answer"
    std::string answer_;
};

// The first option whose kind does not begin with "allow"; none when all do.
std::optional<std::string> refusing_option(const std::vector<acp::PermissionOption>& options);

// A read-only mode the session's "mode" option offers ("read-only", "plan"
// or a value ending in "#plan"); none when it offers none.
std::optional<std::string> read_only_mode(const json::ordered_json& config_options);

// The answer text (possibly empty) or the sentence of what failed.
boost::asio::awaitable<std::expected<std::string, std::string>> run_oneshot(TabServices& services,
                                                                            OneshotRequest request);

}  // namespace trelvin::app::tabs
