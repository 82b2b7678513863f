// The workflow host of the running application: the state start_app_state
// assembles, a fake agent in a real tab over a real git repository, the test
// window queueing "tab-message" as the page does, a recording phone and a
// recording stand-in for desktop notifications.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "review/cross_review/runs.hpp"
#include "sessions/spend.hpp"
#include "support/review_app_fixture.hpp"
#include "tabs/create_agent.hpp"
#include "tabs/spend_caps.hpp"
#include "testing/slurp.hpp"
#include "workflows/host/host.hpp"
#include "workflows/loop.hpp"
#include "workflows/transitions.hpp"

namespace trelvin::app::workflows {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using trelvin::testing::eventually;
using trelvin::testing::finish;
using WfRun = workflows::Run;

// Keeps each notice as "title: body" in order of arrival. Notices can arrive on the application's
// threads while the test polls, so both methods take the mutex.
class RecordingNotices final : public state::DesktopNotices {
public:
    boost::asio::awaitable<std::expected<void, std::string>> notify(std::string title,
                                                                    std::string body) override {
        // Held to the end of the coroutine, which is fine because nothing is awaited while it is
        // locked.
        std::lock_guard lock(mutex_);
        shown_.push_back(title + ": " + body);
        co_return std::expected<void, std::string>{};
    }
    // Returns a copy, so the caller can compare it without holding the lock.
    std::vector<std::string> shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> shown_;
};

// Ends each of its turns at once without any text.
const std::string kQuietCritic = "on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n";

// Takes the application and the host by shared pointer and by value. The coroutine is spawned
// detached, and its frame has to keep both alive for as long as the run advances.
boost::asio::awaitable<void> advance(std::shared_ptr<state::AppState> app, WorkflowHostPtr host,
                                     std::string tab) {
    auto advance_op = advance_workflow_run(*app->workflows, *host, std::move(tab));
    co_await std::move(advance_op);
}

class WorkflowHostOfTheApp : public trelvin::testing::ReviewAppTest {
protected:
    // Checks on in the repository with `true`, so a turn that is not held
    // back shows a "check".
    void start_app(const std::string& worker) {
        notices_ = recording_;
        // The check settings are keyed by the repository's canonical path, so a temporary folder
        // reached through a link still matches.
        const std::string checks =
            ordered_json({{fs::canonical(repo_).string(), {{"on", true}, {"command", "true"}}}}).dump();
        ASSERT_NO_FATAL_FAILURE(ReviewAppTest::start(worker, kQuietCritic, "{}", checks));
        // Built after the start, because state_ and its workflow services do not exist before it.
        host_ = make_workflow_host(state_->workflow_services);
    }

    // A hand-made run that is not registered with state_->workflows. That is enough for host calls
    // that take the run itself, and a test can change its session or parent without touching a
    // real run. It has no steps.
    WfRun run_of_worker() {
        WfRun run;
        run.id = "wr_test";
        run.session = worker_->id;
        run.tab = agent_name();
        run.space = repo_.string();
        run.workflow.name = "Ship";
        return run;
    }
    std::string agent_name() {
        // The closure is a temporary that lives until finish returns, so capturing by reference is
        // valid for the whole coroutine.
        return finish(runtime_, [&]() -> boost::asio::awaitable<std::string> {
            auto held = co_await worker_->state.read();
            co_return held->agent_name;
        }());
    }
    template <typename F>
    void change_worker(F change) {
        // Runs the change under the tab's write lock and returns once it is applied. The change
        // gets the state directly and must not lock the same tab again.
        finish(runtime_, [&]() -> boost::asio::awaitable<void> {
            auto held = co_await worker_->state.write();
            change(*held);
        }());
    }

    // A run of one agent step in the worker's tab, started; the loop runs
    // from its first step when `go`.
    WfRun start_run(bool go) {
        Workflow workflow;
        workflow.id = "ship";
        workflow.name = "Ship";
        workflow.trusted = true;
        Step step;
        step.id = "build";
        step.title = "Build";
        step.message = "Build it.";
        workflow.steps.push_back(step);
        // Registers the run under the worker's tab id but sends nothing. Without `go` the run
        // stays on its first step and the agent gets no prompt.
        auto started = state_->workflows->start_workflow_run(
            *host_, worker_->id, agent_name(), repo_.string(), "main", "", workflow, std::nullopt, false);
        // EXPECT, because ASSERT cannot be used in a function that returns a value. A failed start
        // is reported here and the caller gets an empty run.
        EXPECT_TRUE(started.has_value());
        // Detached, so this returns before the step has been sent. Tests that pass `go` have to
        // poll for the outcome.
        if (go)
            boost::asio::co_spawn(runtime_.make_strand(), advance(state_, host_, worker_->id),
                                  boost::asio::detached);
        return started ? *started : WfRun{};
    }

    // Every tab capped at 1000 tokens a day.
    void cap_tabs() {
        fs::create_directories(paths::config_dir());
        const fs::path file = paths::config_dir() / tabs::kCapsFile;
        // Closed at the end of the statement, so the caps are on disk before anything reads them.
        std::ofstream(file) << R"({"tab":{"tokens":1000}})";
        ASSERT_TRUE(fs::exists(file));
        // Has to be in place before start_app, so both tests that need a cap call cap_tabs first.
        neighbours_ = std::make_shared<tabs::CapsNeighbours>(std::make_shared<tabs::CapsFile>(file));
    }

    // Looks the run up afresh on each call, so it can be polled. It can also return a run that has
    // ended, as it does after a fresh conversation.
    std::optional<WfRun> worker_run() { return state_->workflows->active_run_of_tab(worker_->id); }

    std::shared_ptr<RecordingNotices> recording_ = std::make_shared<RecordingNotices>();
    WorkflowHostPtr host_;
};

TEST_F(WorkflowHostOfTheApp, TabBusyIsAWorkingOrBlockedOpenTab) {
    ASSERT_NO_FATAL_FAILURE(start_app(worker_doing("")));
    using S = sessions::TabStatus;
    const std::vector<std::pair<S, bool>> cases = {
        {S::Idle, false}, {S::Done, false}, {S::Failed, false}, {S::Working, true}, {S::Blocked, true}};
    for (const auto& [status, busy] : cases) {
        change_worker([status = status](sessions::TabState& s) { s.status = status; });
        EXPECT_EQ(finish(runtime_, host_->tab_busy(run_of_worker())), busy) << static_cast<int>(status);
    }
    // A session that no open tab has counts as not busy, not as an error.
    WfRun closed = run_of_worker();
    closed.session = "no-such-tab";
    EXPECT_FALSE(finish(runtime_, host_->tab_busy(closed)));
}

TEST_F(WorkflowHostOfTheApp, SendingReturnsBeforeTheTurnEnds) {
    // The agent waits 1500 ms before it answers. A prompt_tab that waited for the turn would miss
    // the 1000 ms bound below.
    ASSERT_NO_FATAL_FAILURE(start_app(
        "on session/prompt\n  sleep 1500\n  update {\"sessionUpdate\":\"agent_message_chunk\",\"content\":"
        "{\"type\":\"text\",\"text\":\"Done.\"}}\n  reply {\"stopReason\":\"end_turn\"}\n"));
    const auto before = std::chrono::steady_clock::now();
    finish(runtime_, host_->prompt_tab(run_of_worker(), "hello"));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1000));
    // Checks for "not Done" rather than Working, since the tab may not have taken up the prompt
    // yet.
    EXPECT_NE(status_of(worker_), sessions::TabStatus::Done);
    ASSERT_TRUE(eventually([&] { return prompts(worker_log_) == std::vector<std::string>{"hello"}; }));
    EXPECT_TRUE(eventually([&] { return status_of(worker_) == sessions::TabStatus::Done; }));
    // A closed tab's text is dropped.
    WfRun closed = run_of_worker();
    closed.session = "no-such-tab";
    // Passes if the call simply returns: there is no tab that could take the text.
    finish(runtime_, host_->prompt_tab(closed, "lost"));
}

// The notes reach the next prompt in front of it, oldest first; an idle
// tab has no turn to stop.
TEST_F(WorkflowHostOfTheApp, StoppingAnIdleTabStillLeavesItsNotes) {
    ASSERT_NO_FATAL_FAILURE(start_app(worker_doing("")));
    finish(runtime_, host_->stop_tab(run_of_worker(), "First note."));
    finish(runtime_, host_->stop_tab(run_of_worker(), "Second note."));
    EXPECT_EQ(status_of(worker_), sessions::TabStatus::Idle);
    const auto note = finish(runtime_, [&]() -> boost::asio::awaitable<std::optional<std::string>> {
        auto held = co_await worker_->state.read();
        co_return held->note;
    }());
    // Notes add up with a blank line between them; the second does not replace the first.
    EXPECT_EQ(note, "First note.\n\nSecond note.");
    ASSERT_NO_FATAL_FAILURE(worker_turn("Go on."));
    // The stored notes and the new text go out as a single prompt, so the agent reads the notes
    // before the request.
    EXPECT_EQ(prompts(worker_log_).back(), "First note.\n\nSecond note.\n\nGo on.");
}

TEST_F(WorkflowHostOfTheApp, TheNoticeSkipsAnUnattendedTabAndReachesAClosedOnesPerson) {
    ASSERT_NO_FATAL_FAILURE(start_app(worker_doing("")));
    // An allow list is what marks the tab as unattended here, so the notice for step 1 is expected
    // nowhere.
    change_worker([](sessions::TabState& s) { s.unattended_allow = std::vector<std::string>{"npm test"}; });
    host_->notify_person(run_of_worker(), "Step 1 needs you");
    WfRun closed = run_of_worker();
    closed.session = "gone-tab";
    // No tab is left to ask for its name, so the notice takes the name stored in the run.
    closed.tab = "agent-7";
    host_->notify_person(closed, "Step 2 needs you");
    ASSERT_TRUE(eventually([&] { return !recording_->shown().empty(); }));
    // The wait above ends at the first notice. This pause gives an unwanted one for the unattended
    // tab time to show up before the exact comparison.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(recording_->shown(), std::vector<std::string>{"agent-7: Step 2 needs you"});
    // The phone hears of the closed tab alone too, under its session id and with the Waiting kind.
    EXPECT_EQ(phone_->pushes(),
              std::vector<std::string>{"gone-tab " + std::to_string(int(phone::AttentionKind::Waiting))});
}

TEST_F(WorkflowHostOfTheApp, TheParentHearsOnlyWhenThereIsOne) {
    ASSERT_NO_FATAL_FAILURE(start_app(worker_doing("")));
    // This run has no parent, so its line must not be queued; the count of one below proves that.
    host_->message_parent(run_of_worker(), "orphan line");
    WfRun child = run_of_worker();
    // The pair is the parent's tab id and its agent name. The message is addressed by the id.
    child.parent = {{"parent-tab", "agent-9"}};
    host_->message_parent(child, "[Trelvin workflow] step done");
    const auto messages = window_->payloads("tab-message");
    ASSERT_EQ(messages.size(), 1u);
    // Compared as text, so the key order counts, as do the explicit null and false.
    EXPECT_EQ(messages[0].dump(),
              R"({"id":"parent-tab","text":"[Trelvin workflow] step done","replace":null,"update":false})");
}

TEST_F(WorkflowHostOfTheApp, ADecisionIsAuditedAsAnApprovedWorkflowLine) {
    ASSERT_NO_FATAL_FAILURE(start_app(worker_doing("")));
    host_->audit_workflow_decision(run_of_worker(), "you", "workflow step skipped: Build · make");
    // Audit lines reach the file after the call that made them, so the test waits up to five
    // seconds before reading.
    ASSERT_TRUE(state_->audit->flush(std::chrono::seconds(5)));
    const std::string text = trelvin::testing::slurp(state_->audit->path());
    ASSERT_FALSE(text.empty());
    // Drops trailing newlines, and the next line keeps what follows the last one left. "a\nb\n"
    // becomes "a\nb" and then "b". A file with a single line has no newline left and is kept
    // whole.
    std::string last = text.substr(0, text.find_last_not_of('\n') + 1);
    last = last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
    const ordered_json line = ordered_json::parse(last);
    EXPECT_EQ(line["origin"], "you");
    EXPECT_EQ(line["connection"], agent_name());
    EXPECT_EQ(line["sql"], "workflow step skipped: Build · make");
    EXPECT_EQ(line["kind"], "workflow");
    EXPECT_EQ(line["decision"], "approved");
    // These keys must be absent, not null: a workflow decision has no row count, error or undo
    // entry.
    for (const char* key : {"rows", "error", "undo_id"}) EXPECT_FALSE(line.contains(key)) << key;
}

// Over its cap the tab refuses the run's prompt: the step fails with the
// cap's text.
TEST_F(WorkflowHostOfTheApp, ACappedTabsRefusalFailsTheStepWithItsText) {
    ASSERT_NO_FATAL_FAILURE(cap_tabs());
    ASSERT_NO_FATAL_FAILURE(start_app(worker_doing("")));
    // Dated today, since the cap counts a day's use. 2000 tokens against a limit of 1000 puts the
    // tab over it before the run sends anything.
    change_worker([](sessions::TabState& s) { s.spend = {sessions::today_local(), 2000, 0.0, false}; });
    start_run(true);
    // The run advances on another strand, so the step is polled; the run is tested first because
    // the lookup can come back empty.
    ASSERT_TRUE(eventually([&] {
        auto run = worker_run();
        return run && run->steps[0].status == StepStatus::Failed;
    }));
    EXPECT_TRUE(worker_run()->steps[0].why.starts_with("Not sent: This tab has used 2000 tokens today"))
        << worker_run()->steps[0].why;
    // The refusal comes before the agent is reached, so its log stays empty.
    EXPECT_TRUE(prompts(worker_log_).empty());
}

// A run that ended while its tab worked holds the tab's after-turn work;
// a refused prompt later releases it.
TEST_F(WorkflowHostOfTheApp, HeldAfterTurnWorkWaitsForAnIdleTab) {
    ASSERT_NO_FATAL_FAILURE(cap_tabs());
    ASSERT_NO_FATAL_FAILURE(start_app(worker_doing("")));
    // An uncommitted edit gives the check something to look at, so its absence below comes from
    // the hold.
    std::ofstream(repo_ / "edited.txt") << "an edit to check\n";
    start_run(false);
    // Set by hand, with no turn running. The run must end while the tab counts as working, since
    // that is what holds the work back.
    change_worker([](sessions::TabState& s) { s.status = sessions::TabStatus::Working; });
    state_->workflows->apply_run_change(
        worker_->id, *host_, [](WfRun& run) { finish_run(run, RunStatus::Stopped, "Stopped by you"); });
    // Long enough for a check that was not held to have shown up.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_TRUE(window_->payloads("check").empty());
    // Both changes are made under one lock, so the tab is not seen idle while still under its cap.
    // An idle tab below the cap would take the prompt and start a real turn.
    change_worker([](sessions::TabState& s) {
        s.status = sessions::TabStatus::Idle;
        s.spend = {sessions::today_local(), 2000, 0.0, false};
    });
    // Refused because of the cap, and this refusal is what releases the held check.
    finish(runtime_, host_->prompt_tab(run_of_worker(), "[Trelvin workflow] one more thing"));
    EXPECT_TRUE(eventually([&] { return !window_->payloads("check").empty(); }));
    // False means that nothing was pending any more: the hold was already cleared, not merely
    // bypassed.
    EXPECT_FALSE(state_->workflows->clear_pending_tab(worker_->id));
    // Released by the refusal: no turn ran.
    EXPECT_TRUE(prompts(worker_log_).empty());
}

// The engine takes the turns of a tab whose run waits for a report: the
// reminder comes as the next prompt, and no check follows those turns.
TEST_F(WorkflowHostOfTheApp, ATurnOwingAReportBringsTheReminderAndNoCheck) {
    // Each turn writes a file but reports nothing on the step. The edit would normally bring a
    // check, and the missing report brings the reminder.
    ASSERT_NO_FATAL_FAILURE(start_app(worker_doing(write_line("a.txt", "edited"))));
    start_run(true);
    // At least two, because the agent answers the reminder without a report as well and further
    // prompts may follow.
    ASSERT_TRUE(eventually([&] { return prompts(worker_log_).size() >= 2; }));
    // A copy, so both checks look at the same list even if more prompts arrive.
    const auto sent = prompts(worker_log_);
    EXPECT_NE(sent[0].find("Current step — 1 of 1, id \"build\""), std::string::npos) << sent[0];
    EXPECT_TRUE(sent[1].starts_with("[Trelvin workflow]")) << sent[1];
    EXPECT_NE(sent[1].find("workflow_step"), std::string::npos) << sent[1];
    // Past the checks' rest after a turn.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_TRUE(window_->payloads("check").empty());
}

TEST_F(WorkflowHostOfTheApp, ClosingTheTabEndsItsRunAndForgetsIt) {
    ASSERT_NO_FATAL_FAILURE(start_app(worker_doing("")));
    // Started without advancing, so the run is still open when the tab closes and no turn
    // interferes.
    const WfRun run = start_run(false);
    finish(runtime_, review::close_tab_quietly(*state_->review, worker_->id));
    EXPECT_FALSE(state_->workflows->active_run_of_tab(worker_->id));
    // Saves are written in the background; reading the file before they are drained could show the
    // run without its end.
    ASSERT_TRUE(state_->run_saves->drain(std::chrono::seconds(5)));
    const auto stored = load_workflow_runs();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].id, run.id);
    EXPECT_EQ(stored[0].status, RunStatus::Stopped);
    EXPECT_EQ(stored[0].why, "tab closed");
    EXPECT_TRUE(stored[0].ended);
}

TEST_F(WorkflowHostOfTheApp, AFreshConversationEndsTheRunAndKeepsIt) {
    ASSERT_NO_FATAL_FAILURE(start_app(worker_doing("")));
    start_run(false);
    // Goes through the tab's own reset rather than a close, yet the run gets the same "tab closed"
    // reason.
    ASSERT_TRUE(finish(runtime_, tabs::new_session(*state_->tabs, worker_->id)));
    // Unlike after a close, the tab still exists and keeps its ended run for display, so the
    // lookup finds it although run_is_live is false.
    const auto kept = worker_run();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->status, RunStatus::Stopped);
    EXPECT_EQ(kept->why, "tab closed");
    EXPECT_FALSE(state_->workflows->run_is_live(worker_->id));
}

// Every run event reaches the tab's window; only a start, an end and a
// failed step leave a line in its conversation.
TEST_F(WorkflowHostOfTheApp, RunEventsLeaveTraceLinesInAnOpenTab) {
    ASSERT_NO_FATAL_FAILURE(start_app(worker_doing("")));
    const WfRun run = run_of_worker();
    host_->record_run_event(run, ordered_json{{"what", "start"}});
    // A finished step reaches the window but must not add a line to the conversation.
    host_->record_run_event(run, ordered_json{{"what", "step"}, {"state", "done"}, {"index", 1}});
    host_->record_run_event(run, ordered_json{{"what", "step"},
                                              {"state", "failed"},
                                              {"index", 1},
                                              {"total", 1},
                                              {"title", "Build"},
                                              {"detail", "exit 2"}});
    WfRun closed = run;
    closed.session = "gone-tab";
    host_->record_run_event(closed, ordered_json{{"what", "start"}});
    // Collects the text blocks of the conversation under its lock. It is called again on each
    // poll, so it starts from an empty list.
    auto lines = [&] {
        return finish(runtime_, [&]() -> boost::asio::awaitable<std::vector<std::string>> {
            std::vector<std::string> out;
            auto held = co_await worker_->conversation.lock();
            for (const auto& message : held->messages)
                for (const auto& block : message.content)
                    if (const auto* text = std::get_if<provider::Text>(&block)) out.push_back(text->text);
            co_return out;
        }());
    };
    // The start line takes the workflow's name from the run, while the failure line is built from
    // the event: index, total, title and detail.
    const std::vector<std::string> expected = {"> Workflow \u201cShip\u201d started",
                                               "> Step 1 of 1 · Build: exit 2"};
    ASSERT_TRUE(eventually([&] { return lines().size() >= 2; }));
    // Time for a surplus line, such as one for the finished step, to arrive before the exact
    // comparison.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(lines(), expected);
    std::vector<ordered_json> events;
    // The same channel carries the tab's other events; those about a run are picked out by their
    // "what" key.
    for (const auto& event : window_->payloads("agent-event"))
        if (event.contains("what")) events.push_back(event);
    // Three for the open tab and one for the closed one, in the order they were recorded.
    ASSERT_EQ(events.size(), 4u);
    // The event was recorded without a session; the host adds the run's own, and does so for a
    // closed tab too.
    EXPECT_EQ(events[1]["session"], worker_->id);
    EXPECT_EQ(events[1]["state"], "done");
    EXPECT_EQ(events[3]["session"], "gone-tab");
}

// The writer still holds a change when the app ends: the end waits for it.
TEST_F(WorkflowHostOfTheApp, QuittingLetsTheLastSavedChangeReachTheDisk) {
    ASSERT_NO_FATAL_FAILURE(start_app(worker_doing("")));
    std::atomic<bool> held{false};
    std::thread files([&] {
        // While this lock is held the run's save cannot reach the disk.
        std::lock_guard lock(workflow_files_lock());
        // Set after the lock is taken, so the main thread does not start the run until the writer
        // is sure to be blocked.
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    });
    while (!held) std::this_thread::yield();
    const WfRun run = start_run(false);
    // Must not return before the blocked save is written. The 400 ms hold makes an end that did
    // not wait show up as a missing run below.
    finish(runtime_, state::end_app(*state_));
    files.join();
    const auto stored = load_workflow_runs();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].id, run.id);
}

}  // namespace
}  // namespace trelvin::app::workflows
