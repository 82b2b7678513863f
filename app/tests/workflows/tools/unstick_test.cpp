// unstick_workflow called by the agent that opened a tab, on the assembled
// state: real failing checks in the stuck tab, the real approvals registry
// judging a skip, the run going on in its own task.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <vector>

#include "approvals/registry.hpp"
#include "sessions/manager.hpp"
#include "support/workflow_tools_fixture.hpp"
#include "testing/slurp.hpp"

namespace trelvin::app::workflows {
namespace {

using namespace std::chrono_literals;
using json::ordered_json;
using trelvin::testing::eventually;
using trelvin::testing::finish;

// Sets up a family of two tabs: the fixture's worker, whose run gets stuck, and a lead recorded as
// its parent, which makes the calls. Tests drive the run into a state and then call the tool with
// the id of a chosen tab as the caller.
class UnstickWorkflow : public WorkflowToolsTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_app("on session/prompt\n" + kEndTurn, 10s));
        lead_ = new_tab();
        // The lambda is a coroutine that reaches its captures through the closure. That holds
        // because finish runs it to its end within this statement, while the temporary closure
        // still exists.
        finish(runtime_, [&]() -> boost::asio::awaitable<void> {
            auto held = co_await worker_->state.write();
            held->parent = lead_->id;
            held->parent_proven = true;
        }());
        worker_name_ = name_of(worker_);
        lead_name_ = name_of(lead_);
        // The tests name the tab in capitals, which shows that the lookup ignores case. Most
        // answers repeat the reference as the caller wrote it, so the expected texts are built
        // from this string.
        reference_ = "@" + worker_name_;
        std::transform(reference_.begin(), reference_.end(), reference_.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    }
    void TearDown() override {
        // The switches are set without reference to any state object, so they would outlast this
        // test. They are put back before the base class takes the app down.
        approvals::set_parent_switches(false, true);
        WorkflowToolsTest::TearDown();
    }
    // Its agent is the quiet critic, so the parent's messages go nowhere the
    // worker's log shows.
    sessions::SessionPtr new_tab() {
        auto tab =
            finish(runtime_, sessions::add_tab(*state_->sessions, "proj", repo_, std::nullopt, "Lead"));
        finish(runtime_, [&]() -> boost::asio::awaitable<void> {
            auto held = co_await tab->state.write();
            held->acp_agent = "critic";
        }());
        return tab;
    }
    // The worker's run, opened by the lead, driven from its first step.
    void begin_opened(std::vector<Step> steps) {
        // The order matters: the parent is set before the advancing task is spawned, so the first
        // step already runs with its opener known.
        begin(std::move(steps), worker_, false);
        state_->workflows->set_run_parent(worker_->id, std::pair{lead_->id, lead_name_});
        boost::asio::co_spawn(runtime_.make_strand(), advance_task(state_, host_, worker_->id),
                              boost::asio::detached);
    }
    // The check exits with 3, so the run stops at its first step. The ASSERT leaves only this
    // helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void stuck_on_lint() {
        begin_opened({check_step("lint", "exit 3"), agent_step("b")});
        ASSERT_TRUE(eventually([&] { return run_is(worker_, RunStatus::Failed); }));
    }
    tools::ToolOutput unstick(const ordered_json& args, const std::string& from) {
        return call("unstick_workflow", args, from);
    }
    // The blanks around the reference show that the tool trims it. An empty note leaves the key
    // out, while a note of one blank is sent as it is.
    ordered_json args(const std::string& action, const std::string& note = "") {
        ordered_json out = {{"tab", " " + reference_ + " "}, {"action", action}};
        if (!note.empty()) out["note"] = note;
        return out;
    }

    sessions::SessionPtr lead_;
    std::string worker_name_;
    std::string lead_name_;
    std::string reference_;
};

TEST_F(UnstickWorkflow, RefusesBeforeAnythingChanges) {
    const auto stranger = new_tab();
    struct Case {
        const char* what;
        ordered_json args;
        std::string from;
        std::string answer;
    };
    // These four need no stuck run. The bad action is named although no tab "x" exists, so the
    // input is read before the tab is looked up.
    std::vector<Case> cases = {
        {"bad input",
         {{"tab", "x"}, {"action", "undo"}},
         lead_->id,
         "bad input: unknown variant `undo`, expected one of `retry`, `fix`, `skip`"},
        {"outside a tool call", args("retry"), "", "Trelvin does not know which tab this is."},
        {"no such tab", {{"tab", "nobody"}, {"action", "retry"}}, lead_->id, "No tab `nobody` is open."},
        {"no run", args("retry"), lead_->id, "No workflow is running in " + reference_ + "."},
    };
    for (const auto& c : cases) {
        const auto out = unstick(c.args, c.from);
        EXPECT_TRUE(out.is_error) << c.what;
        EXPECT_EQ(out.text, c.answer) << c.what;
    }

    ASSERT_NO_FATAL_FAILURE(stuck_on_lint());
    const auto before = run_of(worker_);
    const std::string only = "Only the agent that opened " + reference_ + " can unstick its workflow.";
    // Having a tab is not enough: neither an unrelated tab nor the stuck one itself may act, only
    // the recorded parent. The skip comes from the lead, and its note of one blank counts as no
    // reason.
    cases = {
        {"a stranger", args("retry"), stranger->id, only},
        {"the stuck tab itself", args("fix"), worker_->id, only},
        {"skip with a blank note", args("skip", " "), lead_->id,
         "Say why in note: a skip is recorded with its reason."},
    };
    for (const auto& c : cases) {
        const auto out = unstick(c.args, c.from);
        EXPECT_TRUE(out.is_error) << c.what;
        EXPECT_EQ(out.text, c.answer) << c.what;
    }
    EXPECT_EQ(run_of(worker_), before);
}

TEST_F(UnstickWorkflow, AWaitingOrRunningRunIsNotStuck) {
    begin_opened({approval_step("gate", Approver::Person), agent_step("b")});
    ASSERT_TRUE(eventually([&] { return run_is(worker_, RunStatus::Waiting); }));
    auto out = unstick(args("retry"), lead_->id);
    EXPECT_TRUE(out.is_error);
    std::string lower = "@" + worker_name_;
    // This answer uses the tab's own name, not the capitals the caller wrote, so it is not built
    // from reference_.
    EXPECT_EQ(out.text, "nothing in " + lower + "'s workflow is stuck on a failure; it is waiting.");
}

TEST_F(UnstickWorkflow, RetryNamesTheFirstStepAndRunsItsCheckAgain) {
    ASSERT_NO_FATAL_FAILURE(stuck_on_lint());
    // The run is Failed before the retry and Failed again after it, so the status alone cannot
    // show that the check ran. One more attempt does.
    const auto attempts = run_of(worker_)->steps[0].attempts;
    const auto out = unstick(args("retry"), lead_->id);
    EXPECT_FALSE(out.is_error) << out.text;
    EXPECT_EQ(out.text, "Trelvin runs step 1 of " + reference_ + "'s workflow again; you hear how it goes.");
    ASSERT_TRUE(eventually([&] {
        auto run = run_of(worker_);
        return run && run->status == RunStatus::Failed && run->steps[0].attempts == attempts + 1;
    }));
}

TEST_F(UnstickWorkflow, FixSendsTheTabTheFailureWithTheOpenersNote) {
    ASSERT_NO_FATAL_FAILURE(stuck_on_lint());
    // The worker already has prompts of its own in the log, so the test waits for the count to
    // grow and then reads the last one.
    const std::size_t before = prompts(worker_log_).size();
    const auto out = unstick(args("fix", "Add the missing header."), lead_->id);
    EXPECT_FALSE(out.is_error) << out.text;
    EXPECT_EQ(out.text, reference_ + " was told to fix it and report the step again.");
    ASSERT_TRUE(eventually([&] { return prompts(worker_log_).size() > before; }));
    EXPECT_NE(prompts(worker_log_).back().find("\n\n" + lead_name_ + " says: Add the missing header."),
              std::string::npos)
        << prompts(worker_log_).back();
}

// Skip is the opener's only where the stuck tab's level lets its parent
// decide a workflow gate; retry and fix pass either way.
TEST_F(UnstickWorkflow, SkipFollowsTheTabsLevelWhileRetryAndFixPass) {
    ASSERT_NO_FATAL_FAILURE(stuck_on_lint());
    const std::string person_only = "Only the person may skip a step of " + reference_ +
                                    "'s workflow here (the person keeps such decisions); they see it in the "
                                    "run. Retry or fix are yours.";
    struct Level {
        bool parent_approvals;
        bool beyond_own;
    };
    // Either switch being off is enough to keep the skip for the person. Both levels can use the
    // same stuck run, because a refusal leaves it stuck.
    for (const Level level : {Level{false, true}, Level{true, false}}) {
        approvals::set_parent_switches(level.parent_approvals, level.beyond_own);
        const auto out = unstick(args("skip", "not needed here"), lead_->id);
        EXPECT_TRUE(out.is_error);
        EXPECT_EQ(out.text, person_only);
    }
    // The last level of the loop still applies here. The retry runs the failing check again, which
    // brings the run back to Failed, the state that the fix needs.
    EXPECT_FALSE(unstick(args("retry"), lead_->id).is_error);
    ASSERT_TRUE(eventually([&] { return run_is(worker_, RunStatus::Failed); }));
    EXPECT_FALSE(unstick(args("fix"), lead_->id).is_error);
    ASSERT_TRUE(eventually([&] { return run_is(worker_, RunStatus::Running); }));
}

TEST_F(UnstickWorkflow, SkipWhereTheOpenerMayDecideGoesOnWithTheReason) {
    ASSERT_NO_FATAL_FAILURE(stuck_on_lint());
    // With both switches on, the opener may decide. This is the one combination the test before
    // leaves out.
    approvals::set_parent_switches(true, true);
    const auto out = unstick(args("skip", "lint is broken upstream"), lead_->id);
    EXPECT_FALSE(out.is_error) << out.text;
    EXPECT_EQ(out.text, "Skipped, with your reason recorded; " + reference_ + "'s workflow goes on.");
    // The run is read without polling: the skip is already recorded and the run already moved to
    // step b when the tool answers.
    const auto run = run_of(worker_);
    EXPECT_EQ(run->steps[0].status, StepStatus::Skipped);
    EXPECT_EQ(run->steps[0].by, lead_name_);
    EXPECT_EQ(run->steps[0].note, "lint is broken upstream");
    EXPECT_EQ(run->current, 1u);
}

}  // namespace
}  // namespace trelvin::app::workflows
