// Decisions on a run and its resume, on a real io_context through the
// recording host: the refusals, a stop that ends a real check's process
// group and closes the waiting workflow_step call, the skip's audit text,
// the fix's words, the approve of a held check and the resume's choices.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "async/oneshot.hpp"
#include "async/runtime.hpp"
#include "support/recording_workflow_host.hpp"
#include "support/sleeping_check.hpp"
#include "testing/async_run.hpp"
#include "workflows/decisions.hpp"
#include "workflows/engine.hpp"
#include "workflows/loop.hpp"
#include "workflows/texts.hpp"
#include "workflows/transitions.hpp"

namespace trelvin::app::workflows {
namespace {

using trelvin::testing::RecordingWorkflowHost;
using StoredRun = workflows::Run;

// The id is copied, not moved, into the step because the title is built from it afterwards. A
// check command may be given even though the step is not of the check kind; the skip test needs
// such a step for its audit text.
Step agent_step(std::string id, std::optional<std::string> check = std::nullopt) {
    Step s{};
    s.id = id;
    s.title = "Work " + id;
    s.icon = "box";
    s.instructions = "Do it.";
    s.check = std::move(check);
    return s;
}

Step check_step(std::string id) {
    Step s = agent_step(std::move(id), "make test");
    s.kind = StepKind::Check;
    s.timeout_secs = 30;
    return s;
}

// With the parent as approver the question goes to the parent tab, so a run with this step needs
// set_run_parent before it is advanced.
Step approval_step(std::string id) {
    Step s = agent_step(std::move(id));
    s.kind = StepKind::Approval;
    s.approver = Approver::Parent;
    s.message = "Ship it?";
    return s;
}

Workflow flow(std::vector<Step> steps) {
    Workflow wf{};
    wf.id = "flow";
    wf.name = "Flow";
    wf.icon = "flow";
    wf.trusted = true;
    wf.steps = std::move(steps);
    return wf;
}

// Decisions and the workflow loop run on a real runtime against one engine, while the host records
// the calls made to it and gives prepared answers. Spawned coroutines work on the fixture's engine
// and host by reference, so a test has to wait for its loop before it ends.
class DecisionsTest : public ::testing::Test {
public:
    // Leaves the run with its first step still pending; begin() or the loop moves it on. The
    // parent is set each time so that messages to it have somewhere to go. As the function returns
    // a value it cannot use ASSERT, and a failed start yields an empty run.
    StoredRun start(const Workflow& wf, const std::string& tab = "t1") {
        auto run =
            engine_.start_workflow_run(host_, tab, "Ada", "/space", "main", "go", wf, std::nullopt, false);
        EXPECT_TRUE(run.has_value());
        engine_.set_run_parent(tab, std::pair<std::string, std::string>{"t0", "Boss"});
        return run ? *run : StoredRun{};
    }
    // The run's first step begun, without the loop.
    StoredRun begin() {
        engine_.apply_run_change("t1", host_, [](StoredRun& run) { next_step_or_finish(run); });
        // Forgets the calls made by the start, so the counts in a test cover only what comes
        // after.
        host_.clear();
        return now();
    }
    // Fails whichever step is current, so begin() has to come first. The run stays live and stuck,
    // which is the state a fix needs.
    void fail_current(const std::string& reason) {
        engine_.apply_run_change(
            "t1", host_, [&](StoredRun& run) { fail_step(run, run.current, reason, "", false, true); });
        host_.clear();
    }
    // Waits for the decision to finish, but does not carry out the action it returns. A test that
    // wants the follow-up has to pass got->action to run_workflow itself.
    DecisionResult act(const std::string& id, WorkflowAction action, const std::string& who = "you",
                       const std::string& note = "") {
        return trelvin::testing::finish(runtime_,
                                        unstick_workflow_run(engine_, host_, id, who, note, action));
    }
    std::future<void> spawn(boost::asio::awaitable<void> task) {
        return boost::asio::co_spawn(runtime_.make_strand(), std::move(task), boost::asio::use_future);
    }
    // A copy, so later changes in the engine do not reach it. An ended run is still found here
    // until drop_active_run removes it; after that the result is an empty run.
    StoredRun now() { return engine_.active_run_of_tab("t1").value_or(StoredRun{}); }

    async::Runtime runtime_{4, 1, 1};
    RecordingWorkflowHost host_;
    WorkflowEngine engine_;
};

TEST_F(DecisionsTest, RefusalsChangeNothingAndStopNoTab) {
    struct Case {
        const char* name;
        bool ended;
        bool known;
        WorkflowAction action;
        std::string refusal;
    };
    // The flags choose the set-up: an ended run is finished as failed, and otherwise the first
    // step is begun, except for Skip, whose case needs the step still pending.
    const std::vector<Case> cases = {
        {"unknown run", false, false, WorkflowAction::Stop, "No such run."},
        {"stop of an ended run", true, true, WorkflowAction::Stop, "This run is over."},
        {"skip of an ended run", true, true, WorkflowAction::Skip, "This run is over."},
        {"skip of a pending step", false, true, WorkflowAction::Skip, "This step cannot be skipped now."},
        {"approve with nothing waiting", false, true, WorkflowAction::Approve,
         "Nothing is waiting for approval."},
        {"fix with nothing failed", false, true, WorkflowAction::Fix, "Nothing has failed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoredRun run = start(flow({agent_step("write")}));
        if (c.ended)
            engine_.apply_run_change("t1", host_,
                                     [](StoredRun& r) { finish_run(r, RunStatus::Failed, "x"); });
        else if (c.action != WorkflowAction::Skip)
            begin();
        StoredRun before = now();
        host_.clear();
        auto got = act(c.known ? run.id : "wr_none", c.action);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.refusal);
        EXPECT_EQ(host_.count("stop_tab"), 0U);
        EXPECT_EQ(host_.count("audit_workflow_decision"), 0U);
        EXPECT_EQ(host_.count("record_run_event"), 0U);
        // A refused action saves the run as it was.
        EXPECT_EQ(host_.count("save_run"), c.known ? 1U : 0U);
        StoredRun after = now();
        // Only the later copy has its outbox emptied, so the comparison also requires that the run
        // had nothing in its outbox before the refused action.
        after.outbox.clear();
        EXPECT_EQ(after, before);
        engine_.drop_active_run("t1");
    }
}

// The loop runs a real sleeping process in the background while the stop arrives from outside. The
// stop has to reach three parties: the process group, the pending waiter and the tab.
TEST_F(DecisionsTest, StopEndsTheCheckClosesTheWaiterAndTellsTheTab) {
    StoredRun run = start(flow({check_step("verify"), agent_step("after")}));
    begin();
    auto groups = std::make_shared<std::vector<std::atomic<int>>>(1);
    auto started = std::make_shared<std::atomic<std::size_t>>(0);
    host_.check_with(trelvin::testing::sleeping_check(groups, started));
    auto loop = spawn(run_workflow(NextAction::run_check(0), engine_, host_, "t1"));
    // The group number becomes positive once the check has started its process. Without this wait
    // the stop could come before there was anything to kill.
    ASSERT_TRUE(trelvin::testing::eventually([&] { return (*groups)[0].load() > 0; }));
    const int group = (*groups)[0].load();
    // Shows that the group really has members now; otherwise finding it empty at the end would
    // prove nothing.
    ASSERT_FALSE(trelvin::testing::processes_in_group(group).empty());
    auto [tx, rx] = async::oneshot<std::string>();
    engine_.put_step_waiter("t1", std::move(tx));

    auto got = act(run.id, WorkflowAction::Stop);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->action, NextAction::idle());
    // The receiver gets no value: the sender was dropped, not answered, which is how the waiting
    // call learns that no reply will come.
    EXPECT_EQ(trelvin::testing::finish(runtime_, rx.recv()), std::nullopt);
    ASSERT_EQ(loop.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Rethrows an exception that escaped the loop; the wait before it would not show one.
    loop.get();
    // Killed, the group takes a moment to be gone.
    EXPECT_TRUE(
        trelvin::testing::eventually([&] { return trelvin::testing::processes_in_group(group).empty(); }));

    const StoredRun& after = got->run;
    EXPECT_EQ(after.status, RunStatus::Stopped);
    EXPECT_EQ(after.why, "Stopped by you");
    // The interrupted check goes back to pending instead of failed.
    EXPECT_EQ(after.steps[0].status, StepStatus::Pending);
    EXPECT_EQ(after.steps[1].status, StepStatus::Pending);
    // Both the decision and the loop returning from its killed check pass through the end of the
    // run, yet the host may hear of it only once.
    EXPECT_EQ(host_.count("run_finished"), 1U);
    std::vector<std::string> stops;
    for (const auto& call : host_.calls())
        if (call.op == "stop_tab") stops.push_back(call.args.at(0));
    EXPECT_EQ(stops, std::vector<std::string>{stopped_message(after)});
    // The entry stays, ended: a second stop is refused.
    auto again = act(run.id, WorkflowAction::Stop);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "This run is over.");
}

TEST_F(DecisionsTest, SkipWritesItsAuditText) {
    struct Case {
        const char* name;
        std::optional<std::string> check;
        std::string note;
        std::string text;
    };
    // The command part is written even when there is no command, which leaves a trailing
    // separator. A note is trimmed and loses its leading "[Trelvin workflow]" tag, so "  [Trelvin
    // workflow] flaky  " becomes "flaky"; an empty note adds no "because" part.
    const std::vector<Case> cases = {
        {"with command, no note", "make test", "", "workflow step skipped: Work write · make test"},
        {"no command, no note", std::nullopt, "", "workflow step skipped: Work write · "},
        {"a note", "make test", "  [Trelvin workflow] flaky  ",
         "workflow step skipped: Work write · make test · because: flaky"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoredRun run = start(flow({agent_step("write", c.check), agent_step("next")}));
        begin();
        auto got = act(run.id, WorkflowAction::Skip, "Rex", c.note);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->action, NextAction::advance());
        EXPECT_EQ(got->run.steps[0].status, StepStatus::Skipped);
        // The decision has already moved the run on to the second step; the returned advance is
        // left for the caller to carry out.
        EXPECT_EQ(got->run.current, 1U);
        std::vector<std::vector<std::string>> audits;
        for (const auto& call : host_.calls())
            if (call.op == "audit_workflow_decision") audits.push_back(call.args);
        EXPECT_EQ(audits, (std::vector<std::vector<std::string>>{{"Rex", c.text}}));
        engine_.drop_active_run("t1");
    }
}

TEST_F(DecisionsTest, FixNamesWhoAsked) {
    struct Case {
        std::string who;
        std::string ending;
    };
    // "you" stands for the person at the app and is turned into "The person"; another name is used
    // as it is.
    for (const auto& c : std::vector<Case>{{"you", "\n\nThe person says: use the cache"},
                                           {"Rex", "\n\nRex says: use the cache"}}) {
        SCOPED_TRACE(c.who);
        StoredRun run = start(flow({agent_step("write")}));
        begin();
        fail_current("it broke");
        auto got = act(run.id, WorkflowAction::Fix, c.who, "use the cache");
        ASSERT_TRUE(got) << got.error();
        ASSERT_EQ(got->action.kind, NextAction::Kind::Tell);
        EXPECT_TRUE(got->action.text.ends_with(c.ending)) << got->action.text;
        // The agent is told the failure again in its usual wording, with the asker's words added
        // at the end, so both the start and the end of the text are checked.
        EXPECT_TRUE(got->action.text.starts_with(step_failed_message(got->run, "it broke", "")));
        // A fix puts the failed step back to running and expects a new report from the agent,
        // instead of starting a new step.
        EXPECT_EQ(got->run.steps[0].status, StepStatus::Running);
        EXPECT_TRUE(got->run.report_awaited);
        engine_.drop_active_run("t1");
    }
}

// An approval covers the runner files as they were when the check was held. If they differ by the
// time the check is due, the approval no longer counts and the step waits again.
TEST_F(DecisionsTest, ApproveOfAHeldCheckKeepsWhatWasThereAtTheHold) {
    struct Case {
        const char* name;
        std::string at_check;
        bool ran;
    };
    for (const auto& c : std::vector<Case>{{"unchanged since the hold", "fp-hold", true},
                                           {"changed after the hold", "fp-later", false}}) {
        SCOPED_TRACE(c.name);
        StoredRun run = start(flow({check_step("verify")}));
        begin();
        // Naming a changed runner file is what makes the loop hold the check instead of running
        // it; the fingerprint given next is the one stored with the hold.
        host_.answer_runner_files(std::string("Makefile"));
        host_.answer_fingerprint("fp-hold");
        trelvin::testing::finish(runtime_, run_workflow(NextAction::run_check(0), engine_, host_, "t1"));
        ASSERT_EQ(now().steps[0].status, StepStatus::Waiting);
        host_.clear();

        auto got = act(run.id, WorkflowAction::Approve);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->action, NextAction::run_check(0));
        // Stored by the decision itself, before any check runs, and no new
        // fingerprint taken for it.
        EXPECT_EQ(got->run.steps[0].runner_snapshot, std::optional<std::string>("fp-hold"));
        EXPECT_EQ(host_.count("runner_files_fingerprint"), 0U);
        EXPECT_EQ(host_.count("run_step_check"), 0U);

        // The same action is now carried out with the fingerprint of this moment. "fp-hold" equals
        // the stored one and the check runs once; "fp-later" does not, and the check is not
        // started.
        host_.answer_fingerprint(c.at_check);
        trelvin::testing::finish(runtime_, run_workflow(got->action, engine_, host_, "t1"));
        EXPECT_EQ(host_.count("run_step_check"), c.ran ? 1U : 0U);
        if (!c.ran) {
            EXPECT_EQ(now().steps[0].status, StepStatus::Waiting);
        }
        engine_.drop_active_run("t1");
        host_.clear();
    }
}

TEST_F(DecisionsTest, ApproveOfAHoldWithoutAFingerprintTakesOneBeforeTheCheck) {
    StoredRun run = start(flow({check_step("verify")}));
    begin();
    // Puts the step on hold directly, past the loop, so no fingerprint is stored with it. The
    // approval then has to take its own, "fp-click", or a later change of the files could not be
    // noticed.
    engine_.apply_run_change("t1", host_, [](StoredRun& r) { check_changed_wait(r, 0, "Makefile"); });
    host_.clear();
    host_.answer_fingerprint("fp-click");
    auto got = act(run.id, WorkflowAction::Approve);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->action, NextAction::run_check(0));
    EXPECT_EQ(host_.count("runner_files_fingerprint"), 1U);
    EXPECT_EQ(got->run.steps[0].runner_snapshot, std::optional<std::string>("fp-click"));
    EXPECT_EQ(host_.count("run_step_check"), 0U);
}

// The loop is left waiting for the parent's answer while somebody else decides. Whatever the
// decision, the open question must be given up and the loop must return without an answer.
TEST_F(DecisionsTest, DecidingAWaitingApprovalWithdrawsTheParentsAsk) {
    for (WorkflowAction action : {WorkflowAction::Approve, WorkflowAction::Skip, WorkflowAction::Stop}) {
        SCOPED_TRACE(static_cast<int>(action));
        // A host and an engine for each action, so the abandoned count starts at zero and no run
        // is left over from the round before.
        RecordingWorkflowHost host;
        WorkflowEngine engine;
        auto run = engine.start_workflow_run(host, "t1", "Ada", "/s", "main", "",
                                             flow({approval_step("gate")}), std::nullopt, false);
        ASSERT_TRUE(run);
        engine.set_run_parent("t1", std::pair<std::string, std::string>{"t0", "Boss"});
        // Keeps the question unanswered, and the wait below makes sure it was really asked before
        // the decision is taken.
        host.hold("ask_step_approval");
        auto loop = spawn(advance_workflow_run(engine, host, "t1"));
        ASSERT_TRUE(host.wait_for("ask_step_approval", 1));
        auto got = trelvin::testing::finish(runtime_,
                                            unstick_workflow_run(engine, host, run->id, "you", "", action));
        ASSERT_TRUE(got) << got.error();
        ASSERT_EQ(loop.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        // The loop refers to this round's host and engine, so it has to be over before they go out
        // of scope.
        loop.get();
        EXPECT_EQ(host.abandoned("ask_step_approval"), 1U);
        // False means that nothing is registered under this key any more: the cancel entry went
        // away together with the question.
        EXPECT_FALSE(engine.fire_check_cancel(approval_cancel_key(run->id, 0)));
        host.release("ask_step_approval");
    }
}

TEST_F(DecisionsTest, ResumeChoosesTheRunAndRefusesWhatItMust) {
    // Another live run holds the tab.
    start(flow({agent_step("a"), agent_step("b")}));
    engine_.apply_run_change("t1", host_, [](StoredRun& r) { finish_run(r, RunStatus::Stopped, "x"); });
    // This copy is all that is left of the first run once "Other" takes over the tab. Resuming it
    // must not push out the live run.
    StoredRun stopped = now();
    Workflow other = flow({agent_step("c")});
    other.name = "Other";
    start(other);
    auto refused = resume_workflow_run(engine_, host_, stopped, 0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Ada is already running \"Other\". Stop it first.");
    EXPECT_EQ(now().workflow.name, "Other");
    engine_.drop_active_run("t1");

    // A stuck live run: the engine's copy, not the stale record.
    start(flow({agent_step("a"), agent_step("b")}));
    begin();
    // Brings the run to its second step and fails it there: stuck, but not ended, so the engine
    // still holds it as the live run.
    engine_.apply_run_change("t1", host_, [](StoredRun& r) {
        mark_step_done(r, 0);
        next_step_or_finish(r);
        fail_step(r, 1, "broke", "", false, true);
    });
    StoredRun stale = now();
    // Makes the passed record differ from the engine's copy in three fields. The resumed run shows
    // which one was used: its note is "go" from the start, not "stale".
    stale.current = 0;
    stale.note = "stale";
    stale.status = RunStatus::Stopped;
    auto live = resume_workflow_run(engine_, host_, stale, 1);
    ASSERT_TRUE(live) << live.error();
    EXPECT_EQ(live->note, "go");
    EXPECT_EQ(live->current, 1U);
    EXPECT_EQ(live->status, RunStatus::Running);
    EXPECT_EQ(live->steps[0].status, StepStatus::Done);

    // From a step after the one where it stopped.
    engine_.apply_run_change("t1", host_, [](StoredRun& r) { finish_run(r, RunStatus::Stopped, "x"); });
    // Steps are counted from zero in the call and from one in the message. The run stopped at
    // index 1, shown as 2, so index 2 lies beyond it and is refused, and the run stays ended.
    auto later = resume_workflow_run(engine_, host_, now(), 2);
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error(), "Resume from a step up to 2, where it stopped.");
    EXPECT_TRUE(now().ended);
}

TEST_F(DecisionsTest, AResumedEndedRunStartsAgainFromItsStep) {
    StoredRun run = start(flow({agent_step("a"), agent_step("b")}));
    // Sends the first prompt, which sets intro_sent. The resume has to undo that, or the agent
    // would not get the introduction again at the end of this test.
    trelvin::testing::finish(runtime_, advance_workflow_run(engine_, host_, "t1"));
    ASSERT_TRUE(now().intro_sent);
    // Ended, so the tab is pending; and a waiter left behind.
    engine_.apply_run_change("t1", host_, [](StoredRun& r) { finish_run(r, RunStatus::Stopped, "x"); });
    auto [tx, rx] = async::oneshot<std::string>();
    engine_.put_step_waiter("t1", std::move(tx));
    host_.clear();

    auto resumed = resume_workflow_run(engine_, host_, now(), 0);
    ASSERT_TRUE(resumed) << resumed.error();
    EXPECT_EQ(resumed->id, run.id);
    EXPECT_FALSE(resumed->ended);
    EXPECT_TRUE(resumed->why.empty());
    // False shows that the resume has already taken the tab off the pending list, so there is
    // nothing left to clear.
    EXPECT_FALSE(engine_.clear_pending_tab("t1"));
    // The waiter belonged to the run before it ended; it is closed without a value so that its
    // call does not hang on into the resumed run.
    EXPECT_EQ(trelvin::testing::finish(runtime_, rx.recv()), std::nullopt);
    EXPECT_EQ(host_.count("save_run"), 1U);
    std::vector<std::string> lines;
    for (const auto& call : host_.calls())
        if (call.op == "message_parent") lines.push_back(call.args.at(0));
    ASSERT_EQ(lines.size(), 1U);
    // The line to the parent counts from one, so resuming at index 0 is reported as step 1.
    EXPECT_NE(lines[0].find(resumed_line(1)), std::string::npos) << lines[0];

    host_.clear();
    trelvin::testing::finish(runtime_, advance_workflow_run(engine_, host_, "t1"));
    std::vector<std::string> prompts;
    for (const auto& call : host_.calls())
        if (call.op == "prompt_tab") prompts.push_back(call.args.at(0));
    ASSERT_EQ(prompts.size(), 1U);
    // The full introduction goes out again, not just the text of the step, and it is the only
    // prompt sent.
    EXPECT_EQ(prompts[0], workflow_intro_message(now()));
}

}  // namespace
}  // namespace trelvin::app::workflows
