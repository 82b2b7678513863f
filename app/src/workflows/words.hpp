/*
 * Ties each workflow enumeration to its words through an array indexed by the enumerator's value.
 * word() indexes the array to get the text, and the read_value overloads search the same array to
 * get back, so one table serves both directions. Adding, removing or moving an enumerator needs
 * the same change at the same place in its array.
 */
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
enum class OnFail : std::uint8_t { Ask, Retry, Stop };
enum class Approver : std::uint8_t { Auto, Person, Parent };
enum class StepStatus : std::uint8_t { Pending, Running, Checking, Failed, Waiting, Done, Skipped };
enum class RunStatus : std::uint8_t { Running, Waiting, Failed, Done, Stopped, Interrupted };

// In the order of the enumerations.
inline constexpr std::array<std::string_view, 3> kStepKindWords = {"agent", "check", "approval"};
// Too many words for the stated size do not compile, but too few do, and leave empty words at the
// end.
inline constexpr std::array<std::string_view, 2> kWorkflowScopeWords = {"repo", "personal"};
inline constexpr std::array<std::string_view, 3> kOnFailWords = {"ask", "retry", "stop"};
inline constexpr std::array<std::string_view, 3> kApproverWords = {"auto", "person", "parent"};
inline constexpr std::array<std::string_view, 7> kStepStatusWords = {
    "pending", "running", "checking", "failed", "waiting", "done", "skipped"};
// "running" is 0 here but 1 among the step words, so the two lists cannot stand in for each other.
inline constexpr std::array<std::string_view, 6> kRunStatusWords = {"running", "waiting", "failed",
                                                                    "done",    "stopped", "interrupted"};

// The index is not checked, so the value must be a named enumerator: Approval is 2 and gives
// "approval".
constexpr std::string_view word(StepKind kind) { return kStepKindWords[static_cast<std::size_t>(kind)]; }
constexpr std::string_view word(WorkflowScope scope) {
    return kWorkflowScopeWords[static_cast<std::size_t>(scope)];
}
constexpr std::string_view word(OnFail on_fail) { return kOnFailWords[static_cast<std::size_t>(on_fail)]; }
constexpr std::string_view word(Approver approver) {
    return kApproverWords[static_cast<std::size_t>(approver)];
}
constexpr std::string_view word(StepStatus status) {
    return kStepStatusWords[static_cast<std::size_t>(status)];
}
constexpr std::string_view word(RunStatus status) {
    return kRunStatusWords[static_cast<std::size_t>(status)];
}

// Declared beside the enumerations so that argument-dependent lookup can find them.
json::ReadResult<void> read_value(const json::Node& node, StepKind& out);
json::ReadResult<void> read_value(const json::Node& node, WorkflowScope& out);
json::ReadResult<void> read_value(const json::Node& node, OnFail& out);
json::ReadResult<void> read_value(const json::Node& node, Approver& out);
json::ReadResult<void> read_value(const json::Node& node, StepStatus& out);
json::ReadResult<void> read_value(const json::Node& node, RunStatus& out);

}  // namespace trelvin::app::workflows
