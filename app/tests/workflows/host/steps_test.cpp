// A workflow run's check steps on real commands, its change test on a real
// git repository and its approval ask against the real registry, with the
// run's tab open or closed in a real sessions manager over a real store.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include "approvals/registry.hpp"
#include "support/recording_workflow_host.hpp"
#include "support/sessions_fixture.hpp"
#include "testing/git_repo.hpp"
#include "testing/temp_dir.hpp"
#include "util/utf8.hpp"
#include "workflows/engine.hpp"
#include "workflows/host/steps.hpp"
#include "workflows/loop.hpp"

namespace trelvin::app::workflows {
namespace {

namespace fs = std::filesystem;

// Runs the pieces a workflow run uses for its steps: a shell command as a check, a fingerprint of
// the folder's changes, and a request to the parent agent. StepChecks blocks on each coroutine and
// then looks at the result, the job reports and the savings table. StepApprovals instead spawns
// the ask and keeps a future, because the test thread itself must find the held request and settle
// or cancel it. Job reports are gathered under a mutex, as they may come from a runtime thread.
struct Jobs {
    std::mutex mutex;
    std::vector<calls::BackgroundJob> seen;
    // The callback keeps a pointer to this object, so the collector must outlive the check that
    // reports to it.
    calls::BackgroundReporter reporter() {
        return [this](const calls::BackgroundJob& job) {
            std::lock_guard lock(mutex);
            seen.push_back(job);
        };
    }
};

// The default session id belongs to no tab, which makes the run one whose tab is closed. The three
// steps give valid indexes 0 to 2.
Run run_in(const fs::path& space, std::string session = "closed-tab") {
    Run run;
    run.session = std::move(session);
    run.space = space.string();
    run.branch = "wf/branch";
    run.workflow.name = "Ship";
    for (const char* title : {"Build", "Review", "Merge"}) {
        Step step;
        step.title = title;
        step.message = std::string("About ") + title;
        run.workflow.steps.push_back(step);
    }
    return run;
}

class StepChecks : public testing::SessionsTest {
protected:
    // Blocks until the command has ended or its time is up. The type is written workflows::Run
    // because a bare Run inside a test class finds the member function of testing::Test.
    review::CheckRun check(const workflows::Run& target, const std::string& command,
                           std::uint64_t secs = 30) {
        return run(run_step_check(
            {.manager = *manager_, .report = jobs_.reporter(), .options = {.shell = "/bin/sh"}}, target,
            command, secs));
    }
    // Counts check savings that have neither a before nor an after value. A failed query gives -1,
    // so it cannot pass for the expected 0.
    std::int64_t check_rows() {
        auto n = store_.pool->with([](sqlite::Connection& c) -> Result<std::int64_t> {
            auto stmt =
                TRY(c.prepare("SELECT COUNT(*) FROM savings WHERE kind = 'check' AND before IS NULL "
                              "AND after IS NULL"));
            // COUNT returns a row even for an empty selection, so one step is enough before the
            // column is read.
            TRY(stmt.step());
            return stmt.column_int64(0);
        });
        return n.value_or(-1);
    }

    // Declared before the manager, which is built from it; members are initialised in this order.
    session::SessionStore store_ = open_store();
    std::shared_ptr<sessions::SessionsManager> manager_ = make_manager(store_);
    trelvin::testing::TempDir space_;
    Jobs jobs_;
};

TEST_F(StepChecks, OutcomesKeepAShortTextTailAndTellInfrastructureApart) {
    // 10000 two-byte characters then one byte: the 8000-byte cut falls inside a character.
    const std::string long_fail =
        "i=0; while [ $i -lt 1000 ]; do printf '\\303\\251\\303\\251\\303\\251\\303\\251\\303"
        "\\251\\303\\251\\303\\251\\303\\251\\303\\251\\303\\251'; i=$((i+1)); done; "
        "printf 'xy\\377'; exit 3";
    // The expected summary is the command followed by summary_tail. An empty folder leaves the
    // path at the temporary directory itself.
    struct Case {
        std::string command;
        std::string folder;
        std::uint64_t secs;
        bool passed;
        std::string summary_tail;
        bool infra;
    };
    // The folder "gone" is not created, so the shell cannot start there, and that alone counts as
    // infrastructure. A command that fails or runs out of time is the check's own result. The
    // limit of 1 second is shown in whole minutes, hence "0 min".
    const std::vector<Case> cases = {
        {"true", "", 30, true, " passed in 0s", false},
        {long_fail, "", 30, false, " failed (exit 3)", false},
        {"true", "gone", 30, false, " could not start: No such file or directory (os error 2)", true},
        {"sleep 5", "", 1, false, " timed out after 0 min", false},
    };
    for (const Case& c : cases) {
        const review::CheckRun got = check(run_in(space_.path() / c.folder), c.command, c.secs);
        EXPECT_EQ(got.passed, c.passed) << c.command;
        EXPECT_EQ(got.summary, c.command + c.summary_tail) << c.command;
        EXPECT_EQ(got.infra, c.infra) << c.command;
        EXPECT_LE(got.output.size(), review::kCheckRunOutputBytes) << c.command;
        EXPECT_TRUE(util::is_valid_utf8(got.output)) << c.command;
    }
    // The loop prints 1000 times 10 characters, 20000 bytes, then "xy" and the invalid byte. With
    // that byte replaced by the three bytes of U+FFFD the text has 20005 bytes. The last 8000
    // begin at offset 12005, the second half of a character, and dropping that byte leaves 7999.
    // The replacement therefore has to come before the cut.
    const review::CheckRun got = check(run_in(space_.path()), long_fail);
    // The tail starts after the split character and ends with the invalid byte made U+FFFD.
    EXPECT_EQ(got.output.size(), 7999u);
    EXPECT_TRUE(got.output.ends_with("xy\xef\xbf\xbd"));
}

TEST_F(StepChecks, TheJobIsShownRunningThenEndedUnderOneIdAndLabel) {
    check(run_in(space_.path()), "exit 4");
    // The check has returned, but the list is still read under the lock its reporter uses.
    std::lock_guard lock(jobs_.mutex);
    // Fatal, because the two lines below index into the list.
    ASSERT_EQ(jobs_.seen.size(), 2u);
    const auto& first = jobs_.seen[0];
    const auto& last = jobs_.seen[1];
    EXPECT_EQ(first.label, "Workflow Ship: exit 4");
    EXPECT_EQ(first.state, "running");
    // A running job has no duration yet; the value appears with the final report.
    EXPECT_EQ(first.ms, std::nullopt);
    // The same id lets a display replace the running entry instead of adding a second one.
    EXPECT_EQ(last.id, first.id);
    EXPECT_EQ(last.label, first.label);
    EXPECT_EQ(last.state, "failed");
    EXPECT_TRUE(last.ms.has_value());
    // The error repeats the check's summary, which starts with the command, so "exit 4" appears
    // twice.
    EXPECT_EQ(last.error, "exit 4 failed (exit 4)");
}

TEST_F(StepChecks, AClosedTabRunsInTheSpaceAndAnOpenOneRecordsASaving) {
    // The relative file name shows which directory the shell was started in.
    check(run_in(space_.path()), "touch ran-here");
    EXPECT_TRUE(fs::exists(space_.path() / "ran-here"));
    // The command ran, but with no open tab there is nothing to record the saving for.
    EXPECT_EQ(check_rows(), 0);

    auto tab = add(*manager_);
    check(run_in(space_.path(), tab->id), "true");
    EXPECT_EQ(check_rows(), 1);

    // An incognito tab keeps no record of itself.
    auto hidden = add(*manager_);
    // The write guard lives to the end of the coroutine, so the flag is set under the lock and the
    // lock is free again when the check starts.
    run([&]() -> boost::asio::awaitable<void> {
        auto state = co_await hidden->state.write();
        state->incognito = true;
    }());
    check(run_in(space_.path(), hidden->id), "true");
    // Still the one row of the earlier tab, so the incognito check added none.
    EXPECT_EQ(check_rows(), 1);
}

TEST_F(StepChecks, ASavingTheStoreRefusesIsOneWarningAndTheCheckStillPasses) {
    auto tab = add(*manager_);
    // Without its table the insert fails, while the rest of the store keeps working.
    ASSERT_TRUE(store_.pool->with([](sqlite::Connection& c) { return c.exec("DROP TABLE savings"); }));
    ::testing::internal::CaptureStderr();
    const review::CheckRun got = check(run_in(space_.path(), tab->id), "true");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(got.passed);
    EXPECT_NE(err.find("warning: could not record a saving: "), std::string::npos) << err;
    // One line break in all of the captured text: the warning is printed once and nothing else is.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST_F(StepChecks, ApprovalAsksNobodyWithoutAParentOrPastTheLastStep) {
    auto registry = approvals::new_approvals({});
    workflows::Run orphan = run_in(space_.path());
    // With no parent on the run there is nobody to ask, and the answer is nullopt and not a
    // refusal.
    EXPECT_EQ(run(ask_step_approval(registry, orphan, 0)), std::nullopt);
    workflows::Run child = orphan;
    child.parent = std::pair<std::string, std::string>("parent-tab", "agent-1");
    // The index counts from 0, so 3 is one past the last of three steps. It must be answered
    // without reading a step.
    EXPECT_EQ(run(ask_step_approval(registry, child, 3)), std::nullopt);
    EXPECT_TRUE(approvals::pending_approvals(*registry).empty());

    // Index 1 is shown to people as step 2.
    EXPECT_EQ(step_approval_text(child, 1), "Workflow \u201cShip\u201d, step 2 of 3: Review\n\nAbout Review");
    EXPECT_EQ(
        step_approval_input(child, 1).dump(),
        R"({"kind":"workflow_gate","title":"Approve workflow step “Review”","rawInput":{"workflow":"Ship","step":"Review","message":"About Review","branch":"wf/branch"}})");
}

// Sets up a parent tab and a child tab whose run names the parent, with a registry that publishes
// its requests as events.
class StepApprovals : public testing::SessionsTest {
protected:
    void SetUp() override {
        // Connects the registry to the events and the open tabs before a test asks anything.
        approvals::approvals_with_hooks(registry_, events_, manager_);
        parent_ = add(*manager_, "Lead");
        child_ = add(*manager_, "Ship it");
        run([&]() -> boost::asio::awaitable<void> {
            auto state = co_await child_->state.write();
            // The tab's own link is set together with its proof; the run's parent below is a
            // separate field and is set as well.
            state->parent = parent_->id;
            state->parent_proven = true;
        }());
        run_ = run_in(space_.path(), child_->id);
        run_.parent = std::pair<std::string, std::string>(parent_->id, "agent-1");
    }

    // Starts the ask on the runtime and returns at once. Blocking here would hang, since the
    // answer comes from the calling thread.
    std::future<std::optional<bool>> ask(std::size_t index) {
        return boost::asio::co_spawn(runtime_.make_strand(), ask_step_approval(registry_, run_, index),
                                     boost::asio::use_future);
    }

    // Keeps the order in which the events were sent, so back() is the newest card.
    std::vector<json::ordered_json> requests() const {
        std::vector<json::ordered_json> out;
        for (const auto& s : events_->sent())
            if (s.event == "approval-request") out.push_back(s.payload);
        return out;
    }

    std::shared_ptr<sessions::SessionsManager> manager_ = make_manager();
    // The callback runs when a request is raised and turns it into the event that requests() looks
    // for. It captures this, so it relies on the fixture's event sink still being there.
    approvals::ApprovalsPtr registry_ = approvals::new_approvals(
        [this](const approvals::ApprovalRequest& r) { approvals::emit_approval_request(*events_, r); });
    sessions::SessionPtr parent_;
    sessions::SessionPtr child_;
    trelvin::testing::TempDir space_;
    workflows::Run run_;
};

TEST_F(StepApprovals, TheCardCarriesTheStepAndTheAnswerReachesIt) {
    // Both rounds use the same run and step, so the second also shows that a settled request does
    // not stand in the way of a new one.
    for (const std::uint8_t decision : {approvals::kApproved, approvals::kDenied}) {
        auto answer = ask(1);
        ASSERT_TRUE(trelvin::testing::eventually(
            [&] { return approvals::pending_approvals(*registry_).size() == 1; }));
        const auto pending = approvals::pending_approvals(*registry_);
        const std::string request = pending[0].id;
        // The newest card, as the first round's card is still in the list during the second.
        const auto shown = requests().back();
        EXPECT_EQ(pending[0].session_id, child_->id);
        EXPECT_EQ(pending[0].sql, "Workflow \u201cShip\u201d, step 2 of 3: Review\n\nAbout Review");
        // The parent agent is among those asked.
        EXPECT_EQ(shown["asked_by"], json::ordered_json::array({"agent-2", "agent-1"}));
        // True means that the request was still waiting when the decision arrived.
        EXPECT_TRUE(approvals::settle_approval(*registry_, request, decision));
        // A bounded wait, so a lost answer fails the test instead of hanging in get().
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        // The result is an optional: approval gives true and denial gives false, and an empty one
        // would equal neither.
        EXPECT_EQ(answer.get(), decision == approvals::kApproved);
    }
}

TEST_F(StepApprovals, AnAskDroppedWhileWaitingLeavesNoRequest) {
    // Declared before the spawn because the coroutine's cancellation slot belongs to it, and it
    // has to live until the ask has ended.
    boost::asio::cancellation_signal stop;
    auto answer =
        boost::asio::co_spawn(runtime_.make_strand(), ask_step_approval(registry_, run_, 0),
                              boost::asio::bind_cancellation_slot(stop.slot(), boost::asio::use_future));
    // Cancelling before the request is held would not test its withdrawal.
    ASSERT_TRUE(
        trelvin::testing::eventually([&] { return approvals::pending_approvals(*registry_).size() == 1; }));
    boost::asio::post(runtime_.make_strand(), [&] { stop.emit(boost::asio::cancellation_type::all); });
    // Only readiness is checked. The result is not read, as a cancelled coroutine may have stored
    // an exception.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(
        trelvin::testing::eventually([&] { return approvals::pending_approvals(*registry_).empty(); }));
}

// The real ask in the recording host's words; arguments, not captures, so
// they live as long as the coroutine.
boost::asio::awaitable<StepApproval> parent_answer(approvals::ApprovalsPtr registry, workflows::Run run,
                                                   std::size_t index) {
    auto asked = ask_step_approval(std::move(registry), std::move(run), index);
    auto answer = co_await std::move(asked);
    // An empty answer means that nobody was asked, which must stay apart from a refusal.
    if (!answer) co_return StepApproval::NobodyAsked;
    co_return *answer ? StepApproval::Approved : StepApproval::Refused;
}

// The loop's ask of the parent, through the real hold: a stop of the run
// while the request waits withdraws it.
TEST_F(StepApprovals, AStopWithdrawsTheParentsRequest) {
    Workflow wf{};
    wf.id = "ship";
    wf.name = "Ship";
    wf.icon = "flow";
    wf.trusted = true;
    Step gate{};
    gate.id = "gate";
    gate.kind = StepKind::Approval;
    // Makes the loop ask the parent agent for this step.
    gate.approver = Approver::Parent;
    gate.title = "Review";
    gate.icon = "check";
    gate.message = "About Review";
    wf.steps.push_back(gate);
    trelvin::testing::RecordingWorkflowHost host;
    // The lambda owns a copy of the registry pointer and hands it to parent_answer as an argument,
    // so the coroutine does not depend on the lambda's captures.
    host.approve_with([registry = registry_](workflows::Run run, std::size_t index) {
        return parent_answer(registry, std::move(run), index);
    });
    WorkflowEngine engine;
    auto started = engine.start_workflow_run(host, child_->id, "Ship it", space_.path().string(), "wf/b", "",
                                             wf, std::nullopt, false);
    ASSERT_TRUE(started);
    // Set after the start, because it belongs to an existing run, and before the loop, which would
    // otherwise find nobody to ask.
    engine.set_run_parent(child_->id, std::pair<std::string, std::string>(parent_->id, "agent-1"));

    // The loop works on the local engine and host, so the test waits for its future before they go
    // out of scope.
    auto loop = boost::asio::co_spawn(runtime_.make_strand(), advance_workflow_run(engine, host, child_->id),
                                      boost::asio::use_future);
    ASSERT_TRUE(
        trelvin::testing::eventually([&] { return approvals::pending_approvals(*registry_).size() == 1; }));
    // Noted now because the request is gone from the registry after the stop, and the event is
    // searched for by this id.
    const std::string request = approvals::pending_approvals(*registry_)[0].id;
    // Takes the run's id and not the tab's.
    engine.cancel_run_checks(started->id);
    ASSERT_EQ(loop.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Rethrows what the loop may have thrown, so a stop that ends in an exception fails the test.
    loop.get();
    EXPECT_TRUE(
        trelvin::testing::eventually([&] { return approvals::pending_approvals(*registry_).empty(); }));
    // Withdrawing has to be announced too, or a card already shown would stay open. The id is
    // looked for in the dumped payload, whatever field holds it.
    bool resolved = false;
    for (const auto& s : events_->sent())
        if (s.event == approvals::kApprovalResolvedEvent &&
            s.payload.dump().find(request) != std::string::npos)
            resolved = true;
    EXPECT_TRUE(resolved);
    // The step still waits for the person.
    auto run = engine.active_run_of_tab(child_->id);
    // The stop ended the loop and its request but left the run active in the tab.
    ASSERT_TRUE(run);
    EXPECT_EQ(run->steps[0].status, StepStatus::Waiting);
}

TEST_F(StepChecks, FolderChangesAreNoneThenOneNumberPerContent) {
    trelvin::testing::GitSandbox git;
    const fs::path repo = git.init("work");
    const workflows::Run in_repo = run_in(repo);
    // A clean repository gives nullopt, so no changes cannot be mistaken for a fingerprint.
    EXPECT_EQ(run(folder_has_changes(*manager_, in_repo)), std::nullopt);
    std::ofstream(repo / "README") << "edited\n";
    auto first = run(folder_has_changes(*manager_, in_repo));
    ASSERT_TRUE(first);
    // Asked again with nothing edited, the number must stay the same; otherwise a step would seem
    // to have changed the folder when it had not.
    EXPECT_EQ(run(folder_has_changes(*manager_, in_repo)), first);
    // A file git does not track yet counts as a change as well.
    std::ofstream(repo / "new.txt") << "new\n";
    auto second = run(folder_has_changes(*manager_, in_repo));
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
}

}  // namespace
}  // namespace trelvin::app::workflows
