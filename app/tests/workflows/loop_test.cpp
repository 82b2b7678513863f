// The run loop on a real io_context through the recording host: a whole
// four-step run, the texts the tab is given, the roads a text takes to the
// tab, the check with its cancel (a real `sleep 60` in its own process
// group), the re-reads that drop late answers, and the parent's approval.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "async/oneshot.hpp"
#include "async/runtime.hpp"
#include "process/child.hpp"
#include "process/command.hpp"
#include "process/environment.hpp"
#include "support/recording_workflow_host.hpp"
#include "support/sleeping_check.hpp"
#include "testing/async_run.hpp"
#include "workflows/engine.hpp"
#include "workflows/host/runner.hpp"
#include "workflows/loop.hpp"
#include "workflows/texts.hpp"
#include "workflows/transitions.hpp"

namespace trelvin::app::workflows {
namespace {

using trelvin::testing::processes_in_group;
using trelvin::testing::RecordingWorkflowHost;
using StoredRun = workflows::Run;

Step agent_step(std::string id) {
    // The id is moved into the step first, and the title is then built from s.id, because the
    // parameter may be empty by then. Kind is left at its default, agent.
    Step s{};
    s.id = std::move(id);
    s.title = "Work " + s.id;
    s.icon = "box";
    s.instructions = "Do it.";
    return s;
}

// An agent step; an agent step with a check that loops twice; a check; an
// approval by the parent.
Workflow four_steps() {
    // one_check and one_approval pick steps 2 and 3 out of this list by position, so a step
    // inserted ahead of them changes what those helpers build.
    Workflow wf{};
    wf.id = "flow";
    wf.name = "Flow";
    wf.icon = "flow";
    wf.trusted = true;
    wf.steps.push_back(agent_step("write"));
    Step looped = agent_step("polish");
    looped.check = "make test";
    looped.loops = 2;
    wf.steps.push_back(looped);
    Step check = agent_step("verify");
    check.kind = StepKind::Check;
    check.check = "make test";
    check.timeout_secs = 30;
    wf.steps.push_back(check);
    Step gate = agent_step("gate");
    gate.kind = StepKind::Approval;
    gate.approver = Approver::Parent;
    gate.message = "Ship it?";
    wf.steps.push_back(gate);
    return wf;
}

// Passing nullopt gives a check step without a command, which is not the same as a command that is
// empty text.
Workflow one_check(std::optional<std::string> command = "make test") {
    Workflow wf = four_steps();
    // The braces copy step 2 into a temporary list before the vector is overwritten, so assigning
    // from its own element works.
    wf.steps = {wf.steps[2]};
    wf.steps[0].check = std::move(command);
    return wf;
}

Workflow one_approval() {
    Workflow wf = four_steps();
    wf.steps = {wf.steps[3]};
    return wf;
}

class LoopTest : public ::testing::Test {
public:
    // Leaves the run started but on none of its steps; a test goes on with advance() or
    // next_step(). A failed start is noted and an empty run returned, since EXPECT does not stop
    // the test.
    StoredRun start(const Workflow& wf, bool with_parent = true) {
        auto run =
            engine_.start_workflow_run(host_, "t1", "Ada", "/space", "main", "go", wf, std::nullopt, false);
        EXPECT_TRUE(run.has_value());
        if (with_parent) engine_.set_run_parent("t1", std::pair<std::string, std::string>{"t0", "Boss"});
        // Drops what starting the run recorded, so the counts in a test cover just what the test
        // itself sets off.
        host_.clear();
        return run ? *run : StoredRun{};
    }
    void finish(boost::asio::awaitable<void> task) { trelvin::testing::finish(runtime_, std::move(task)); }
    // Unlike finish(), this returns at once, so a test can cancel or replace a run while its loop
    // is still waiting. The future becomes ready when the coroutine ends.
    std::future<void> spawn(boost::asio::awaitable<void> task) {
        return boost::asio::co_spawn(runtime_.make_strand(), std::move(task), boost::asio::use_future);
    }
    void loop(NextAction action) { finish(run_workflow(std::move(action), engine_, host_, "t1")); }
    void advance() { finish(advance_workflow_run(engine_, host_, "t1")); }
    // The run moved on to its next step without running the loop.
    void next_step() {
        // Nothing is done about what should follow the move, so the test hands loop() an action of
        // its own. The recording is cleared because the change itself may reach the host.
        engine_.apply_run_change("t1", host_, [](StoredRun& run) { next_step_or_finish(run); });
        host_.clear();
    }
    // The report of the current step, and the loop from what it answers.
    void report(const std::string& step) {
        // Two things can go wrong: there may be no run to change, or the run may refuse the
        // report. ASSERT_TRUE leaves only this helper, so the calling test goes on after a
        // failure.
        auto changed = engine_.apply_run_change("t1", host_, [&](StoredRun& run) {
            return report_workflow_step(run, step, std::uint64_t{7}, "did it");
        });
        ASSERT_TRUE(changed && changed->result) << step;
        // No step waiter is registered before this, so a text that follows the report reaches the
        // tab as a prompt.
        finish(run_after_report(*changed->result, engine_, host_, "t1", 0));
    }
    // A finished run is still found here: the four-step test reads the status Done through it.
    // With no run on the tab an empty one comes back.
    StoredRun now() { return engine_.active_run_of_tab("t1").value_or(StoredRun{}); }
    std::vector<std::string> prompts() {
        std::vector<std::string> out;
        for (const auto& call : host_.calls())
            if (call.op == "prompt_tab") out.push_back(call.args.at(0));
        return out;
    }

    async::Runtime runtime_{4, 1, 1};
    RecordingWorkflowHost host_;
    WorkflowEngine engine_;
};

TEST_F(LoopTest, FourStepRunReachesDoneInTheHostsOrder) {
    start(four_steps());
    // Queued up front, because the last report runs on through the check and the approval without
    // giving the test a chance to step in.
    host_.answer_approval(StepApproval::Approved);
    advance();
    report("write");
    report("polish");
    report("polish");

    StoredRun run = now();
    EXPECT_EQ(run.status, RunStatus::Done);
    EXPECT_EQ(run.steps[3].by, "Boss");
    EXPECT_EQ(host_.count("run_finished"), 1U);
    // Two checks come from the two passes of polish and one from verify. Writing has no command,
    // and the gate asks for approval instead.
    EXPECT_EQ(host_.count("run_step_check"), 3U);
    EXPECT_EQ(host_.count("ask_step_approval"), 1U);

    // Every check is preceded by its runner question, every prompt by a
    // look at the tab.
    bool runner_asked = false;
    bool busy_asked = false;
    std::vector<std::string> texts;
    // Each flag is lowered once it has been used, so one runner question cannot cover two checks,
    // nor one look at the tab two prompts.
    for (const auto& call : host_.calls()) {
        if (call.op == "changed_runner_files" || call.op == "runner_files_fingerprint") runner_asked = true;
        if (call.op == "run_step_check") {
            EXPECT_TRUE(runner_asked);
            EXPECT_EQ(call.args.at(0), "make test");
            runner_asked = false;
        }
        if (call.op == "tab_busy") busy_asked = true;
        if (call.op == "prompt_tab") {
            EXPECT_TRUE(busy_asked);
            busy_asked = false;
            texts.push_back(call.args.at(0));
            // The four texts follow the run: the intro at the start, step done after write, pass
            // done after the first round of polish, and all done after the gate. Each is rebuilt
            // from the run recorded with its call, since the final run would give different texts.
            if (texts.size() == 1) {
                EXPECT_EQ(texts.back(), workflow_intro_message(call.run));
            }
            if (texts.size() == 2) {
                EXPECT_EQ(texts.back(), step_done_message(call.run));
            }
            if (texts.size() == 3) {
                EXPECT_EQ(texts.back(), pass_done_message(call.run));
            }
            if (texts.size() == 4) {
                EXPECT_EQ(texts.back(), all_steps_done_message(call.run));
            }
        }
    }
    // Without this count a text that was not sent would merely skip its comparison above, and the
    // test would still pass.
    EXPECT_EQ(texts.size(), 4U);
    EXPECT_TRUE(run.intro_sent);
}

TEST_F(LoopTest, AgentTurnOfARunThatIsNotRunningSaysNothingButSaves) {
    start(four_steps());
    // Brings the first step under way before the status is forced to Waiting, so the run differs
    // from a normal one by its status alone.
    advance();
    host_.clear();
    engine_.apply_run_change("t1", host_, [](StoredRun& run) { run.status = RunStatus::Waiting; });
    host_.clear();
    loop(NextAction::agent_turn());
    // The mark is taken and the run saved before the status stops the turn. No event, prompt or
    // look at the tab may follow.
    EXPECT_EQ(host_.count("changes_mark"), 1U);
    EXPECT_EQ(host_.count("save_run"), 1U);
    EXPECT_EQ(host_.count("record_run_event"), 0U);
    EXPECT_EQ(host_.count("prompt_tab"), 0U);
    EXPECT_EQ(host_.count("tab_busy"), 0U);
}

TEST_F(LoopTest, DeliveryTakesTheRoadTheTabAllows) {
    struct Case {
        const char* name;
        bool waiter;
        bool receiver_gone;
        // Answers to successive looks at the tab. Their number is also the number of looks
        // expected, which is checked after the delivery.
        std::vector<bool> busy;
        // The end of the agent's turn picks up the queued text before the second look is answered.
        bool turn_end_takes;
        bool to_waiter;
        bool prompted;
        bool still_queued;
    };
    // A waiting call gets the text with no look at the tab. Otherwise an idle tab is prompted at
    // once, and a busy one has the text queued and is looked at again. If it is idle by then and
    // the text is still queued, it is prompted; if it is still busy, the text stays queued.
    const std::vector<Case> cases = {
        {"waiting call", true, false, {}, false, true, false, false},
        {"call gone", true, true, {false}, false, false, true, false},
        {"idle", false, false, {false}, false, false, true, false},
        {"busy then idle", false, false, {true, false}, false, false, true, false},
        {"busy, turn end took it", false, false, {true, false}, true, false, false, false},
        {"busy twice", false, false, {true, true}, false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own host and engine, so an unused answer or a queued text cannot carry
        // over into the next one.
        RecordingWorkflowHost host;
        WorkflowEngine engine;
        ASSERT_TRUE(engine.start_workflow_run(host, "t1", "Ada", "/s", "main", "", four_steps(), std::nullopt,
                                              false));
        auto [tx, rx] = async::oneshot<std::string>();
        if (c.waiter) engine.put_step_waiter("t1", std::move(tx));
        if (c.receiver_gone) {
            // Moving the receiver into this block destroys it at the closing brace. The sender
            // stays registered with nobody listening, so delivery has to notice the failed send
            // and fall back to the tab.
            auto gone = std::move(rx);
        }
        for (bool b : c.busy) host.answer_busy(b);
        if (c.turn_end_takes)
            host.on_call("tab_busy", [&](std::size_t nth) {
                // On the first look the text is not yet queued. By the second it is, so clearing
                // it here plays the turn end winning the race, and a prompt after that would
                // deliver the text twice.
                if (nth == 2)
                    engine.apply_run_change("t1", host, [](StoredRun& run) { run.queued_text.reset(); });
            });
        // Clears the recorded calls but must leave the prepared answers and the callback in place,
        // as the delivery below uses them.
        host.clear();
        trelvin::testing::finish(runtime_, deliver_run_text("hello", engine, host, "t1"));

        if (c.to_waiter) {
            auto got = trelvin::testing::finish(runtime_, rx.recv());
            EXPECT_EQ(got, std::optional<std::string>("hello"));
        }
        EXPECT_EQ(host.count("prompt_tab"), c.prompted ? 1U : 0U);
        EXPECT_EQ(host.count("tab_busy"), c.busy.size());
        auto run = engine.active_run_of_tab("t1");
        ASSERT_TRUE(run);
        EXPECT_EQ(run->queued_text.has_value(), c.still_queued);
        if (c.prompted) {
            // A prompted agent owes a report, so the run has to note that it is waiting for one.
            EXPECT_TRUE(run->report_awaited);
            // The prompt must be the last call recorded; anything the host is told after it would
            // fail here.
            EXPECT_EQ(host.calls().back().args.at(0), "hello");
        }
    }
}

TEST_F(LoopTest, CheckOfNoStepOrNoCommandChangesNothing) {
    start(one_check(std::nullopt));
    // Puts the step in the state a check expects, so the missing command is the one reason left
    // for doing nothing.
    engine_.apply_run_change("t1", host_, [](StoredRun& run) { begin_step(run, 0, StepStatus::Checking); });
    StoredRun before = now();
    host_.clear();
    // Index 0 is a real step without a command, and 5 is past the end of the one-step list. Both
    // must return without a host call, not even a save.
    for (std::size_t index : {std::size_t{0}, std::size_t{5}}) {
        loop(NextAction::run_check(index));
        EXPECT_TRUE(host_.calls().empty()) << index;
        EXPECT_EQ(now(), before);
    }
}

TEST_F(LoopTest, CancelBeforeTheWaitStartsNoCommand) {
    StoredRun run = start(one_check());
    next_step();  // the check step, cancelled while its runner is asked about
    // The cancel arrives from inside the host call, before the loop has begun to wait on a
    // command. It has to be remembered, or the command would start after all.
    host_.on_call("changed_runner_files", [&](std::size_t) { engine_.cancel_run_checks(run.id); });
    host_.clear();
    loop(NextAction::run_check(0));
    EXPECT_EQ(host_.count("changed_runner_files"), 1U);
    EXPECT_EQ(host_.count("run_step_check"), 0U);
    // The loop records no outcome for a cancelled check, so the step keeps the status it had.
    EXPECT_EQ(now().steps[0].status, StepStatus::Checking);
}

TEST_F(LoopTest, CancelDuringTheCheckEndsItsProcessGroupAndDropsTheResult) {
    StoredRun run = start(one_check());
    next_step();
    // Atomic because the check writes it on a runtime thread while the test polls it from its own.
    std::atomic<int> group{0};
    host_.check_with([&group](std::string) -> boost::asio::awaitable<review::CheckRun> {
        process::Command cmd{};
        cmd.program = "/bin/sh";
        // The trailing true keeps the shell from replacing itself with sleep, so the group holds
        // two processes. Ending the shell alone would leave sleep running.
        cmd.args = {"-c", "sleep 60; true"};
        cmd.env = process::Environment::current();
        auto child = process::Child::spawn(cmd);
        // Group stays 0 when the spawn fails, so the wait for a positive pid below runs out and
        // reports it.
        if (!child) co_return review::CheckRun{.summary = "did not start", .infra = true};
        // The pid serves as the group id too, because the child leads a process group of its own.
        group = child->pid();
        auto waited = child->async_wait();
        co_await std::move(waited);
        // A passing result, which the cancel must keep from being stored; the last line of the
        // test finds the step's check still unset.
        co_return review::CheckRun{.passed = true, .summary = "passed"};
    });
    host_.clear();
    auto done = spawn(run_workflow(NextAction::run_check(0), engine_, host_, "t1"));
    ASSERT_TRUE(trelvin::testing::eventually([&] { return group.load() > 0; }));
    // Proves the group has members before the cancel, so finding it empty afterwards means
    // something.
    ASSERT_FALSE(processes_in_group(group).empty());
    engine_.cancel_run_checks(run.id);
    // Far shorter than the 60 seconds of sleep, so a cancel without effect fails here and is not
    // hidden by the command ending by itself.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    done.get();
    // Killed, the group takes a moment to be gone.
    EXPECT_TRUE(trelvin::testing::eventually([&] { return processes_in_group(group).empty(); }));
    EXPECT_EQ(host_.count("save_run"), 0U);
    EXPECT_EQ(now().steps[0].status, StepStatus::Checking);
    EXPECT_FALSE(now().steps[0].check);
}

TEST_F(LoopTest, ResultForAReplacedRunIsDropped) {
    StoredRun old = start(one_check());
    next_step();
    // Parks the check inside the host until release(), which leaves time to replace the run while
    // the old loop still waits for its result.
    host_.hold("run_step_check");
    host_.answer_check(review::CheckRun{.passed = true, .summary = "passed"});
    auto done = spawn(run_workflow(NextAction::run_check(0), engine_, host_, "t1"));
    // The replacement must wait for this. Done earlier, it would meet a loop that had not yet
    // asked for the check.
    ASSERT_TRUE(host_.wait_for("run_step_check", 1));
    engine_.apply_run_change("t1", host_, [](StoredRun& run) { finish_run(run, RunStatus::Stopped, "x"); });
    // Same workflow, same tab and same step index, so it is the run's id that tells the late
    // result it no longer belongs. Starting also clears the recording.
    start(one_check());
    const StoredRun fresh = now();
    ASSERT_NE(fresh.id, old.id);
    host_.release("run_step_check");
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    done.get();
    // The old loop may still save, but what it saves must be the new run exactly as it was, with
    // no check result in it.
    ASSERT_EQ(host_.ops(), std::vector<std::string>{"save_run"});
    EXPECT_EQ(host_.calls().back().run, fresh);
    EXPECT_EQ(now(), fresh);
}

TEST_F(LoopTest, RunnerChangesPutTheStepOnHold) {
    struct Case {
        const char* name;
        // With approval already given, the fingerprint from that time is compared with the present
        // one. In the second case fp1 was approved and fp2 is found, so the step goes on hold
        // again.
        bool approved;
        bool unattended;
        std::optional<std::string> change;
        std::string fingerprint;
        // A change someone can look at makes the step wait. An unattended run has nobody to ask,
        // so there the step fails.
        StepStatus status;
        std::string why;
    };
    const std::string note(kScanTooDeep);
    const std::vector<Case> cases = {
        {"changed", false, false, "Makefile", "fp1", StepStatus::Waiting,
         "The agent changed how this check runs (Makefile)"},
        {"changed after approval", true, false, std::nullopt, "fp2", StepStatus::Waiting,
         "The agent changed how this check runs (changed after you approved it)"},
        {"scan note, attended", false, false, note, "fp1", StepStatus::Waiting,
         "The agent changed how this check runs (" + note + ")"},
        {"scan note, unattended", false, true, note, "fp1", StepStatus::Failed,
         "The check was not run: " + note + "; nobody is here to approve it unseen."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(one_check());
        engine_.apply_run_change("t1", host_, [&](StoredRun& run) {
            run.unattended = c.unattended;
            begin_step(run, 0, StepStatus::Checking);
            run.steps[0].runner_change_approved = c.approved;
            if (c.approved) run.steps[0].runner_snapshot = "fp1";
        });
        // Answers are prepared just for the questions a case should ask: none about changed files
        // once approved, and no fingerprint when unattended. The host is shared, so one left over
        // could be taken by a later case.
        if (!c.approved) host_.answer_runner_files(c.change);
        if (!c.unattended) host_.answer_fingerprint(c.fingerprint);
        host_.clear();
        loop(NextAction::run_check(0));
        StoredRun run = now();
        EXPECT_EQ(host_.count("run_step_check"), 0U);
        EXPECT_EQ(run.steps[0].status, c.status);
        EXPECT_EQ(run.steps[0].why, c.why);
        if (c.status == StepStatus::Waiting) {
            EXPECT_EQ(run.status, RunStatus::Waiting);
            // What the person will approve is what the loop saw.
            if (!c.approved) {
                EXPECT_EQ(run.steps[0].held_runner, c.fingerprint);
            }
        } else {
            // The refusal is stored as a check result marked infra, which tells a check that could
            // not run from a command that ran and failed.
            ASSERT_TRUE(run.steps[0].check);
            EXPECT_TRUE(run.steps[0].check->infra);
            EXPECT_EQ(run.steps[0].check->summary, c.why);
        }
        // Ends the run so that the next case can start its own on the same tab.
        engine_.apply_run_change("t1", host_, [](StoredRun& r) { finish_run(r, RunStatus::Stopped, "x"); });
    }
}

TEST_F(LoopTest, ApprovalAnswersLeaveTheStepAsTheyShould) {
    struct Case {
        const char* name;
        StepApproval answer;
        bool parent;
        std::string why;
    };
    // Both answers leave the decision with the person. A refusal records who refused, while a
    // parent that could not be asked leaves the reason empty.
    const std::vector<Case> cases = {
        {"refused", StepApproval::Refused, true, "Boss did not approve it"},
        {"nobody to ask", StepApproval::NobodyAsked, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(one_approval(), c.parent);
        host_.answer_approval(c.answer);
        advance();
        StoredRun run = now();
        EXPECT_EQ(run.status, RunStatus::Waiting);
        EXPECT_EQ(run.steps[0].status, StepStatus::Waiting);
        EXPECT_EQ(run.steps[0].why, c.why);
        std::vector<std::string> notices;
        for (const auto& call : host_.calls())
            if (call.op == "notify_person") notices.push_back(call.args.at(0));
        // Exactly one notice per case, so being passed on from the parent does not notify the
        // person twice.
        EXPECT_EQ(notices, std::vector<std::string>{"Flow: waiting for your approval"});
        engine_.apply_run_change("t1", host_, [](StoredRun& r) { finish_run(r, RunStatus::Stopped, "x"); });
    }
}

TEST_F(LoopTest, StopWithdrawsTheParentsHeldApproval) {
    StoredRun run = start(one_approval());
    host_.hold("ask_step_approval");
    auto done = spawn(advance_workflow_run(engine_, host_, "t1"));
    ASSERT_TRUE(host_.wait_for("ask_step_approval", 1));
    // The cancel goes by run id and reaches the approval wait as it does a running check, although
    // no command is involved.
    engine_.cancel_run_checks(run.id);
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    done.get();
    // The ask was given up and not answered: it is still held at this point and is released only
    // after the last expectation.
    EXPECT_EQ(host_.abandoned("ask_step_approval"), 1U);
    EXPECT_EQ(now().steps[0].status, StepStatus::Waiting);
    host_.release("ask_step_approval");
}

TEST_F(LoopTest, ThePersonsDecisionWithdrawsTheParentsAsk) {
    StoredRun run = start(one_approval());
    host_.hold("ask_step_approval");
    auto done = spawn(advance_workflow_run(engine_, host_, "t1"));
    ASSERT_TRUE(host_.wait_for("ask_step_approval", 1));
    // Changing the run does not wake the loop, which still sits in the held question. That takes
    // the separate cancel below.
    auto approved = engine_.apply_run_change("t1", host_, [](StoredRun& r) {
        return apply_workflow_action(r, WorkflowAction::Approve, kByPerson, "");
    });
    ASSERT_TRUE(approved && approved->result);
    // The key joins the run's id with step index 0, so it withdraws this one question. True means
    // that a wait was registered under it.
    EXPECT_TRUE(engine_.fire_check_cancel(approval_cancel_key(run.id, 0)));
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    done.get();
    EXPECT_EQ(host_.abandoned("ask_step_approval"), 1U);
    // The loop clears its registration when it ends, so a second firing finds nothing to wake.
    EXPECT_FALSE(engine_.fire_check_cancel(approval_cancel_key(run.id, 0)));
    // The step is credited to the person and not to Boss, so the withdrawn question did not
    // overwrite the decision.
    EXPECT_EQ(now().steps[0].by, std::optional<std::string>(std::string(kByPerson)));
    host_.release("ask_step_approval");
}

TEST_F(LoopTest, RunAfterReportRemovesOnlyItsOwnSlot) {
    start(four_steps());
    auto [old_tx, old_rx] = async::oneshot<std::string>();
    // The generation identifies this registration, so a caller can later remove its own slot and
    // no other.
    const std::uint64_t old_generation = engine_.put_step_waiter("t1", std::move(old_tx));
    // An idle action produces no text that would use up the waiter, so the slot has to be removed
    // explicitly when the report is done.
    finish(run_after_report(NextAction::idle(), engine_, host_, "t1", old_generation));
    EXPECT_FALSE(engine_.take_step_waiter("t1"));

    auto [tx, rx] = async::oneshot<std::string>();
    const std::uint64_t first = engine_.put_step_waiter("t1", std::move(tx));
    auto [newer_tx, newer_rx] = async::oneshot<std::string>();
    // Takes over the tab's slot, which makes the number in first stale although the tab is the
    // same.
    engine_.put_step_waiter("t1", std::move(newer_tx));
    // Cleaning up by tab alone would throw out the newer call's waiter, and its receiver would get
    // no text.
    finish(run_after_report(NextAction::idle(), engine_, host_, "t1", first));
    auto left = engine_.take_step_waiter("t1");
    ASSERT_TRUE(left);
    // A successful send shows that the slot left behind is live, and the next line that it belongs
    // to the newer receiver.
    EXPECT_TRUE(left->send("still mine"));
    EXPECT_EQ(trelvin::testing::finish(runtime_, newer_rx.recv()), std::optional<std::string>("still mine"));
}

}  // namespace
}  // namespace trelvin::app::workflows
