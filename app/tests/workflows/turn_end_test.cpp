// The engine's side of a turn's end and of a tab going away, through the
// recording host on a real io_context: the kept text first, the reminder
// and then the failed step, the failed and cancelled turns, and closing a
// tab (or starting a fresh conversation) while a real check runs.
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
#include "workflows/engine.hpp"
#include "workflows/loop.hpp"
#include "workflows/texts.hpp"
#include "workflows/transitions.hpp"
#include "workflows/turn_end.hpp"

namespace trelvin::app::workflows {
namespace {

using trelvin::testing::RecordingWorkflowHost;
using StoredRun = workflows::Run;
using tabs::TurnEnd;

// Two steps that are alike except for their ids, so a run has somewhere to go after the first.
// Without a check command they keep the default kind; with one, both become check steps.
Workflow flow(OnFail on_fail = OnFail::Ask, std::optional<std::string> check = std::nullopt) {
    Step s{};
    s.id = "write";
    s.title = "Write";
    s.icon = "box";
    s.instructions = "Do it.";
    s.on_fail = on_fail;
    if (check) {
        s.kind = StepKind::Check;
        s.check = std::move(check);
        // Longer than the 10 seconds the closing test gives the loop to end, so running into this
        // limit would not normally satisfy that wait.
        s.timeout_secs = 30;
    }
    Workflow wf{};
    wf.id = "flow";
    wf.name = "Flow";
    wf.icon = "flow";
    // Marked trusted so that starting a run is not held up by the trust check.
    wf.trusted = true;
    wf.steps = {s, s};
    wf.steps[1].id = "next";
    return wf;
}

// Drives the engine directly and records what it asks of the host. Coroutines hold references to
// engine_ and host_, which are destroyed before runtime_, so a test must wait for all it has
// spawned before it returns.
class TurnEndTest : public ::testing::Test {
public:
    // Started in `tab`, its first step given to the agent through the loop.
    StoredRun start(const Workflow& wf, const std::string& tab = "t1") {
        auto run = engine_.start_workflow_run(host_, tab, "agent-3", "/space", "main", "go", wf, std::nullopt,
                                              false);
        EXPECT_TRUE(run.has_value());
        // A failed start is reported by the expectation above; the empty run lets the test go on
        // without reading a missing value.
        return run ? *run : StoredRun{};
    }
    // Waits until the handler has completed, so the checks that follow see its final state.
    void turn_ends(TurnEnd end, const std::string& tab = "t1") {
        trelvin::testing::finish(runtime_, on_tab_turn_ended(engine_, host_, tab, std::move(end)));
    }
    std::vector<std::string> prompts() {
        // Texts in the order they were sent, taken from the calls since the last host_.clear().
        std::vector<std::string> out;
        for (const auto& call : host_.calls())
            if (call.op == "prompt_tab") out.push_back(call.args.at(0));
        return out;
    }
    StoredRun now(const std::string& tab = "t1") {
        // Gives a copy, and an empty run if the tab has none. Tests therefore take it before they
        // drop the run.
        return engine_.active_run_of_tab(tab).value_or(StoredRun{});
    }

    async::Runtime runtime_{4, 1, 1};
    RecordingWorkflowHost host_;
    WorkflowEngine engine_;
};

TEST_F(TurnEndTest, AKeptTextGoesFirstAndNothingElseHappens) {
    struct Case {
        const char* name;
        bool ended;
    };
    for (const auto& c : std::vector<Case>{{"ended run", true}, {"report owed", false}}) {
        SCOPED_TRACE(c.name);
        start(flow());
        // Takes the run through its first step's start, so the turn that ends later belongs to a
        // step that is running.
        trelvin::testing::finish(runtime_, advance_workflow_run(engine_, host_, "t1"));
        engine_.apply_run_change("t1", host_, [&](StoredRun& r) {
            if (c.ended) {
                finish_run(r, RunStatus::Done, "");
                // Cleared so that the later check means something: sending the kept text must set
                // it again, even for a run that has ended.
                r.report_awaited = false;
            }
            // One silent turn is already counted, so a second would fail the step. The count
            // staying at 1 shows that the kept text was sent before silence was considered at all.
            r.steps[0].silent_turns = 1;
            r.queued_text = "kept";
        });
        // Finishing a run does not take it off its tab; it stays until drop_active_run(), which is
        // how an ended run can still hold a text to send.
        ASSERT_TRUE(engine_.has_active_run("t1"));
        host_.clear();
        turn_ends(TurnEnd::ended());
        EXPECT_EQ(prompts(), std::vector<std::string>{"kept"});
        StoredRun run = now();
        EXPECT_FALSE(run.queued_text);
        EXPECT_TRUE(run.report_awaited);
        EXPECT_EQ(run.steps[0].silent_turns, 1U);
        // No look at the tab, no event and no finish: sending the text is the whole of this turn's
        // handling.
        EXPECT_EQ(host_.count("tab_busy"), 0U);
        EXPECT_EQ(host_.count("record_run_event"), 0U);
        EXPECT_EQ(host_.count("run_finished"), 0U);
        engine_.drop_active_run("t1");
    }
}

// The count goes from 0 to 1 on the first silent turn, which sends the reminder and leaves the
// step running. The second silent turn fails the step instead of reminding again.
TEST_F(TurnEndTest, TwoSilentTurnsBringTheReminderThenTheFailure) {
    struct Case {
        const char* name;
        OnFail on_fail;
        RunStatus status;
        bool ended;
    };
    // Both settings leave the run Failed, but only Stop ends it. With Ask it has no end time and
    // the host is not told that it finished, so a person can still decide.
    const std::vector<Case> cases = {
        {"on_fail ask", OnFail::Ask, RunStatus::Failed, false},
        {"on_fail stop", OnFail::Stop, RunStatus::Failed, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(flow(c.on_fail));
        trelvin::testing::finish(runtime_, advance_workflow_run(engine_, host_, "t1"));
        host_.clear();
        turn_ends(TurnEnd::ended());
        ASSERT_EQ(prompts().size(), 1U);
        EXPECT_EQ(prompts()[0], remind_step_report(now()));
        EXPECT_EQ(now().steps[0].silent_turns, 1U);
        EXPECT_EQ(now().steps[0].status, StepStatus::Running);

        turn_ends(TurnEnd::ended());
        StoredRun run = now();
        EXPECT_EQ(run.steps[0].status, StepStatus::Failed);
        // The reason names the agent that was given to start_workflow_run().
        EXPECT_EQ(run.steps[0].why, "agent-3 ended its turn twice without reporting this step");
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.ended.has_value(), c.ended);
        EXPECT_EQ(host_.count("run_finished"), c.ended ? 1U : 0U);
        engine_.drop_active_run("t1");
    }
}

// A failed turn fails the step at once, with the turn's message as the reason and no reminder
// first. Even with on_fail set to Retry the step is not restarted here: it stays Failed and the
// run stays open.
TEST_F(TurnEndTest, FailedTurnsFailTheStepAndCancelledOnesChangeNothing) {
    struct Case {
        const char* name;
        TurnEnd end;
        StepStatus status;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"failed, on_fail retry", TurnEnd::failed("The agent crashed"), StepStatus::Failed,
         "The agent crashed"},
        {"cancelled", TurnEnd::cancelled(), StepStatus::Running, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(flow(OnFail::Retry));
        trelvin::testing::finish(runtime_, advance_workflow_run(engine_, host_, "t1"));
        host_.clear();
        turn_ends(c.end);
        StoredRun run = now();
        EXPECT_EQ(run.steps[0].status, c.status);
        EXPECT_EQ(run.steps[0].why, c.why);
        EXPECT_FALSE(run.ended);
        // No loop: the tab is neither looked at nor given a text.
        EXPECT_EQ(host_.count("tab_busy"), 0U);
        EXPECT_EQ(host_.count("prompt_tab"), 0U);
        EXPECT_EQ(host_.count("changes_mark"), 0U);
        engine_.drop_active_run("t1");
    }
}

TEST_F(TurnEndTest, ClosingTheTabEndsTheRunAndItsCheck) {
    struct Case {
        const char* name;
        bool drop;
    };
    // Both cases close the run in the same way. They differ in whether the test then drops it, as
    // for a closed tab, or leaves the ended run on the tab.
    for (const auto& c : std::vector<Case>{{"tab closed", true}, {"fresh conversation", false}}) {
        SCOPED_TRACE(c.name);
        StoredRun started = start(flow(OnFail::Ask, "make test"));
        // Moves the run to its first step by hand, so that the loop can be spawned below with
        // run_check(0) while the test thread goes on.
        engine_.apply_run_change("t1", host_, [](StoredRun& r) { next_step_or_finish(r); });
        // Shared with the check, which runs on the runtime's threads; hence the atomics. One slot
        // is enough for the one check, and it stays 0 until the process group is known.
        auto groups = std::make_shared<std::vector<std::atomic<int>>>(1);
        auto count = std::make_shared<std::atomic<std::size_t>>(0);
        host_.check_with(trelvin::testing::sleeping_check(groups, count));
        // The future lets the test wait for the loop with a time limit and brings back any
        // exception it throws.
        auto loop = boost::asio::co_spawn(runtime_.make_strand(),
                                          run_workflow(NextAction::run_check(0), engine_, host_, "t1"),
                                          boost::asio::use_future);
        // Closing the tab before the process exists would not show that a running check is
        // stopped, so the test waits for its group id first.
        ASSERT_TRUE(trelvin::testing::eventually([&] { return (*groups)[0].load() > 0; }));
        const int group = (*groups)[0].load();
        // Stands for someone waiting on the step. Closing the tab must release the waiter, which
        // then receives nothing instead of a text.
        auto [tx, rx] = async::oneshot<std::string>();
        engine_.put_step_waiter("t1", std::move(tx));
        host_.clear();

        on_tab_closed(engine_, host_, "t1");
        // Read straight after the close and before any drop, since now() would give an empty run
        // afterwards. The run is already stopped here, without waiting for the loop.
        StoredRun run = now();
        if (c.drop) engine_.drop_active_run("t1");
        ASSERT_EQ(loop.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        loop.get();
        // Polled because processes can take a moment to disappear after the loop has returned.
        EXPECT_TRUE(trelvin::testing::eventually(
            [&] { return trelvin::testing::processes_in_group(group).empty(); }));
        EXPECT_EQ(trelvin::testing::finish(runtime_, rx.recv()), std::nullopt);
        EXPECT_EQ(run.id, started.id);
        EXPECT_EQ(run.status, RunStatus::Stopped);
        EXPECT_EQ(run.why, "tab closed");
        // An interrupted check gives no verdict, so its step goes back to Pending and is not
        // marked Failed.
        EXPECT_EQ(run.steps[0].status, StepStatus::Pending);
        EXPECT_EQ(host_.count("run_finished"), 1U);
        EXPECT_EQ(host_.count("stop_tab"), 0U);
        EXPECT_EQ(host_.count("prompt_tab"), 0U);
        EXPECT_TRUE(engine_.clear_pending_tab("t1"));
        EXPECT_EQ(engine_.active_run_of_tab("t1").has_value(), !c.drop);
        engine_.drop_active_run("t1");
        // Removes this case's check, so the next one installs its own with a fresh group slot.
        host_.check_with(nullptr);
    }
}

TEST_F(TurnEndTest, AnEndedRunIsLeftAlone) {
    start(flow());
    engine_.apply_run_change("t1", host_, [](StoredRun& r) { finish_run(r, RunStatus::Failed, "broke"); });
    // Compared as a whole further down: closing the tab must not turn Failed into Stopped, nor
    // "broke" into "tab closed".
    StoredRun before = now();
    host_.clear();
    on_tab_closed(engine_, host_, "t1");
    turn_ends(TurnEnd::ended());
    // Only the turn end's save, which every turn end makes.
    EXPECT_EQ(host_.ops(), std::vector<std::string>{"save_run"});
    EXPECT_EQ(now(), before);
    // And a tab without a run.
    host_.clear();
    // With no run on the tab there is nothing to save either, so even that one call is absent.
    on_tab_closed(engine_, host_, "t9");
    turn_ends(TurnEnd::ended(), "t9");
    EXPECT_TRUE(host_.calls().empty());
}

}  // namespace
}  // namespace trelvin::app::workflows
