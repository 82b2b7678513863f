#pragma once
// The tools by which an agent follows the tabs of its family: check_tabs
// reads where tabs stand, message_tab sends one of them a message, and
// answer_approval decides a request of a tab the caller opened.
#include <chrono>
#include <memory>

#include "discussions/tab_tools.hpp"
#include "tools/agent_tool.hpp"

namespace trelvin::app::discussions {

// How long one tab's git reads may take in check_tabs before its branch and
// changes are left out.
inline constexpr std::chrono::seconds kCheckGitDeadline{20};

std::shared_ptr<tools::AgentTool> make_check_tabs_tool(TabToolsContext context);
std::shared_ptr<tools::AgentTool> make_message_tab_tool(TabToolsContext context);
std::shared_ptr<tools::AgentTool> make_answer_approval_tool(TabToolsContext context);

}  // namespace trelvin::app::discussions
