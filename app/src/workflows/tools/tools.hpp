#pragma once
// The workflow tools every tab's agent is offered through the tool bridge.
// Each holds the application state weakly: the state owns the bridge that
// builds the registries.
#include <memory>

#include "state/app_state.hpp"
#include "tools/registry.hpp"

namespace trelvin::app::workflows {

void register_workflow_tools(tools::ToolRegistry& registry, const std::weak_ptr<state::AppState>& app);

}  // namespace trelvin::app::workflows
