#pragma once
// The state machine of one run: every change a report, a check result, a
// turn end, an action, a resume or the loop's question makes. Plain
// functions of the run held under the engine's lock: they never wait, never
// call the application and never save; side effects go to the outbox. A
// refusal is returned before anything changes, the outbox included.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "review/checks/results.hpp"
#include "tabs/turn_end.hpp"
#include "workflows/runs.hpp"

namespace trelvin::app::workflows {

struct NextAction {
    enum class Kind : std::uint8_t { Idle, Advance, AgentTurn, RunCheck, AskApproval, Tell };
    Kind kind = Kind::Idle;
    std::size_t index = 0;  // RunCheck, AskApproval
    std::string text{};     // Tell
    static NextAction idle() { return {}; }
    static NextAction advance() { return {Kind::Advance, 0, {}}; }
    static NextAction agent_turn() { return {Kind::AgentTurn, 0, {}}; }
    static NextAction run_check(std::size_t i) { return {Kind::RunCheck, i, {}}; }
    static NextAction ask_approval(std::size_t i) { return {Kind::AskApproval, i, {}}; }
    static NextAction tell(std::string text) { return {Kind::Tell, 0, std::move(text)}; }
    bool operator==(const NextAction&) const = default;
};

enum class WorkflowAction : std::uint8_t { Approve, Fix, Retry, Skip, Stop, Nudge };

using Refusal = std::string;
using ActionResult = std::expected<NextAction, Refusal>;

inline constexpr std::string_view kByPerson = "you";
inline constexpr std::string_view kDefaultFailReason = "The agent could not finish this step";

Run new_run(std::string id, const Workflow& workflow, std::string tab, std::string session, std::string space,
            std::string branch, std::string_view note, bool incognito);

std::optional<Refusal> check_step_report(const Run& run, std::string_view step_id);
ActionResult report_workflow_step(Run& run, std::string_view step_id, std::optional<std::uint64_t> mark,
                                  std::string_view note);
ActionResult report_step_failed(Run& run, std::string_view step_id, std::string_view note);
NextAction next_step_or_finish(Run& run);
void begin_step(Run& run, std::size_t i, StepStatus status);
NextAction apply_check_result(Run& run, std::size_t i, const review::CheckRun& result);
// `fingerprint`: the runner fingerprint the loop took when it saw the change.
void check_changed_wait(Run& run, std::size_t i, std::string_view files,
                        std::optional<std::string> fingerprint = std::nullopt);
NextAction fail_step(Run& run, std::size_t i, std::string_view reason, std::string_view output,
                     bool retry_allowed, bool ignore_on_fail);
NextAction finish_pass(Run& run, std::size_t i, const RecordedCheck& check);
void record_pass(Run& run, std::size_t i, bool changed, std::string_view note, const RecordedCheck& check);
void mark_step_done(Run& run, std::size_t i);
NextAction step_turn_ended(Run& run, const tabs::TurnEnd& end);
ActionResult apply_workflow_action(Run& run, WorkflowAction action, std::string_view who,
                                   std::string_view note);
std::optional<Refusal> resume_run(Run& run, std::size_t from);
// `tell`: whether the person gets a notice of the end; not of one they made.
void finish_run(Run& run, RunStatus status, std::string_view reason, bool tell = true);
void step_status_event(Run& run, std::size_t i, std::string_view state, std::string_view detail = {});
void workflow_event_line(Run& run, std::string_view text);

json::ordered_json start_event(const Run& run);
json::ordered_json step_event(const Run& run, std::size_t i, std::string_view state, std::string_view detail);
json::ordered_json end_event(const Run& run);

}  // namespace trelvin::app::workflows
