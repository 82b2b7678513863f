#pragma once
// The words of the workflow enumerations, the only ones read and written:
// each value is a text holding its word alone. Every reader takes exactly
// these lists; a refusal names the word and the accepted words in order.
#include <array>
#include <cstdint>
#include <string_view>

#include "json/record.hpp"

namespace trelvin::app::workflows {

enum class StepKind : std::uint8_t { Agent, Check, Approval };
enum class WorkflowScope : std::uint8_t { Repo, Personal };
enum class StepStatus : std::uint8_t { Pending, Running, Checking, Failed, Waiting, Done, Skipped };

// In the order of the enumerations.
inline constexpr std::array<std::string_view, 3> kStepKindWords = {"agent", "check", "approval"};
inline constexpr std::array<std::string_view, 2> kWorkflowScopeWords = {"repo", "personal"};
inline constexpr std::array<std::string_view, 7> kStepStatusWords = {
    "pending", "running", "checking", "failed", "waiting", "done", "skipped"};

constexpr std::string_view word(StepKind kind) { return kStepKindWords[static_cast<std::size_t>(kind)]; }
constexpr std::string_view word(WorkflowScope scope) {
    return kWorkflowScopeWords[static_cast<std::size_t>(scope)];
}
constexpr std::string_view word(StepStatus status) {
    return kStepStatusWords[static_cast<std::size_t>(status)];
}

json::ReadResult<void> read_value(const json::Node& node, StepKind& out);
json::ReadResult<void> read_value(const json::Node& node, WorkflowScope& out);
json::ReadResult<void> read_value(const json::Node& node, StepStatus& out);

}  // namespace trelvin::app::workflows
