/*
 * Drives a tab's run by carrying out one action after another until something outside has to
 * answer. run_workflow dispatches each action to a helper, and the helper's result is the next
 * action; Idle, an agent turn and a told text end the loop. A helper copies the run, waits on the
 * host with that copy, then writes back through apply_run_change, where the lambda checks again
 * what the wait may have made stale. Checks and approvals also race a cancel token kept in the
 * engine under a key. The texts for the agent leave through deliver_run_text.
 */
#include "workflows/loop.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "util/utf8.hpp"
#include "workflows/texts.hpp"

namespace trelvin::app::workflows {

using namespace boost::asio::experimental::awaitable_operators;

namespace {

// Valid UTF-8 only, so no JSON writer can throw on it under the lock.
review::CheckRun clean_check(review::CheckRun check) {
    check.summary = util::from_utf8_lossy(check.summary);
    check.output = util::from_utf8_lossy(check.output);
    return check;
}

// Tells whether the stored run is still the one copied and still checking this step; a stop, a new
// run in the tab or a move to another step makes it false.
bool same_checking_step(const Run& run, const Run& copy, std::size_t index) {
    return run.id == copy.id && run.status == RunStatus::Running && run.current == index &&
           index < run.steps.size() && run.steps[index].status == StepStatus::Checking;
}

// What the cancel key's removal and a cancelled wait share: the key goes
// whatever the way out.
struct CancelKey {
    WorkflowEngine& engine;
    std::string key;
    // Runs on each co_return and on an exception, and also when the coroutine is destroyed while
    // suspended, so a finished wait leaves no key behind in the engine.
    ~CancelKey() { engine.remove_check_cancel(key); }
};

boost::asio::awaitable<NextAction> next_action(WorkflowEngine& engine, WorkflowHost& host,
                                               const std::string& tab) {
    auto changed = engine.apply_run_change(tab, host, [](Run& run) { return next_step_or_finish(run); });
    if (!changed) co_return NextAction::idle();
    co_return std::move(changed->result);
}

boost::asio::awaitable<void> agent_turn(WorkflowEngine& engine, WorkflowHost& host, const std::string& tab) {
    auto copy = engine.active_run_of_tab(tab);
    if (!copy) co_return;
    // The host is asked outside apply_run_change, since the lambda given to it cannot wait; only
    // the finished mark is carried in.
    auto mark_op = host.changes_mark(std::move(*copy));
    std::optional<std::uint64_t> mark = co_await std::move(mark_op);
    auto changed = engine.apply_run_change(tab, host, [mark](Run& run) -> std::optional<std::string> {
        // The run may have stopped or finished while the mark was being taken; then nothing is
        // changed and no text is sent.
        if (run.status != RunStatus::Running || run.current >= run.steps.size()) return std::nullopt;
        StepRun& step = run.steps[run.current];
        // Filled in even when the host gave no mark, so the step shows that one was asked for.
        step.baseline_mark.emplace(mark);
        // The report is awaited once the text reaches the tab (deliver_run_text): a turn that ends
        // before then is not this step's.
        if (!run.intro_sent) {
            // The intro goes out once per run. Later turns open with the step-done message on a
            // first pass, or the pass-done message when the same step is repeated.
            run.intro_sent = true;
            return workflow_intro_message(run);
        }
        if (step.pass <= 1) return step_done_message(run);
        return pass_done_message(run);
    });
    if (!changed || !changed->result) co_return;
    std::string text = std::move(*changed->result);
    co_await deliver_run_text(std::move(text), engine, host, tab);
}

boost::asio::awaitable<NextAction> run_check(std::size_t index, WorkflowEngine& engine, WorkflowHost& host,
                                             const std::string& tab) {
    auto found = engine.active_run_of_tab(tab);
    if (!found) co_return NextAction::idle();
    const Run copy = std::move(*found);
    // The copy may differ from the run the action was worked out for, so the index and the command
    // are checked before either is used.
    if (index >= copy.workflow.steps.size() || index >= copy.steps.size() ||
        !copy.workflow.steps[index].check)
        co_return NextAction::idle();
    const std::string command = *copy.workflow.steps[index].check;
    const std::uint64_t timeout_secs = copy.workflow.steps[index].timeout_secs;
    const StepRun& copy_step = copy.steps[index];

    // Declared before the token is stored and destroyed after the wait, so the key covers the
    // whole check, the scan of the runner files included.
    CancelKey key{engine, check_cancel_key(copy, index)};
    std::shared_ptr<CancelToken> token = engine.put_check_cancel(key.key);

    std::optional<RunnerChange> change;
    std::optional<std::string> fingerprint;
    // A step already approved skips the scan, as it would find the same change and hold the step
    // again. Its snapshot is compared further down instead.
    if (!copy_step.runner_change_approved) {
        auto files_op = host.changed_runner_files(copy, command);
        change = co_await std::move(files_op);
        // Taken now, before the hold: what the person approves is what was
        // there when the change was seen, not what is there at the click.
        if (change && !(copy.unattended && change->unfinished)) {
            // Skipped for an unfinished scan in an unattended run: that case fails below without a
            // hold, so no approval would use the fingerprint.
            auto print_op = host.runner_files_fingerprint(copy, command);
            fingerprint = co_await std::move(print_op);
        }
    }
    {
        auto now = engine.active_run_of_tab(tab);
        // The scan and the fingerprint can take a while; without this second look a stopped run
        // could still be held, or have its command started.
        if (!now || !same_checking_step(*now, copy, index)) co_return NextAction::idle();
    }
    if (copy_step.runner_change_approved && copy_step.runner_snapshot) {
        auto print_op = host.runner_files_fingerprint(copy, command);
        std::string now_print = co_await std::move(print_op);
        // The approval covers the files as they were then. A different fingerprint counts as a new
        // change and holds the step once more.
        if (now_print != *copy_step.runner_snapshot)
            change = RunnerChange{std::string(kRunnerChangedAfterApproval)};
    }

    if (change && change->unfinished && copy.unattended) {
        // Nobody is here to approve an unfinished scan: the step fails now,
        // as a check that could not run does, and no command runs.
        review::CheckRun refused{
            .passed = false,
            .summary =
                fmt::format("The check was not run: {}; nobody is here to approve it unseen.", change->text),
            .infra = true};
        refused = clean_check(std::move(refused));
        auto applied = engine.apply_run_change(tab, host, [&](Run& run) {
            // The tab may hold another run by now, and this result must not land on its step of
            // the same index.
            if (run.id != copy.id) return NextAction::idle();
            return apply_check_result(run, index, refused);
        });
        if (!applied) co_return NextAction::idle();
        co_return std::move(applied->result);
    }
    if (change) {
        std::string files = util::from_utf8_lossy(change->text);
        engine.apply_run_change(tab, host, [&](Run& run) {
            // Puts the step on hold for the person. The loop then ends with Idle, and the check
            // command is not started in this call.
            if (run.id == copy.id) check_changed_wait(run, index, files, fingerprint);
        });
        co_return NextAction::idle();
    }

    // The token first: a cancel already there starts no command.
    if (token->is_cancelled()) co_return NextAction::idle();
    auto cancelled = token->cancelled();
    auto check_op = host.run_step_check(copy, command, timeout_secs);
    // Whichever finishes first wins and the other is cancelled. Index 0 is the cancel, index 1 the
    // check's result.
    auto winner = co_await (std::move(cancelled) || std::move(check_op));
    // The token is looked at again because the cancel can come just as the command ends; its
    // result is then dropped.
    if (winner.index() == 0 || token->is_cancelled()) co_return NextAction::idle();
    review::CheckRun result = clean_check(std::move(std::get<1>(winner)));
    auto applied = engine.apply_run_change(tab, host, [&](Run& run) {
        if (run.id != copy.id) return NextAction::idle();
        return apply_check_result(run, index, result);
    });
    if (!applied) co_return NextAction::idle();
    co_return std::move(applied->result);
}

boost::asio::awaitable<NextAction> ask_approval(std::size_t index, WorkflowEngine& engine, WorkflowHost& host,
                                                const std::string& tab) {
    auto found = engine.active_run_of_tab(tab);
    if (!found) co_return NextAction::idle();
    const Run copy = std::move(*found);
    // Withdrawn when it stops mattering: a stop, a closed tab, or the
    // person deciding the step fires this, and the dropped ask leaves no hold.
    CancelKey key{engine, approval_cancel_key(copy.id, index)};
    std::shared_ptr<CancelToken> token = engine.put_check_cancel(key.key);
    if (token->is_cancelled()) co_return NextAction::idle();
    auto cancelled = token->cancelled();
    auto ask_op = host.ask_step_approval(copy, index);
    auto winner = co_await (std::move(cancelled) || std::move(ask_op));
    if (winner.index() == 0) co_return NextAction::idle();
    const StepApproval answer = std::get<1>(winner);
    auto applied = engine.apply_run_change(tab, host, [&](Run& run) {
        // The person may have decided the step, or the run may have moved on, while the parent was
        // being asked. Only a step still waiting takes the answer.
        if (run.id != copy.id || run.current != index || index >= run.steps.size() ||
            index >= run.workflow.steps.size() || run.steps[index].status != StepStatus::Waiting)
            return NextAction::idle();
        std::string decider;
        // Stays empty when the step asks for the person or the run has no parent; otherwise it
        // names who decided.
        if (run.workflow.steps[index].approver != Approver::Person && run.parent)
            decider = run.parent->second;
        StepRun& step = run.steps[index];
        switch (answer) {
            case StepApproval::Approved:
                // An approval sets the run going and marks the step done, and Advance lets the
                // loop work out the next step. The other two answers leave the step waiting and
                // fall through to the notice for the person.
                run.status = RunStatus::Running;
                step.by = decider;
                mark_step_done(run, index);
                return NextAction::advance();
            case StepApproval::Refused:
                step.why = fmt::format("{} did not approve it", decider);
                break;
            case StepApproval::NobodyAsked:
                step.why.clear();
                break;
        }
        run.outbox.emplace_back(RunNotice{fmt::format("{}: waiting for your approval", run.workflow.name)});
        return NextAction::idle();
    });
    if (!applied) co_return NextAction::idle();
    co_return std::move(applied->result);
}

}  // namespace

std::string check_cancel_key(const Run& run, std::size_t index) {
    const StepRun* step = index < run.steps.size() ? &run.steps[index] : nullptr;
    // Pass and attempts are part of the key, so a cancel meant for one attempt cannot stop the
    // next: run "r7", step 2, first pass, no attempts gives "r7:2:1:0". An index out of range
    // gives zeros for both.
    return fmt::format("{}:{}:{}:{}", run.id, index, step ? step->pass : 0, step ? step->attempts : 0);
}

std::string approval_cancel_key(std::string_view run_id, std::size_t index) {
    return fmt::format("{}:{}:approval", run_id, index);
}

// The tab id is taken by value and lives in this coroutine's frame. The helpers hold a reference
// to it, which works because each is awaited before the frame goes.
boost::asio::awaitable<void> run_workflow(NextAction action, WorkflowEngine& engine, WorkflowHost& host,
                                          std::string tab_id) {
    for (;;) {
        switch (action.kind) {
            case NextAction::Kind::Idle:
                co_return;
            case NextAction::Kind::Advance:
                action = co_await next_action(engine, host, tab_id);
                // next_step_or_finish never gives Advance again; a guard all the same.
                if (action.kind == NextAction::Kind::Advance) co_return;
                break;
            case NextAction::Kind::AgentTurn:
                co_await agent_turn(engine, host, tab_id);
                co_return;
            case NextAction::Kind::Tell: {
                std::string text = std::move(action.text);
                co_await deliver_run_text(std::move(text), engine, host, tab_id);
                co_return;
            }
            case NextAction::Kind::RunCheck:
                action = co_await run_check(action.index, engine, host, tab_id);
                break;
            case NextAction::Kind::AskApproval:
                action = co_await ask_approval(action.index, engine, host, tab_id);
                break;
        }
    }
}

boost::asio::awaitable<void> deliver_run_text(std::string text, WorkflowEngine& engine, WorkflowHost& host,
                                              std::string tab_id) {
    // Taking the waiter removes it from the engine, so two texts cannot answer the same call.
    if (auto waiter = engine.take_step_waiter(tab_id)) {
        // Awaited before the agent can read it as its call's answer.
        engine.apply_run_change(tab_id, host, [](Run& run) { run.report_awaited = true; });
        // A copy is sent because a failed send falls through to the prompt below, which still
        // needs the text.
        std::string copy_text = text;
        if (waiter->send(std::move(copy_text))) co_return;
        // The answer reached nobody, so the mark set before the send is taken back; it is set
        // again right before the prompt.
        engine.apply_run_change(tab_id, host, [](Run& run) { run.report_awaited = false; });
    }
    auto found = engine.active_run_of_tab(tab_id);
    if (!found) co_return;
    const Run copy = std::move(*found);
    auto busy_op = host.tab_busy(copy);
    bool busy = co_await std::move(busy_op);
    if (busy) {
        // Stored first, then the tab is asked again. If the turn ended between the first answer
        // and the store, its end found no queued text, and without the second question the text
        // would stay there.
        engine.apply_run_change(tab_id, host, [&](Run& run) { run.queued_text = text; });
        auto again_op = host.tab_busy(copy);
        bool still = co_await std::move(again_op);
        if (still) co_return;
        auto taken = engine.apply_run_change(
            tab_id, host, [](Run& run) { return std::exchange(run.queued_text, std::nullopt); });
        if (!taken || !taken->result) co_return;
        text = std::move(*taken->result);
    }
    // Set before the prompt, so that a report coming in while the prompt is still being awaited
    // already counts.
    engine.apply_run_change(tab_id, host, [](Run& run) { run.report_awaited = true; });
    auto prompt_op = host.prompt_tab(copy, std::move(text));
    co_await std::move(prompt_op);
}

boost::asio::awaitable<void> advance_workflow_run(WorkflowEngine& engine, WorkflowHost& host,
                                                  std::string tab_id) {
    auto changed = engine.apply_run_change(tab_id, host, [](Run& run) { return next_step_or_finish(run); });
    if (!changed) co_return;
    NextAction action = std::move(changed->result);
    co_await run_workflow(std::move(action), engine, host, std::move(tab_id));
}

boost::asio::awaitable<void> run_after_report(NextAction action, WorkflowEngine& engine, WorkflowHost& host,
                                              std::string tab_id, std::uint64_t generation) {
    // The id is copied rather than moved, as the removal after the loop needs it. The generation
    // keeps a slot opened meanwhile by a newer call.
    co_await run_workflow(std::move(action), engine, host, tab_id);
    engine.remove_step_waiter(tab_id, generation);
}

}  // namespace trelvin::app::workflows
