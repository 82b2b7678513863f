#pragma once
// ask: the agent puts a question to the person and goes on at once. The
// question is kept in the tab's stored conversation; the answer comes later
// as the person's next message.
#include <memory>

#include "discussions/tab_tools.hpp"
#include "tools/agent_tool.hpp"

namespace trelvin::app::discussions {

inline constexpr std::size_t kQuestionChars = 500;
inline constexpr std::size_t kMaxChoices = 4;
inline constexpr std::size_t kChoiceChars = 80;

std::shared_ptr<tools::AgentTool> make_ask_tool(TabToolsContext context);

}  // namespace trelvin::app::discussions
