#pragma once
// The workflow tools every tab's agent is offered through the tool bridge.
// Each holds the workflow services weakly: the state that owns them owns the
// bridge that builds the registries.
#include <filesystem>
#include <memory>
#include <optional>

#include "tools/registry.hpp"
#include "workflows/services.hpp"

namespace trelvin::app::workflows {

// The start tool's description lists the workflows `folder` can run.
void register_workflow_tools(tools::ToolRegistry& registry, const std::weak_ptr<WorkflowServices>& app,
                             const std::optional<std::filesystem::path>& folder);

}  // namespace trelvin::app::workflows
