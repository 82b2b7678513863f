#pragma once
// open_tabs: an agent splits its work into new tabs, one per task, each on a
// branch of its own, and coordinates them. Every task is checked and placed
// before any tab opens; then the tabs open one after another and are
// announced to the window with their first messages ("tabs-opened").
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>

#include "discussions/inputs.hpp"
#include "discussions/tab_tools.hpp"
#include "tools/agent_tool.hpp"

namespace trelvin::app::discussions {

inline constexpr std::string_view kTabsOpenedEvent = "tabs-opened";

// Begins the first message of every tab opened from another tab.
extern const std::string_view kStartedByAgentNote;

// The text for the calling agent, or why nothing (more) was opened. Past
// the bound of what one family has open, the person is asked through
// `questions` (none: refused).
boost::asio::awaitable<std::expected<std::string, std::string>> open_tabs_call(
    tabs::TabServices& services, calls::CallContext call, OpenTabsInput input,
    std::shared_ptr<approvals::Questions> questions = nullptr);

std::shared_ptr<tools::AgentTool> make_open_tabs_tool(TabToolsContext context);

}  // namespace trelvin::app::discussions
