#pragma once
// create_workflow: an agent saves a workflow definition it wrote, in the
// repository's workflows folder or the person's own, read leniently first.
// It asks no approval: a definition is data, and nothing in it runs until
// a start, which is guarded.
#include <memory>
#include <optional>
#include <string>

#include "json/record.hpp"
#include "json/value.hpp"
#include "tools/agent_tool.hpp"
#include "workflows/services.hpp"

namespace trelvin::app::workflows {

struct CreateInput {
    std::string id;
    std::string definition;
    std::optional<std::string> scope;
    bool update = false;
};

json::ReadResult<void> read_value(const json::Node& node, CreateInput& out);
json::ordered_json create_input_schema();

std::shared_ptr<tools::AgentTool> make_create_workflow_tool(std::weak_ptr<WorkflowServices> app);

}  // namespace trelvin::app::workflows
