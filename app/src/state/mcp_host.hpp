#pragma once
// The MCP settings commands on the running application: its configuration,
// its own MCP connections and its secret store.
#include <memory>

#include "bridge/mcp_settings.hpp"
#include "state/app_state.hpp"

namespace trelvin::app::state {

std::shared_ptr<bridge::McpSettingsHost> mcp_settings_host(const std::shared_ptr<AppState>& state);

}  // namespace trelvin::app::state
