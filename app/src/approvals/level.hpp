#pragma once
// How much a tab may do without asking, and how a tab's effective level is
// worked out from its own settings and the mode its agent reports. A tab's
// level is read at the moment of asking and never cached.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/value.hpp"

namespace trelvin::app::sessions {
class Session;
struct TabState;
}  // namespace trelvin::app::sessions

namespace trelvin::app::approvals {

enum class ApprovalLevel : std::uint8_t { Ask = 0, Edits = 1, Bypass = 2 };

// "ask", "edits", "bypass".
std::string_view level_text(ApprovalLevel level);
// The level named exactly by `text`, or none.
std::optional<ApprovalLevel> level_from_text(std::string_view text);

// The agent's own mode id for a level text ("claude" and "codex" only).
std::optional<std::string_view> acp_mode_for_level(std::string_view agent, std::string_view level);
// The level of an agent's reported mode, or none.
std::optional<ApprovalLevel> agent_mode_level(std::string_view agent, std::string_view mode);

// The current value of a config option: from the reported options when an
// agent session runs (`options` present), else from the kept choices.
std::optional<std::string> session_config_value(const std::optional<json::ordered_json>& options,
                                                const sessions::TabState& state, std::string_view id);

// The setting a tab opened by an agent gets, capped at the opener's level;
// `second` tells whether it was lowered.
std::pair<std::optional<std::string>, bool> child_auto_approve(const std::optional<std::string>& requested,
                                                               std::string_view agent, ApprovalLevel opener);

// The tab's effective level, from its own settings and the options its
// running agent reported (the mode the app set when the agent reports
// none); none, without waiting, while a writer holds the tab's agent
// session.
boost::asio::awaitable<std::optional<ApprovalLevel>> tab_approval_level(sessions::Session& tab);

}  // namespace trelvin::app::approvals
