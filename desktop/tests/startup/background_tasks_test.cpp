// What setup starts beside the windows, with recording services in place
// of the subsystems: the forwarders of the UI events, the front-end's own
// events, the relay, the start tasks, the connection-state watcher and the
// repair of the database copies.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app_control/invoke.hpp"
#include "async/runtime.hpp"
#include "db/connection.hpp"
#include "db/copies/records.hpp"
#include "ipc/app_events.hpp"
#include "ipc/app_handle.hpp"
#include "ipc/capabilities.hpp"
#include "ipc/command_table.hpp"
#include "ipc/dispatcher.hpp"
#include "ipc/router.hpp"
#include "sessions/manager.hpp"
#include "startup/setup.hpp"
#include "state/background.hpp"
#include "support/answers.hpp"
#include "support/loop_thread.hpp"
#include "testing/async_run.hpp"
#include "testing/slurp.hpp"
#include "testing/test_home.hpp"

namespace trelvin::desktop {
namespace {

using boost::asio::awaitable;
using json::ordered_json;

// Stands in for the remote clients and keeps what it is handed. The callbacks write under the
// mutex, and the fields are public, so a test that reads the two lists takes the same mutex first.
class RecordingRemote final : public app::state::RemoteClients {
public:
    explicit RecordingRemote(bool relay) : relay_(relay) {}
    void forward_to_remote_clients(const std::string& event, const ordered_json& payload) override {
        std::lock_guard lock(mutex);
        forwarded.emplace_back(event, payload);
    }
    void on_manager_state(const ordered_json& payload) override {
        std::lock_guard lock(mutex);
        manager_states.push_back(payload);
    }
    // Fixed for the object's life by the constructor. The tests expect true to lead to one call of
    // set_relay_on during start, and false to none.
    bool relay_enabled() override { return relay_; }
    void set_relay_on() override { ++relay_switched_on; }

    std::mutex mutex;
    std::vector<std::pair<std::string, ordered_json>> forwarded;
    std::vector<ordered_json> manager_states;
    // Atomic, so the tests compare it without taking the mutex.
    std::atomic<int> relay_switched_on{0};

private:
    bool relay_;
};

// The app control that state_with puts in place when a test passes none of its own. It keeps the
// payloads in order of arrival and drops the second argument.
class RecordingControl final : public app::state::AppControl {
public:
    void on_app_invoke_result(const ordered_json& payload, std::optional<std::string_view>) override {
        std::lock_guard lock(mutex);
        results.push_back(payload);
    }
    awaitable<bool> main_focused() override { co_return false; }
    std::mutex mutex;
    std::vector<ordered_json> results;
};

// A start task that ends at once and counts its runs, so a task started twice would show as 2 and
// not pass for one that ran once.
class CountedTask final : public app::state::StartTask {
public:
    awaitable<void> run() override {
        ++runs;
        co_return;
    }
    std::atomic<int> runs{0};
};

// What the edition's services were asked, in order.
struct EditionLog {
    std::mutex mutex;
    std::vector<std::string> steps;
    void add(std::string step) {
        std::lock_guard lock(mutex);
        steps.push_back(std::move(step));
    }
    // Returns a copy taken under the lock, so a caller can search the steps while services still
    // add to the log.
    std::vector<std::string> read() {
        std::lock_guard lock(mutex);
        return steps;
    }
};

// Writes to the log it shares with RecordingWorkflowRuns. One common log is what makes the order
// between the two services visible; separate lists would lose it.
class RecordingSchedules final : public app::state::Schedules {
public:
    explicit RecordingSchedules(std::shared_ptr<EditionLog> log) : log_(std::move(log)) {}
    void repair_leftover_runs() override { log_->add("repair jobs"); }
    // Logs and returns instead of looping, so each start of the scheduler leaves exactly one
    // entry.
    awaitable<void> scheduler_loop() override {
        log_->add("scheduler");
        co_return;
    }

private:
    std::shared_ptr<EditionLog> log_;
};

class RecordingWorkflowRuns final : public app::state::WorkflowRuns {
public:
    explicit RecordingWorkflowRuns(std::shared_ptr<EditionLog> log) : log_(std::move(log)) {}
    void mark_interrupted_runs() override { log_->add("repair workflow runs"); }

private:
    std::shared_ptr<EditionLog> log_;
};

// Counts a single event by name and ignores the rest, so other events sent to this sink can't
// disturb the flooding test.
class RecordingEvents final : public app::events::EventSink {
public:
    void emit(const std::string& event, const ordered_json&) override {
        if (event == "connection-states") ++connection_states;
    }
    std::atomic<int> connection_states{0};
};

class BackgroundTasks : public trelvin::testing::HomeTest {
protected:
    // The connection-state watchers wait on a process-wide signal: each
    // ends with its state, not with the runtime, and must have let go of the
    // signal before the runtime it resumes on is destroyed.
    // A watcher not subscribed yet when its state is cancelled could still
    // subscribe after the check: wait for every one first.
    void TearDown() override {
        auto& signal = db::connection_state_signal();
        // At least one waiter per state is expected, so every state made by state_with must also
        // be given to start_background_tasks; one that is never started leaves this wait to run
        // out. It is an EXPECT, so the states are still cancelled below when it fails.
        EXPECT_TRUE(trelvin::testing::eventually([&] { return signal.waiters() >= states_.size(); }));
        for (const auto& state : states_) state->shutdown->cancel();
        EXPECT_TRUE(trelvin::testing::eventually([&] { return signal.waiters() == 0; }));
    }

    // Builds a state with recording services and remembers it in states_, which TearDown needs to
    // cancel its watcher. The tests go on to inspect the fixture's shared recorders, not the state
    // itself.
    std::shared_ptr<app::state::AppState> state_with(
        std::shared_ptr<RecordingRemote> remote, std::shared_ptr<app::state::AppControl> control = nullptr) {
        auto s = std::make_shared<app::state::AppServices>();
        s->channels = std::make_shared<app::channels::NullChannelFiles>();
        s->remote = std::move(remote);
        s->app_control = control ? std::move(control) : control_;
        s->schedules = std::make_shared<RecordingSchedules>(edition_);
        s->workflow_runs = std::make_shared<RecordingWorkflowRuns>(edition_);
        // The order of this list fixes the indices the tests use: tasks_[0] is the sign-in
        // watcher, [1] the settings sync, [2] the skill catalogue and [3] the agent updates. Each
        // task is shared by its slot and tasks_, so its count can be read from the test.
        for (auto* slot : {&s->sign_in_watcher, &s->settings_sync, &s->skill_catalog, &s->agent_updates})
            *slot = tasks_.emplace_back(std::make_shared<CountedTask>());
        auto state = std::make_shared<app::state::AppState>();
        state->runtime = &runtime_;
        state->events = events_;
        state->sessions = app::sessions::new_sessions_manager(
            runtime_, std::nullopt, std::make_shared<app::sessions::NullTabNeighbours>());
        state->config = std::make_shared<app::state::ConfigInForce>(std::make_shared<const config::Config>());
        state->services = std::move(s);
        states_.push_back(state);
        return state;
    }

    trelvin::testing::LoopThread loop_;
    // Declared before app_, which is built from the runtime and the loop. Members are destroyed in
    // reverse order, so app_ goes before both of them.
    async::Runtime runtime_{1, 1};
    AppHandle app_{runtime_, loop_.context()};
    std::shared_ptr<RecordingControl> control_ = std::make_shared<RecordingControl>();
    std::shared_ptr<RecordingEvents> events_ = std::make_shared<RecordingEvents>();
    std::vector<std::shared_ptr<CountedTask>> tasks_;
    std::shared_ptr<EditionLog> edition_ = std::make_shared<EditionLog>();
    std::vector<std::shared_ptr<app::state::AppState>> states_;
};

TEST_F(BackgroundTasks, TheNineteenUiEventsReachRemoteClientsWhoeverEmitsThem) {
    auto remote = std::make_shared<RecordingRemote>(false);
    start_background_tasks(app_, state_with(remote));

    std::vector<std::string> sent;
    for (std::string_view name : app::state::kForwardedEvents) sent.emplace_back(name);
    // Each payload carries the name of its own event, so a payload forwarded under the wrong name
    // would fail the comparison below.
    for (const std::string& name : sent) app_.events().emit_all(name, {{"of", name}});
    app_.events().emit_all("quit-ask", 2);  // not one of them
    app_.events().emit_to("main", "app-invoke-result", {{"id", 4}});

    std::lock_guard lock(remote->mutex);
    // Checked without polling, so forwarding has to be done by the time emit_all returns. The
    // exact count also shows that the two extra events above were not forwarded, and the ASSERT
    // guards the indexing in the loop. A change to the length of kForwardedEvents needs this
    // number changed too.
    ASSERT_EQ(remote->forwarded.size(), 19u);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(remote->forwarded[i].first, sent[i]);
        EXPECT_EQ(remote->forwarded[i].second, (ordered_json{{"of", sent[i]}}));
    }
    // The front-end's manager state is both handled and forwarded.
    EXPECT_EQ(remote->manager_states, (std::vector<ordered_json>{{{"of", "manager"}}}));
    std::lock_guard control_lock(control_->mutex);
    EXPECT_EQ(control_->results, (std::vector<ordered_json>{{{"id", 4}}}));
    EXPECT_EQ(remote->relay_switched_on, 0);
}

TEST_F(BackgroundTasks, TheRelaySwitchedOnInItsSettingsIsSwitchedOnAgain) {
    auto remote = std::make_shared<RecordingRemote>(true);
    start_background_tasks(app_, state_with(remote));
    // Read straight after the call, so the relay has to be switched on before
    // start_background_tasks returns.
    EXPECT_EQ(remote->relay_switched_on, 1);
}

TEST_F(BackgroundTasks, StartTasksRunOnceAndTheEditionsOwnOnlyWhenAsked) {
    auto state = state_with(std::make_shared<RecordingRemote>(false));
    start_background_tasks(app_, state);
    // The sign-in watcher, the settings sync and the skill catalogue.
    EXPECT_TRUE(trelvin::testing::eventually(
        [&] { return tasks_[0]->runs == 1 && tasks_[1]->runs == 1 && tasks_[2]->runs == 1; }));
    // Looked at only after the three common tasks have run. The log and the fourth task must still
    // be untouched, as they belong to start_desktop_edition_tasks.
    EXPECT_TRUE(edition_->read().empty());
    EXPECT_EQ(tasks_[3]->runs, 0);

    start_desktop_edition_tasks(app_, state);
    // Three entries are the two repairs and the scheduler, one each. The ASSERT keeps front()
    // below from being called on an empty log.
    ASSERT_TRUE(
        trelvin::testing::eventually([&] { return edition_->read().size() == 3 && tasks_[3]->runs == 1; }));
    const auto steps = edition_->read();
    // The scheduler never sees a run of the previous process still going.
    EXPECT_EQ(steps.front(), "repair jobs");
    EXPECT_NE(std::find(steps.begin(), steps.end(), "scheduler"), steps.end());
    EXPECT_NE(std::find(steps.begin(), steps.end(), "repair workflow runs"), steps.end());
}

// On the blocking pool, so the main thread never waits on the file.
TEST_F(BackgroundTasks, CopiesOfAnEarlierRunAreRepairedOffTheMainThread) {
    // Saved before the start, so the entry looks like a copy that an earlier process left half
    // made.
    db::CopyEntry making;
    making.id = "c1";
    making.state = db::CopyState::Making;
    db::save_copies(db::copies_file(), making);
    start_background_tasks(app_, state_with(std::make_shared<RecordingRemote>(false)));
    EXPECT_TRUE(trelvin::testing::eventually([] {
        const auto copies = db::load_copies(db::copies_file());
        // The size is checked as well: the entry has to be marked in place, neither removed nor
        // added a second time.
        return copies.size() == 1 && copies[0].state == db::CopyState::Failed;
    }));
}

TEST_F(BackgroundTasks, ConnectionStateChangesAreAnnouncedWithoutFlooding) {
    start_background_tasks(app_, state_with(std::make_shared<RecordingRemote>(false)));
    auto& signal = db::connection_state_signal();
    int raised = 0;
    // Announced once the watcher has subscribed.
    ASSERT_TRUE(trelvin::testing::eventually([&] {
        signal.raise();
        ++raised;
        return events_->connection_states > 0;
    }));
    const int before = events_->connection_states;
    for (int i = 0; i < 3; ++i, ++raised) signal.raise();
    ASSERT_TRUE(trelvin::testing::eventually([&] { return events_->connection_states > before; }));
    // Never more announcements than changes.
    EXPECT_LE(events_->connection_states, raised);
}

// The main window on the real bus: requests go to the page labelled "main";
// the test's pages answer through the event plugin, as the page's emit does.
class BusMainWindow final : public app::app_control::MainWindowPort {
public:
    explicit BusMainWindow(AppHandle app) : app_(std::move(app)) {}
    // Reports success whether or not a page answers, so a request ends only through an accepted
    // answer or its time limit.
    std::expected<void, std::string> emit_to_main(std::string event, ordered_json payload) override {
        app_.emit_to("main", std::move(event), std::move(payload));
        return {};
    }
    awaitable<bool> main_exists() override { co_return true; }
    awaitable<bool> main_focused() override { co_return true; }

private:
    AppHandle app_;
};

TEST_F(BackgroundTasks, OnlyTheMainPagesAnswerReachesTheWaitingRequest) {
    // Shared with the service handed to the state, so answers arriving on the bus settle the same
    // requests whose pending count the test reads.
    auto requests = std::make_shared<app::app_control::WindowRequests>(std::make_shared<BusMainWindow>(app_));
    start_background_tasks(app_, state_with(std::make_shared<RecordingRemote>(false),
                                            std::make_shared<app::app_control::AppControlService>(requests)));
    const PermissionAuthority permissions = build_permission_authority();
    trelvin::testing::Answers answers;
    CommandHandler handler = [this](Invocation& call) {
        return dispatch_command(command_table(), app_, call);
    };
    // Sends an answer the way a page does, through the router under that page's label, and returns
    // once the call itself has been answered. The checks that follow therefore see its effect. A
    // failed ASSERT in here leaves only the lambda, not the test.
    auto page_emits = [&](std::string page, ordered_json answer) {
        Invocation call;
        call.command = "plugin:event|emit";
        call.body.bytes = ordered_json{{"event", "app-invoke-result"}, {"payload", std::move(answer)}}.dump();
        call.window = call.webview = std::move(page);
        call.responder = answers.responder();
        const std::size_t before = answers.count();
        route_ipc_call(permissions, app_, handler, std::move(call));
        ASSERT_TRUE(answers.wait_for(before + 1));
    };

    // Runs on the runtime while the test thread plays the pages. The limit of 20 seconds is long
    // enough not to end the request during the wrong answers.
    auto stop = boost::asio::co_spawn(
        runtime_.executor(), requests->app_invoke("stop_turn", {{"session", "t1"}}, std::chrono::seconds(20)),
        boost::asio::use_future);
    // The request must be registered before any answer is sent, or an answer could arrive with
    // nothing waiting for it.
    ASSERT_TRUE(trelvin::testing::eventually([&] { return requests->pending() == 1; }));
    page_emits("office", {{"id", 1}, {"ok", true}, {"result", "from the office"}});
    page_emits("main", {{"id", "1"}, {"ok", true}, {"result", "id as text"}});
    app_.events().emit_all("app-invoke-result", {{"id", 1}, {"ok", true}, {"result", "from C++"}});
    // Still waiting after three answers that must not count: the right id from another page, the
    // id as text from the main page, and the right id emitted from C++ instead of by a page.
    EXPECT_EQ(requests->pending(), 1u);
    page_emits("main", {{"id", 1}, {"ok", true}, {"result", {{"stopped", true}}}});
    // The caller gets the content of "result" alone, without the id and the ok flag around it.
    EXPECT_EQ(stop.get(), app::app_control::InvokeResult(ordered_json{{"stopped", true}}));

    // Answered by the office alone, a request runs into its limit.
    auto ignored = boost::asio::co_spawn(
        runtime_.executor(),
        requests->app_invoke("see_app", {{"session", nullptr}}, std::chrono::milliseconds(300)),
        boost::asio::use_future);
    ASSERT_TRUE(trelvin::testing::eventually([&] { return requests->pending() == 1; }));
    // The second request carries id 2, so the answer fits in everything but the page it comes
    // from.
    page_emits("office", {{"id", 2}, {"ok", true}, {"result", "from the office"}});
    // The limit of 300 milliseconds appears as 0 because the message gives whole seconds.
    EXPECT_EQ(ignored.get(), app::app_control::InvokeResult(
                                 std::unexpected(std::string("`see_app` did not answer within 0 seconds"))));
    // A request that runs out of time is also removed from the pending ones.
    EXPECT_EQ(requests->pending(), 0u);
}

}  // namespace
}  // namespace trelvin::desktop
