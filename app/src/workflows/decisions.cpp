#include "workflows/decisions.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <utility>

#include "workflows/loop.hpp"
#include "workflows/texts.hpp"

namespace trelvin::app::workflows {

namespace {

constexpr std::string_view kNoSuchRun = "No such run.";
constexpr std::array<std::string_view, 6> kActionWords = {"approve", "fix", "retry", "skip", "stop", "nudge"};

// What a decision's change saw and did, read after the lock is let go.
struct Applied {
    ActionResult result = std::unexpected(Refusal(kNoSuchRun));
    std::size_t index = 0;
    bool approval_waited = false;
    bool snapshot_stored = false;
};

}  // namespace

json::ReadResult<void> read_value(const json::Node& node, WorkflowAction& out) {
    std::size_t index = TRY(json::read_word(node, kActionWords));
    out = static_cast<WorkflowAction>(index);
    return {};
}

boost::asio::awaitable<DecisionResult> unstick_workflow_run(WorkflowEngine& engine, WorkflowHost& host,
                                                            std::string run_id, std::string who,
                                                            std::string note, WorkflowAction action) {
    const std::optional<std::string> found_tab = engine.tab_of_run(run_id);
    if (!found_tab) co_return std::unexpected(Refusal(kNoSuchRun));
    const std::string tab = *found_tab;
    std::optional<Run> found = engine.active_run_of_tab(tab);
    if (!found) co_return std::unexpected(Refusal(kNoSuchRun));
    const Run before = std::move(*found);

    auto changed = engine.apply_run_change(tab, host, [&](Run& run) {
        Applied out;
        // The tab may have moved on to another run since it was looked up.
        if (run.id != run_id) return out;
        out.index = run.current;
        const bool in_range = out.index < run.steps.size() && out.index < run.workflow.steps.size();
        out.approval_waited = in_range && run.steps[out.index].status == StepStatus::Waiting &&
                              run.workflow.steps[out.index].kind == StepKind::Approval;
        out.result = apply_workflow_action(run, action, who, note);
        if (action == WorkflowAction::Approve && out.result &&
            out.result->kind == NextAction::Kind::RunCheck && out.result->index < run.steps.size()) {
            // What the person was shown when the hold was raised is what
            // they approved, not whatever the folder holds at the click.
            StepRun& step = run.steps[out.result->index];
            if (step.held_runner) {
                step.runner_snapshot = step.held_runner;
                out.snapshot_stored = true;
            }
        }
        return out;
    });
    if (!changed) co_return std::unexpected(Refusal(kNoSuchRun));
    Applied applied = std::move(changed->result);
    if (!applied.result) co_return std::unexpected(std::move(applied.result.error()));
    NextAction next = std::move(*applied.result);

    // The parent's held request goes with the person's decision.
    if (applied.approval_waited && action != WorkflowAction::Stop)
        engine.fire_check_cancel(approval_cancel_key(run_id, applied.index));

    if (action == WorkflowAction::Skip && applied.index < before.workflow.steps.size()) {
        const Step& step = before.workflow.steps[applied.index];
        const std::string cleaned = clean(note, kReportNoteLimit);
        const std::string reason = cleaned.empty() ? std::string() : fmt::format(" · because: {}", cleaned);
        host.audit_workflow_decision(
            before, who,
            fmt::format("workflow step skipped: {} · {}{}", step.title, step.check.value_or(""), reason));
    }

    if (action == WorkflowAction::Approve && next.kind == NextAction::Kind::RunCheck &&
        !applied.snapshot_stored && next.index < before.workflow.steps.size() &&
        before.workflow.steps[next.index].check) {
        // No fingerprint was taken at the hold: take one now, before the
        // check runs, so the check compares against what was approved.
        const std::size_t index = next.index;
        auto print_op = host.runner_files_fingerprint(before, *before.workflow.steps[index].check);
        std::string print = co_await std::move(print_op);
        engine.apply_run_change(tab, host, [&](Run& run) {
            if (run.id == run_id && index < run.steps.size()) run.steps[index].runner_snapshot = print;
        });
    }

    if (action == WorkflowAction::Stop) {
        engine.cancel_run_checks(run_id);
        {
            // Dropped here: the waiting workflow_step call sees its channel closed.
            auto waiter = engine.take_step_waiter(tab);
        }
        if (auto stopped = engine.active_run_of_tab(tab)) {
            std::string text = stopped_message(*stopped);
            auto stop_op = host.stop_tab(std::move(*stopped), std::move(text));
            co_await std::move(stop_op);
        }
    }

    std::optional<Run> after = engine.active_run_of_tab(tab);
    if (!after) co_return std::unexpected(Refusal(kNoSuchRun));
    co_return Decided{std::move(*after), std::move(next)};
}

std::expected<Run, Refusal> resume_workflow_run(WorkflowEngine& engine, WorkflowHost& host, Run record,
                                                std::size_t from) {
    const std::string tab = record.session;
    if (auto refused = engine.put_back_resumed(std::move(record), from)) return std::unexpected(*refused);
    { auto waiter = engine.take_step_waiter(tab); }
    // Saves the resumed run, announces it and tells the parent where it resumed.
    auto saved = engine.apply_run_change(tab, host, [](Run&) {});
    if (!saved) return std::unexpected(Refusal("The run vanished."));
    return std::move(saved->run);
}

}  // namespace trelvin::app::workflows
