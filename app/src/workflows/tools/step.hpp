#pragma once
// workflow_step: the tab's agent reports the step it is on, done or failed.
// The report changes the run under the engine's lock; the run then goes on
// in a task of its own while the call waits, bounded by the engine's reply
// wait, for the run's next words to come back as its answer.
#include <memory>
#include <optional>
#include <string>

#include "json/record.hpp"
#include "json/value.hpp"
#include "tools/agent_tool.hpp"
#include "workflows/runs.hpp"
#include "workflows/services.hpp"

namespace trelvin::app::workflows {

enum class StepReport : std::uint8_t { Done, Failed };

struct StepInput {
    std::string step;
    StepReport status = StepReport::Done;
    std::string note;
};

json::ReadResult<void> read_value(const json::Node& node, StepReport& out);
json::ReadResult<void> read_value(const json::Node& node, StepInput& out);
json::ordered_json step_input_schema();

// What the call answers when no text came back: what the run now waits for.
std::string step_answer_after_wait(const std::optional<Run>& run);

std::shared_ptr<tools::AgentTool> make_workflow_step_tool(std::weak_ptr<WorkflowServices> app);

}  // namespace trelvin::app::workflows
