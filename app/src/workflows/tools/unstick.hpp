#pragma once
// unstick_workflow: the agent that opened a tab decides what happens with
// that tab's run stuck on a failed step: retry it, send it back to be
// fixed, or skip it where the tab's level lets the agent decide a gate.
#include <memory>
#include <string>

#include "json/record.hpp"
#include "json/value.hpp"
#include "tools/agent_tool.hpp"
#include "workflows/services.hpp"

namespace trelvin::app::workflows {

enum class Unstick : std::uint8_t { Retry, Fix, Skip };

struct UnstickInput {
    std::string tab;
    Unstick action = Unstick::Retry;
    std::string note;
};

json::ReadResult<void> read_value(const json::Node& node, Unstick& out);
json::ReadResult<void> read_value(const json::Node& node, UnstickInput& out);
json::ordered_json unstick_input_schema();

std::shared_ptr<tools::AgentTool> make_unstick_workflow_tool(std::weak_ptr<WorkflowServices> app);

}  // namespace trelvin::app::workflows
