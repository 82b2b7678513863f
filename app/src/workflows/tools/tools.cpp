#include "workflows/tools/tools.hpp"

#include "workflows/tools/create.hpp"
#include "workflows/tools/start.hpp"
#include "workflows/tools/step.hpp"
#include "workflows/tools/unstick.hpp"

namespace trelvin::app::workflows {

void register_workflow_tools(tools::ToolRegistry& registry, const std::weak_ptr<WorkflowServices>& app,
                             const std::optional<std::filesystem::path>& folder) {
    registry.register_tool(make_workflow_step_tool(app));
    registry.register_tool(make_unstick_workflow_tool(app));
    registry.register_tool(make_start_workflow_tool(app, folder));
    registry.register_tool(make_create_workflow_tool(app));
}

}  // namespace trelvin::app::workflows
