#pragma once
// flag: the agent tells the person one caveat about its work. The call
// checks it and tells the window; nothing is kept.
#include <memory>

#include "discussions/tab_tools.hpp"
#include "tools/agent_tool.hpp"

namespace trelvin::app::discussions {

inline constexpr std::size_t kFlagChars = 300;

// With the application in `context`, each accepted caveat is announced to
// the window.
std::shared_ptr<tools::AgentTool> make_flag_tool(TabToolsContext context = {});

}  // namespace trelvin::app::discussions
