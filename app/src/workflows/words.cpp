/*
 * Reads each enumeration by finding the word's position in its list and casting that position to
 * the enumerator, which is right only while both keep the same order.
 */
#include "workflows/words.hpp"

namespace trelvin::app::workflows {

json::ReadResult<void> read_value(const json::Node& node, StepKind& out) {
    // "check" is at index 1 of kStepKindWords and so becomes StepKind::Check. When read_word
    // fails, TRY returns before out is assigned.
    out = static_cast<StepKind>(TRY(json::read_word(node, kStepKindWords)));
    return {};
}

json::ReadResult<void> read_value(const json::Node& node, WorkflowScope& out) {
    out = static_cast<WorkflowScope>(TRY(json::read_word(node, kWorkflowScopeWords)));
    return {};
}

json::ReadResult<void> read_value(const json::Node& node, OnFail& out) {
    out = static_cast<OnFail>(TRY(json::read_word(node, kOnFailWords)));
    return {};
}

json::ReadResult<void> read_value(const json::Node& node, Approver& out) {
    out = static_cast<Approver>(TRY(json::read_word(node, kApproverWords)));
    return {};
}

json::ReadResult<void> read_value(const json::Node& node, StepStatus& out) {
    out = static_cast<StepStatus>(TRY(json::read_word(node, kStepStatusWords)));
    return {};
}

json::ReadResult<void> read_value(const json::Node& node, RunStatus& out) {
    out = static_cast<RunStatus>(TRY(json::read_word(node, kRunStatusWords)));
    return {};
}

}  // namespace trelvin::app::workflows
