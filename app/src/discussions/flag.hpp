#pragma once
// flag: the agent tells the person one caveat about its work. The call only
// checks it: the agent's call in the tab's transcript is the record the
// window and the phone read.
#include <memory>

#include "tools/agent_tool.hpp"

namespace trelvin::app::discussions {

inline constexpr std::size_t kFlagChars = 300;

std::shared_ptr<tools::AgentTool> make_flag_tool();

}  // namespace trelvin::app::discussions
