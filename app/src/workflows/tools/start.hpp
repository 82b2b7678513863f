#pragma once
// start_workflow: the agent starts one of its tab's workflows in its own
// tab. The description lists the workflows the tab can run, as they were
// when the tab's tool set was built.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"
#include "tools/agent_tool.hpp"
#include "workflows/model.hpp"
#include "workflows/services.hpp"
#include "workflows/tools/listing_cache.hpp"

namespace trelvin::app::workflows {

inline constexpr std::string_view kWorkflowTrustEvent = "workflow-trust";

struct StartInput {
    std::string workflow;
    std::string note;
};

json::ReadResult<void> read_value(const json::Node& node, StartInput& out);
json::ordered_json start_input_schema();

// Without "[Trelvin workflow]", on one line, at most 80 characters.
std::string clean_workflow_name(std::string_view name);
// "`id` — name (n steps)".
std::string available_entry(const Workflow& workflow);
// available_entry for each workflow with steps, joined by "; "; "none"
// without one.
std::string available_workflows(const std::vector<Workflow>& workflows);
// The tool's description around that list.
std::string start_workflow_description(std::string_view available);

// The descriptions of the tool sets built in this process, kept while the
// folders they list do not change.
WorkflowListCache& start_workflow_listing();

std::shared_ptr<tools::AgentTool> make_start_workflow_tool(
    std::weak_ptr<WorkflowServices> app, const std::optional<std::filesystem::path>& folder);

}  // namespace trelvin::app::workflows
