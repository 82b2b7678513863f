#pragma once
// Whether a tab's agent has reached the tool bridge with its token.
#include <string>

#include "bridge/tool_bridge.hpp"

namespace trelvin::app::bridge {

// True once a request carrying the tab's token came in, until the tab
// closes.
bool tab_called_bridge(const ToolBridge& bridge, const std::string& tab_id);

}  // namespace trelvin::app::bridge
