#pragma once
// One turn of a tab: the prompt admitted into the tab, the agent started,
// the prompt stored and sent as session/prompt while the agent's answer
// streams to the window, its usage counted, and its end recorded and
// announced. Stopping a turn only raises signals; the turn reports its own
// end.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acp/session.hpp"
#include "json/record.hpp"
#include "sessions/session.hpp"
#include "tabs/services.hpp"

namespace trelvin::app::tabs {

inline constexpr std::string_view kCouldNotStart = "Could not start: ";

// An image sent with a prompt: its media type and base64 data.
struct ImageAttachment {
    std::string media_type;
    std::string data;
};
json::ReadResult<void> read_value(const json::Node& node, ImageAttachment& out);

struct TurnInput {
    std::string prompt;
    std::vector<acp::PromptImage> images;
    // Where the prompt came from, when not the tab's own window.
    std::optional<std::string> origin;
};

// Nothing, or the refusal or failure text.
boost::asio::awaitable<std::expected<void, std::string>> send_prompt(TabServices& services,
                                                                     sessions::SessionPtr tab,
                                                                     TurnInput input);

// The tab's running turn and waiting prompts are stopped, its sub-agents
// ended, and its agent sent one session/cancel.
boost::asio::awaitable<std::expected<void, std::string>> stop_turn(TabServices& services,
                                                                   std::optional<std::string> session);

// The notice for a turn that ended with neither text nor a tool call.
std::optional<std::string> no_answer_notice(std::string_view agent, std::string_view stop_reason,
                                            std::string_view reply, std::size_t tool_calls);

// The text a cap refusal gives, "Not sent: " included.
std::string cap_refusal(std::uint64_t tokens, double usd, std::uint64_t cap_tokens, double cap_usd);

}  // namespace trelvin::app::tabs
