#pragma once
// The requests that drive an agent session over a connection: initialize,
// session/new, session/load, session/set_config_option, session/prompt with
// its usage, session/cancel, and the extra requests authenticate and
// _session/async_task/stop. Nothing is kept between calls.
#include "acp/connection.hpp"
#include "cancel/cancel.hpp"
#include "error/error.hpp"
#include "json/value.hpp"

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trelvin::acp {

using json::ordered_json;

// The application's own name and version, sent as clientInfo.
inline constexpr std::string_view kClientName = "Trelvin";

struct Tokens {
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
    std::uint64_t cached_read_tokens = 0;
    std::uint64_t cached_write_tokens = 0;
    bool operator==(const Tokens&) const = default;
};

struct ModelUsage {
    std::optional<std::string> model{};  // none for one overall figure
    Tokens tokens{};
    bool operator==(const ModelUsage&) const = default;
};

// How a turn ended, by the protocol's stop reasons. Anything else the agent
// sends (or nothing) counts as a finished turn; only Cancelled is a stopped one.
enum class StopReason { EndTurn, MaxTokens, MaxTurnRequests, Refusal, Cancelled };

StopReason classify_stop_reason(std::string_view text);

struct PromptOutcome {
    // The agent's "stopReason" as sent, or "Completed" when it sent no text.
    std::string stop_reason{};
    StopReason stop = StopReason::EndTurn;
    std::vector<ModelUsage> usage{};
    bool cancelled() const { return stop == StopReason::Cancelled; }
};

// One image of a prompt (the media type and base64 data of an image source).
struct PromptImage {
    std::string media_type{};
    std::string data{};
};

struct OpenedSession {
    std::string session_id{};
    ordered_json config_options{};  // as the agent sent them; null when none
};

boost::asio::awaitable<Result<ordered_json>> initialize_agent(AcpConnection& connection);

boost::asio::awaitable<Result<OpenedSession>> open_acp_session(AcpConnection& connection,
                                                               std::filesystem::path cwd,
                                                               std::vector<ordered_json> mcp_servers,
                                                               std::optional<ordered_json> meta);

// session/load of a stored agent session; its configuration options.
boost::asio::awaitable<Result<ordered_json>> load_session(AcpConnection& connection, std::string session_id,
                                                          std::filesystem::path cwd,
                                                          std::vector<ordered_json> mcp_servers);

boost::asio::awaitable<Result<ordered_json>> set_config_option(AcpConnection& connection,
                                                               std::string session_id, std::string config_id,
                                                               std::string value);

boost::asio::awaitable<Result<PromptOutcome>> prompt(AcpConnection& connection, std::string session_id,
                                                     std::string text, std::vector<PromptImage> images);

// The same for whoever may stop the turn: once `stop` is cancelled the turn
// ends with the stop reason "cancelled" and no usage, whether or not the
// agent ever answers (some never do after session/cancel); a late answer is
// dropped. Stopping sends nothing: cancel_prompt first, to let the agent
// finish its turn itself.
boost::asio::awaitable<Result<PromptOutcome>> prompt(AcpConnection& connection, std::string session_id,
                                                     std::string text, std::vector<PromptImage> images,
                                                     std::shared_ptr<CancelToken> stop);

boost::asio::awaitable<Result<std::string>> prompt_once(AcpConnection& connection, std::string session_id,
                                                        std::string text, std::vector<PromptImage> images);

// Writes session/cancel and answers the session's waiting permission requests
// "cancelled", as the protocol asks of a client that cancels.
boost::asio::awaitable<Result<void>> cancel_prompt(AcpConnection& connection, std::string session_id);

boost::asio::awaitable<Result<ordered_json>> authenticate(AcpConnection& connection, std::string method_id);

boost::asio::awaitable<Result<ordered_json>> stop_async_task(AcpConnection& connection,
                                                             std::string session_id, std::string task_id);

// The params sent with initialize.
ordered_json initialize_params();
// The token usage of a session/prompt result.
std::vector<ModelUsage> prompt_usage(const ordered_json& result);
std::optional<Tokens> read_tokens(const ordered_json& value);

}  // namespace trelvin::acp
