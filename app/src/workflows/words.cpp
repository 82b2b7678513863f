#include "workflows/words.hpp"

namespace trelvin::app::workflows {

json::ReadResult<void> read_value(const json::Node& node, StepKind& out) {
    out = static_cast<StepKind>(TRY(json::read_word(node, kStepKindWords)));
    return {};
}

json::ReadResult<void> read_value(const json::Node& node, WorkflowScope& out) {
    out = static_cast<WorkflowScope>(TRY(json::read_word(node, kWorkflowScopeWords)));
    return {};
}

json::ReadResult<void> read_value(const json::Node& node, StepStatus& out) {
    out = static_cast<StepStatus>(TRY(json::read_word(node, kStepStatusWords)));
    return {};
}

}  // namespace trelvin::app::workflows
