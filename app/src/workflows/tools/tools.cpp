#include "workflows/tools/tools.hpp"

#include "workflows/tools/step.hpp"
#include "workflows/tools/unstick.hpp"

namespace trelvin::app::workflows {

void register_workflow_tools(tools::ToolRegistry& registry, const std::weak_ptr<state::AppState>& app) {
    registry.register_tool(make_workflow_step_tool(app));
    registry.register_tool(make_unstick_workflow_tool(app));
}

}  // namespace trelvin::app::workflows
