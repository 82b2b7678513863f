#pragma once
// start_discussion, say and end_discussion: the agent tools by which an
// opener has the tabs it opened discuss a topic in turns, a participant or
// the owner speaks, and the owner ends it.
#include <memory>

#include "discussions/tab_tools.hpp"
#include "tools/agent_tool.hpp"

namespace trelvin::app::discussions {

std::shared_ptr<tools::AgentTool> make_start_discussion_tool(TabToolsContext context);
std::shared_ptr<tools::AgentTool> make_say_tool(TabToolsContext context);
std::shared_ptr<tools::AgentTool> make_end_discussion_tool(TabToolsContext context);

}  // namespace trelvin::app::discussions
