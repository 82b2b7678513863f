#include "workflows/transitions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "workflows/texts.hpp"

namespace trelvin::app::workflows {

namespace {

std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Hundreds of fixes stop the count instead of wrapping it to 0.
void bump(std::uint8_t& counter) {
    if (counter < std::numeric_limits<std::uint8_t>::max()) ++counter;
}

bool in_range(const Run& run, std::size_t i) { return i < run.steps.size() && i < run.workflow.steps.size(); }
bool has_current(const Run& run) { return in_range(run, run.current); }

void notice(Run& run, std::string text) { run.outbox.emplace_back(RunNotice{std::move(text)}); }

}  // namespace

json::ordered_json start_event(const Run& run) {
    json::ordered_json out = json::ordered_json::object();
    out["kind"] = "workflow";
    out["what"] = "start";
    out["workflow"] = run.workflow.name;
    out["icon"] = run.workflow.icon;
    out["note"] = run.note;
    return out;
}

json::ordered_json step_event(const Run& run, std::size_t i, std::string_view state,
                              std::string_view detail) {
    const Step& step = run.workflow.steps[i];
    json::ordered_json out = json::ordered_json::object();
    out["kind"] = "workflow";
    out["what"] = "step";
    out["index"] = i + 1;
    out["total"] = run.workflow.steps.size();
    out["title"] = step.title;
    out["step_kind"] = word(step.kind);
    out["icon"] = step.icon;
    out["state"] = state;
    if (!detail.empty()) out["detail"] = detail;
    return out;
}

json::ordered_json end_event(const Run& run) {
    json::ordered_json out = json::ordered_json::object();
    out["kind"] = "workflow";
    out["what"] = "end";
    out["status"] = word(run.status);
    out["secs"] = run.ended.value_or(run.started) - run.started;
    return out;
}

Run new_run(std::string id, const Workflow& workflow, std::string tab, std::string session, std::string space,
            std::string branch, std::string_view note, bool incognito) {
    Run run{};
    run.id = std::move(id);
    run.workflow = workflow;
    run.tab = std::move(tab);
    run.session = std::move(session);
    run.space = std::move(space);
    run.branch = std::move(branch);
    run.note = clean(note, kRunNoteLimit);
    run.incognito = incognito;
    run.started = now();
    run.steps.assign(workflow.steps.size(), StepRun{});
    run.outbox.emplace_back(RunEvent{start_event(run)});
    return run;
}

std::optional<Refusal> check_step_report(const Run& run, std::string_view step_id) {
    if (run.ended || !has_current(run)) return "No workflow is running in this tab.";
    const Step& step = run.workflow.steps[run.current];
    const StepRun& step_run = run.steps[run.current];
    auto echoed = clean(step_id, kEchoedIdLimit);
    if (step_id != step.id)
        return fmt::format("The current step is \"{}\", not \"{}\". Finish \"{}\" first.", step.id, echoed,
                           step.id);
    auto waits = fmt::format("Step \"{}\" waits for the person. You cannot report it.", echoed);
    switch (step_run.status) {
        case StepStatus::Running:
            if (step.kind != StepKind::Approval || agent_decides(run, step)) return std::nullopt;
            return waits;
        case StepStatus::Checking:
            return fmt::format(
                "Step \"{}\" is already being checked. End your turn; Trelvin will message you.", echoed);
        case StepStatus::Waiting:
            return waits;
        default:
            break;
    }
    switch (step.kind) {
        case StepKind::Approval:
            return waits;
        case StepKind::Check:
            return fmt::format("Step \"{}\" is a check Trelvin runs. You cannot report it.", echoed);
        case StepKind::Agent:
            break;
    }
    return fmt::format("Step \"{}\" is not waiting for you. End your turn; Trelvin will message you.",
                       echoed);
}

ActionResult report_workflow_step(Run& run, std::string_view step_id, std::optional<std::uint64_t> mark,
                                  std::string_view note) {
    if (auto refused = check_step_report(run, step_id)) return std::unexpected(std::move(*refused));
    const std::size_t i = run.current;
    const Step& step = run.workflow.steps[i];
    StepRun& step_run = run.steps[i];
    step_run.note = clean(note, kReportNoteLimit);
    bool changed = step_run.baseline_mark.has_value() && *step_run.baseline_mark != mark;
    step_run.pass_changed = changed;
    bool proceed = step.loops < 2 || changed || step_run.pass < 2;
    if (!step.check) {
        if (proceed) return finish_pass(run, i, std::nullopt);
    } else if (proceed || (step_run.check && !step_run.check->passed)) {
        step_run.status = StepStatus::Checking;
        return NextAction::run_check(i);
    }
    step_run.settled = step_run.pass < step.loops;
    record_pass(run, i, false, step_run.note, std::nullopt);
    mark_step_done(run, i);
    return NextAction::advance();
}

ActionResult report_step_failed(Run& run, std::string_view step_id, std::string_view note) {
    if (auto refused = check_step_report(run, step_id)) return std::unexpected(std::move(*refused));
    StepRun& step_run = run.steps[run.current];
    step_run.note = clean(note, kReportNoteLimit);
    std::string reason = step_run.note.empty() ? std::string(kDefaultFailReason) : step_run.note;
    return fail_step(run, run.current, reason, {}, true, false);
}

NextAction fail_step(Run& run, std::size_t i, std::string_view reason, std::string_view output,
                     bool retry_allowed, bool ignore_on_fail) {
    if (!in_range(run, i)) return NextAction::idle();
    const Step& step = run.workflow.steps[i];
    std::string why(reason);
    run.steps[i].status = StepStatus::Failed;
    run.steps[i].why = why;
    step_status_event(run, i, "failed", why);
    OnFail policy = ignore_on_fail ? OnFail::Ask : step.on_fail;
    if (policy == OnFail::Stop) {
        finish_run(run, RunStatus::Failed, why);
        return NextAction::idle();
    }
    StepRun& step_run = run.steps[i];
    if (policy == OnFail::Retry && retry_allowed && step.retries >= step_run.attempts) {
        // The text names the attempt that failed, so it is built before the count moves on.
        std::string text = step_failed_message(run, why, output);
        bump(step_run.attempts);
        step_run.status = StepStatus::Running;
        run.report_awaited = true;
        step_status_event(run, i, "running");
        return NextAction::tell(std::move(text));
    }
    run.status = RunStatus::Failed;
    run.why = why;
    notice(run, fmt::format("{}: {}", run.workflow.name, why));
    workflow_event_line(run, stuck_line(run, i, output));
    return NextAction::idle();
}

NextAction finish_pass(Run& run, std::size_t i, const RecordedCheck& check) {
    if (!in_range(run, i)) return NextAction::idle();
    const Step& step = run.workflow.steps[i];
    record_pass(run, i, run.steps[i].pass_changed, run.steps[i].note, check);
    StepRun& step_run = run.steps[i];
    if (step.loops > 1 && step_run.pass < step.loops) {
        bump(step_run.pass);
        step_run.status = StepStatus::Running;
        step_run.attempts = 1;
        step_run.silent_turns = 0;
        step_run.baseline_mark.reset();
        step_run.pass_started = now();
        step_status_event(run, i, "running");
        return NextAction::agent_turn();
    }
    mark_step_done(run, i);
    return NextAction::advance();
}

void record_pass(Run& run, std::size_t i, bool changed, std::string_view note, const RecordedCheck& check) {
    if (!in_range(run, i) || run.workflow.steps[i].loops < 2) return;
    StepRun& step_run = run.steps[i];
    step_run.passes.push_back(PassRun{.n = step_run.pass,
                                      .started = step_run.pass_started,
                                      .ended = now(),
                                      .note = std::string(note),
                                      .changed = changed,
                                      .check = check,
                                      .attempts = step_run.attempts});
}

void mark_step_done(Run& run, std::size_t i) {
    if (!in_range(run, i)) return;
    StepRun& step_run = run.steps[i];
    if (agent_decides(run, run.workflow.steps[i])) step_run.by = run.tab;
    step_run.status = StepStatus::Done;
    step_run.ended = now();
    run.current = i + 1;
    step_status_event(run, i, "done");
}

void begin_step(Run& run, std::size_t i, StepStatus status) {
    if (!in_range(run, i)) return;
    StepRun& step_run = run.steps[i];
    step_run.status = status;
    if (!step_run.started) step_run.started = now();
    step_run.attempts = 1;
    step_run.pass = 1;
    step_run.pass_started = now();
    step_status_event(run, i, status == StepStatus::Waiting ? "waiting" : "running");
}

NextAction next_step_or_finish(Run& run) {
    if (run.status != RunStatus::Running) return NextAction::idle();
    if (run.current >= run.workflow.steps.size()) {
        finish_run(run, RunStatus::Done, {});
        return run.intro_sent ? NextAction::tell(all_steps_done_message(run)) : NextAction::idle();
    }
    if (!has_current(run)) return NextAction::idle();
    const std::size_t i = run.current;
    const Step& step = run.workflow.steps[i];
    switch (run.steps[i].status) {
        case StepStatus::Pending:
            if (step.kind == StepKind::Agent || agent_decides(run, step)) {
                begin_step(run, i, StepStatus::Running);
                return NextAction::agent_turn();
            }
            if (step.kind == StepKind::Check) {
                begin_step(run, i, StepStatus::Checking);
                return NextAction::run_check(i);
            }
            begin_step(run, i, StepStatus::Waiting);
            run.status = RunStatus::Waiting;
            if (step.approver == Approver::Person || !run.parent) {
                notice(run, fmt::format("{}: waiting for your approval", run.workflow.name));
                return NextAction::idle();
            }
            run.steps[i].why = fmt::format("Waiting for {} to approve", run.parent->second);
            return NextAction::ask_approval(i);
        case StepStatus::Running:
            return step.kind == StepKind::Check ? NextAction::idle() : NextAction::agent_turn();
        case StepStatus::Checking:
            return NextAction::run_check(i);
        default:
            return NextAction::idle();
    }
}

NextAction apply_check_result(Run& run, std::size_t i, const review::CheckRun& result) {
    if (run.status != RunStatus::Running || i != run.current || !in_range(run, i) ||
        run.steps[i].status != StepStatus::Checking)
        return NextAction::idle();
    StepRun& step_run = run.steps[i];
    step_run.check = result;
    step_run.runner_change_approved = false;
    if (result.passed) {
        if (run.workflow.steps[i].kind != StepKind::Agent) {
            mark_step_done(run, i);
            return NextAction::advance();
        }
        // The pass shares the step's record.
        return finish_pass(run, i, step_run.check);
    }
    // The person stopped it: theirs to decide, never retried on its own.
    if (result.stopped) return fail_step(run, i, result.summary, {}, false, true);
    if (result.infra) {
        fail_step(run, i, result.summary, {}, false, true);
        return NextAction::tell(check_on_hold_message(run));
    }
    return fail_step(run, i, result.summary, result.output, true, false);
}

void check_changed_wait(Run& run, std::size_t i, std::string_view files,
                        std::optional<std::string> fingerprint) {
    if (run.status != RunStatus::Running || i != run.current || !in_range(run, i) ||
        run.steps[i].status != StepStatus::Checking)
        return;
    StepRun& step_run = run.steps[i];
    step_run.status = StepStatus::Waiting;
    step_run.runner_change_approved = false;
    step_run.runner_snapshot.reset();
    step_run.held_runner = std::move(fingerprint);
    step_run.why = fmt::format("The agent changed how this check runs ({})", files);
    run.status = RunStatus::Waiting;
    step_status_event(run, i, "waiting", "check definition changed");
    notice(run, fmt::format("{}: waiting for you", run.workflow.name));
}

NextAction step_turn_ended(Run& run, const tabs::TurnEnd& end) {
    if (run.status != RunStatus::Running || !has_current(run)) return NextAction::idle();
    bool awaited = std::exchange(run.report_awaited, false);
    const std::size_t i = run.current;
    StepRun& step_run = run.steps[i];
    if (step_run.status != StepStatus::Running) return NextAction::idle();
    switch (end.kind) {
        case tabs::TurnEnd::Kind::Ended:
            if (!awaited) return NextAction::idle();
            if (step_run.silent_turns == 0) {
                step_run.silent_turns = 1;
                run.report_awaited = true;
                return NextAction::tell(remind_step_report(run));
            }
            bump(step_run.silent_turns);
            return fail_step(run, i,
                             fmt::format("{} ended its turn twice without reporting this step", run.tab), {},
                             false, false);
        case tabs::TurnEnd::Kind::Failed:
            return fail_step(run, i, end.failure, {}, false, true);
        case tabs::TurnEnd::Kind::Cancelled:
            return NextAction::idle();
    }
    return NextAction::idle();
}

ActionResult apply_workflow_action(Run& run, WorkflowAction action, std::string_view who,
                                   std::string_view raw_note) {
    std::string note = clean(raw_note, kReportNoteLimit);
    if (run.ended) return std::unexpected(Refusal("This run is over."));
    if (action != WorkflowAction::Stop && !has_current(run))
        return std::unexpected(Refusal("Nothing is left to do."));
    const std::size_t i = run.current;
    if (action == WorkflowAction::Stop) {
        for (std::size_t k = i; k < run.steps.size(); ++k) {
            auto& status = run.steps[k].status;
            if (status == StepStatus::Running || status == StepStatus::Checking ||
                status == StepStatus::Waiting)
                status = StepStatus::Pending;
        }
        // The person's own stop: they see it, no notice tells them.
        finish_run(run, RunStatus::Stopped, "Stopped by you", false);
        return NextAction::idle();
    }
    const Step& step = run.workflow.steps[i];
    StepRun& step_run = run.steps[i];
    switch (action) {
        case WorkflowAction::Approve:
            if (step_run.status != StepStatus::Waiting)
                return std::unexpected(Refusal("Nothing is waiting for approval."));
            run.status = RunStatus::Running;
            if (step.kind == StepKind::Approval) {
                mark_step_done(run, i);
                run.steps[i].by = std::string(kByPerson);
                return NextAction::advance();
            }
            step_run.runner_change_approved = true;
            step_run.status = StepStatus::Checking;
            step_status_event(run, i, "running");
            return NextAction::run_check(i);
        case WorkflowAction::Fix: {
            if (step_run.status != StepStatus::Failed) return std::unexpected(Refusal("Nothing has failed."));
            std::string reason = step_run.why;
            std::string output =
                step_run.check && !step_run.check->passed ? step_run.check->output : std::string{};
            bump(step_run.attempts);
            step_run.status = StepStatus::Running;
            run.report_awaited = true;
            run.status = RunStatus::Running;
            std::string text = step_failed_message(run, reason, output);
            if (!note.empty())
                text += fmt::format("\n\n{} says: {}",
                                    who == kByPerson ? std::string_view("The person") : who, note);
            step_status_event(run, i, "running");
            return NextAction::tell(std::move(text));
        }
        case WorkflowAction::Retry:
            if (step_run.status != StepStatus::Failed) return std::unexpected(Refusal("Nothing has failed."));
            bump(step_run.attempts);
            run.status = RunStatus::Running;
            if (!step.check) {
                step_run.status = StepStatus::Running;
                step_run.baseline_mark.reset();
                step_status_event(run, i, "running");
                return NextAction::agent_turn();
            }
            step_run.status = StepStatus::Checking;
            step_status_event(run, i, "running");
            return NextAction::run_check(i);
        case WorkflowAction::Skip: {
            auto s = step_run.status;
            if (s != StepStatus::Running && s != StepStatus::Failed && s != StepStatus::Waiting)
                return std::unexpected(Refusal("This step cannot be skipped now."));
            step_run.by = std::string(who);
            step_run.status = StepStatus::Skipped;
            step_run.ended = now();
            if (!note.empty()) step_run.note = note;
            run.current = i + 1;
            run.status = RunStatus::Running;
            std::string detail = note.empty() ? fmt::format("skipped by {}", who)
                                              : fmt::format("skipped by {}: {}", who, note);
            step_status_event(run, i, "skipped", detail);
            return NextAction::advance();
        }
        case WorkflowAction::Nudge:
            if (step_run.status != StepStatus::Running)
                return std::unexpected(Refusal("The agent is not on this step."));
            run.report_awaited = true;
            return NextAction::tell(remind_step_report(run));
        case WorkflowAction::Stop:
            break;
    }
    return NextAction::idle();
}

std::optional<Refusal> resume_run(Run& run, std::size_t from) {
    if (run.status == RunStatus::Running || run.status == RunStatus::Waiting)
        return "This run is still going.";
    if (run.status == RunStatus::Done) return "This run finished. Run it again instead.";
    const std::size_t total = std::min(run.workflow.steps.size(), run.steps.size());
    const std::size_t last = total == 0 ? 0 : std::min<std::size_t>(run.current, total - 1);
    if (total == 0 || from > last)
        return fmt::format("Resume from a step up to {}, where it stopped.", last + 1);
    for (std::size_t k = from; k < run.steps.size(); ++k) run.steps[k] = StepRun{};
    run.current = from;
    run.status = RunStatus::Running;
    run.why.clear();
    run.queued_text.reset();
    if (run.ended) {
        run.ended.reset();
        run.intro_sent = false;
    }
    workflow_event_line(run, resumed_line(from + 1));
    return std::nullopt;
}

void finish_run(Run& run, RunStatus status, std::string_view reason, bool tell) {
    run.status = status;
    run.why = std::string(reason);
    run.ended = now();
    if (status == RunStatus::Stopped) run.queued_text.reset();
    const std::int64_t secs = *run.ended - run.started;
    run.outbox.emplace_back(RunEvent{end_event(run)});
    if (tell && status == RunStatus::Done)
        notice(run, fmt::format("{} finished", run.workflow.name));
    else if (tell)
        notice(run,
               fmt::format("{}: {}", run.workflow.name, reason.empty() ? std::string_view("ended") : reason));
    workflow_event_line(run, end_line(status, reason, secs));
}

void step_status_event(Run& run, std::size_t i, std::string_view state, std::string_view detail) {
    if (i >= run.workflow.steps.size()) return;
    run.outbox.emplace_back(RunEvent{step_event(run, i, state, detail)});
    if (state == "failed" || state == "skipped" || state == "done")
        workflow_event_line(run, step_line(run, i, state, detail));
}

void workflow_event_line(Run& run, std::string_view text) {
    if (!run.parent) return;
    run.outbox.emplace_back(RunParentLine{parent_wrapper(run, text)});
}

}  // namespace trelvin::app::workflows
