// The engine's record of the runs in the tabs, on a real io_context run by
// several threads, reached through the recording host: the one path of
// every change (save, effects, end), the start and its refusals, the
// queries, the cancels of a run's checks, and many tabs changing at once.
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "async/runtime.hpp"
#include "support/recording_workflow_host.hpp"
#include "testing/async_run.hpp"
#include "util/clock.hpp"
#include "workflows/engine.hpp"
#include "workflows/transitions.hpp"

namespace trelvin::app::workflows {
namespace {

using trelvin::testing::RecordingWorkflowHost;
using StoredRun = workflows::Run;

// Workflows built here are started in named tabs of a WorkflowEngine, and a recording host notes
// the calls the engine makes to it. Tests then change a run through apply_run_change(), which
// hands the run to a callable, saves it, carries out the effects left in its outbox and reports
// the end when the change ended it. They compare the host's calls with the copy returned and with
// what the engine's queries say. An ended run stays in its tab until a new start replaces it or it
// is dropped. The later tests use threads and coroutines to show which operations wait for each
// other and which do not.
Workflow flow(std::string name = "Flow", std::size_t steps = 2) {
    Workflow wf{};
    wf.id = "flow";
    wf.name = std::move(name);
    wf.icon = "flow";
    // The test of refused starts turns this off and gives a step a check, and that start then asks
    // for trust.
    wf.trusted = true;
    // Ids and titles count from 0: "s0" with "Step 0", then "s1". With `steps` at 0 the list stays
    // empty, which makes a workflow the engine refuses to start.
    for (std::size_t i = 0; i < steps; ++i) {
        Step s{};
        s.id = "s" + std::to_string(i);
        s.title = "Step " + std::to_string(i);
        s.icon = "box";
        s.instructions = "Do it.";
        wf.steps.push_back(std::move(s));
    }
    return wf;
}

// Each test gets its own runtime, host and engine. Members are destroyed in reverse order, the
// engine first and the runtime last, so a test has to wait for its spawned coroutines before it
// returns.
class EngineTest : public ::testing::Test {
public:
    // Hands back refusals as they are and leaves the host's calls in place. "Ada" comes back as
    // the run's `tab` and in the text of a refusal.
    StartResult start(const std::string& tab, const Workflow& wf = flow()) {
        return engine_.start_workflow_run(host_, tab, "Ada", "/space", "main", "go", wf, std::nullopt, false);
    }
    // For tests that need a run as their starting point: the calls made by the start are cleared,
    // so later checks see only what the test itself did.
    StoredRun started(const std::string& tab, const Workflow& wf = flow()) {
        auto run = start(tab, wf);
        EXPECT_TRUE(run.has_value());
        host_.clear();
        // A failed start has already been reported above; an empty run is returned because reading
        // the value of a refused result would be undefined.
        return run ? *run : StoredRun{};
    }
    // Ends the run by the same path as any other change, which also leaves the tab pending until
    // clear_pending_tab() or a new start. The calls this causes are cleared as well.
    void end(const std::string& tab) {
        ASSERT_TRUE(engine_.apply_run_change(
            tab, host_, [](StoredRun& run) { finish_run(run, RunStatus::Stopped, "x"); }));
        host_.clear();
    }

    async::Runtime runtime_{4, 1, 1};
    RecordingWorkflowHost host_;
    WorkflowEngine engine_;
};

// Posts the rest of the coroutine to the back of its executor's queue. The loops below have no
// other point where they suspend, so without this each would keep its thread until it was done.
boost::asio::awaitable<void> yield() {
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
}

// Turns all three outcomes of a start into text, so one comparison checks the refusal and a
// failure shows what came instead.
std::string blocked_text(const StartResult& result) {
    if (result) return "started " + result->id;
    const auto* blocked = std::get_if<StartBlocked>(&result.error());
    return blocked ? blocked->text : "needs trust";
}

// The rows share the one run in "t1" and build on each other: the third ends it and the fourth
// changes it afterwards, so their order matters.
TEST_F(EngineTest, EveryChangeIsSavedThenItsEffectsInOrderThenTheEndOnce) {
    started("t1");
    struct Row {
        std::string name;
        std::function<void(StoredRun&)> change;
        std::vector<std::string> ops;
        // What clear_pending_tab() must give after the row. Asking also clears the mark, so the
        // false in the fourth row shows that changing an ended run does not mark the tab again.
        bool pending;
    };
    const std::vector<Row> rows = {
        {"no effects", [](StoredRun& run) { run.note = "a"; }, {"save_run"}, false},
        {"effects in their order",
         [](StoredRun& run) {
             run.note = "b";
             run.outbox.emplace_back(RunNotice{"n1"});
             run.outbox.emplace_back(RunEvent{{{"what", "line"}}});
             run.outbox.emplace_back(RunParentLine{"p1"});
             run.outbox.emplace_back(RunNotice{"n2"});
         },
         {"save_run", "notify_person n1", "record_run_event {\"what\":\"line\"}", "message_parent p1",
          "notify_person n2"},
         false},
        {"the change that ends the run",
         [](StoredRun& run) {
             run.note = "c";
             run.status = RunStatus::Done;
             run.ended = 5;
             run.outbox.emplace_back(RunNotice{"over"});
         },
         {"save_run", "notify_person over", "run_finished"},
         true},
        {"a later change of the ended run",
         [](StoredRun& run) {
             run.note = "d";
             run.outbox.emplace_back(RunNotice{"late"});
         },
         {"save_run", "notify_person late"},
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        host_.clear();
        auto changed = engine_.apply_run_change("t1", host_, row.change);
        ASSERT_TRUE(changed);
        std::vector<std::string> ops;
        for (const auto& call : host_.calls()) {
            // Joins the call's name with its first argument only, which is enough to tell "n1"
            // from "n2" and so to prove the order of the effects.
            ops.push_back(call.args.empty() ? call.op : call.op + " " + call.args[0]);
            // Each call sees the changed run with its outbox taken.
            EXPECT_EQ(call.run, changed->run) << call.op;
        }
        EXPECT_EQ(ops, row.ops);
        EXPECT_TRUE(changed->run.outbox.empty());
        EXPECT_EQ(engine_.clear_pending_tab("t1"), row.pending);
        // The stored run and the copy handed back must agree, with the outbox empty in both.
        EXPECT_EQ(engine_.active_run_of_tab("t1"), changed->run);
    }
}

TEST_F(EngineTest, AChangeGivesItsResultAndNothingHappensForATabWithoutARun) {
    started("t1");
    auto changed =
        engine_.apply_run_change("t1", host_, [](StoredRun& run) { return run.steps.size() * 10; });
    ASSERT_TRUE(changed);
    // The callable's own return value is passed through: 2 steps times 10.
    EXPECT_EQ(changed->result, 20u);

    // The change above was saved, and that call has to go before the host can be expected to have
    // none.
    host_.clear();
    bool applied = false;
    // Without a run the callable must not be called at all, which the flag shows.
    EXPECT_FALSE(engine_.apply_run_change("t2", host_, [&](StoredRun&) { applied = true; }));
    EXPECT_FALSE(applied);
    EXPECT_TRUE(host_.calls().empty());
}

// Uses start() and not started(), because the calls made by the start are what is checked. The
// save has to come before the event.
TEST_F(EngineTest, StartSavesAnnouncesAndRecordsTheStartOnly) {
    auto run = start("t1");
    ASSERT_TRUE(run) << blocked_text(run);
    EXPECT_EQ(run->session, "t1");
    EXPECT_EQ(run->tab, "Ada");
    EXPECT_EQ(run->status, RunStatus::Running);
    EXPECT_EQ(run->current, 0u);
    EXPECT_EQ(run->steps.size(), 2u);
    EXPECT_FALSE(run->intro_sent);
    EXPECT_EQ(host_.ops(), (std::vector<std::string>{"save_run", "record_run_event"}));
    EXPECT_EQ(engine_.active_run_of_tab("t1"), run);
    EXPECT_TRUE(engine_.run_is_live("t1"));
}

TEST_F(EngineTest, AStartBesideALiveRunIsRefusedAndAnEndedOneIsReplaced) {
    const StoredRun first = started("t1");
    auto refused = start("t1", flow("Other"));
    // The text names the workflow that is running, "Flow", and not "Other", which was asked for.
    EXPECT_EQ(blocked_text(refused), "Ada is already running \"Flow\". Stop it first.");
    EXPECT_TRUE(host_.calls().empty());
    EXPECT_EQ(engine_.active_run_of_tab("t1"), first);

    end("t1");
    auto second = start("t1", flow("Other"));
    ASSERT_TRUE(second) << blocked_text(second);
    EXPECT_NE(second->id, first.id);
    // One entry, not two: the new run took the place of the ended one, whose id no longer leads to
    // a tab.
    EXPECT_EQ(engine_.list_active_runs(), std::vector<StoredRun>{*second});
    EXPECT_FALSE(engine_.tab_of_run(first.id));
    // The new run took the tab back from the pending ones.
    EXPECT_FALSE(engine_.clear_pending_tab("t1"));
}

// The numbers given out run 0, 1, 2 (used up by the refused start in "t1"), 3, 4 and 5. The
// expected ids need the counter to be at 0 when the test begins.
TEST_F(EngineTest, RunIdsAreTheClockPlusTheCounterAndAStartRefusedBesideALiveRunUsesOneUp) {
    util::TestClock clock(1'700'000'000'000);
    util::ScopedClockOverride use(clock);
    EXPECT_EQ(start("t1")->id, "wr_1700000000000");
    EXPECT_EQ(start("t2")->id, "wr_1700000000001");
    EXPECT_FALSE(start("t1"));
    EXPECT_EQ(start("t3")->id, "wr_1700000000003");
    // The start check comes before the id.
    EXPECT_FALSE(start("t4", flow("Empty", 0)));
    EXPECT_EQ(start("t5")->id, "wr_1700000000004");
    clock.set_wall_ms(-5000);
    // A clock before 1970 counts as 0, so the id is 0 plus the counter's 5 and holds no minus
    // sign.
    EXPECT_EQ(start("t6")->id, "wr_5");
}

// Each refusal is tried in a tab with an ended run and in one that never had a run. Neither the
// stored runs nor the pending marks may move.
TEST_F(EngineTest, AStartTheStartCheckRefusesChangesNothing) {
    started("busy-before");
    end("busy-before");  // ended and pending
    Workflow placeholders = flow();
    placeholders.steps[0].title = "{{fill: what}}";
    Workflow untrusted = flow();
    untrusted.trusted = false;
    untrusted.steps[1].check = "make test";
    Workflow empty = flow("Empty", 0);

    const std::vector<StoredRun> before = engine_.list_active_runs();
    for (const std::string tab : {"busy-before", "fresh"}) {
        SCOPED_TRACE(tab);
        EXPECT_EQ(blocked_text(start(tab, placeholders)),
                  "Fill in the placeholders first (Edit): step 1 title: {{fill: what}}");
        EXPECT_EQ(blocked_text(start(tab, empty)), "This workflow has no steps.");
        auto trust = start(tab, untrusted);
        ASSERT_FALSE(trust);
        const auto* needs = std::get_if<StartNeedsTrust>(&trust.error());
        ASSERT_NE(needs, nullptr);
        EXPECT_EQ(needs->fingerprint, workflow_commands_fingerprint(untrusted));
        // The review lists the one step that has a check; "s0" has none and is left out.
        EXPECT_EQ(needs->review, (std::vector<ReviewEntry>{{"s1", "make test"}}));
        EXPECT_EQ(engine_.list_active_runs(), before);
        EXPECT_TRUE(host_.calls().empty());
    }
    // The mark set by end() outlived three refused starts, whereas a start that succeeds would
    // have removed it.
    EXPECT_TRUE(engine_.clear_pending_tab("busy-before"));
    EXPECT_FALSE(engine_.clear_pending_tab("fresh"));

    // The fingerprint the person approved lets it start.
    auto approved = engine_.start_workflow_run(host_, "fresh", "Ada", "/space", "main", "", untrusted,
                                               workflow_commands_fingerprint(untrusted), false);
    EXPECT_TRUE(approved) << blocked_text(approved);
}

// The check for a live run and the storing of the new one have to be a single step. If another
// start could slip in between, two of them would both find the tab free.
TEST_F(EngineTest, SixteenStartsAtOnceInOneTabGiveOneRun) {
    std::mutex mutex;
    std::vector<StartResult> results;
    // A coroutine's lambda is gone once spawned: what it uses comes as arguments.
    auto one_start = [](EngineTest* test, std::mutex* mutex,
                        std::vector<StartResult>* results) -> boost::asio::awaitable<void> {
        auto result = test->start("t1");
        std::lock_guard lock(*mutex);
        results->push_back(std::move(result));
        co_return;
    };
    for (int i = 0; i < 16; ++i) runtime_.spawn(one_start(this, &mutex, &results));
    // Also keeps `mutex` and `results` alive long enough, since the coroutines hold pointers to
    // these locals.
    ASSERT_TRUE(trelvin::testing::eventually([&] {
        std::lock_guard lock(mutex);
        return results.size() == 16;
    }));
    std::size_t ok = 0;
    for (const auto& result : results) {
        if (result) {
            ++ok;
            EXPECT_EQ(engine_.active_run_of_tab("t1"), *result);
        } else {
            EXPECT_EQ(blocked_text(result), "Ada is already running \"Flow\". Stop it first.");
        }
    }
    EXPECT_EQ(ok, 1u);
    EXPECT_EQ(engine_.list_active_runs().size(), 1u);
    // The fifteen refused starts must not have saved anything.
    EXPECT_EQ(host_.count("save_run"), 1u);
}

// Separates three questions: a run is live until it ends, it counts as active while it is live or
// has queued text, and its id finds the tab for as long as the run is stored.
TEST_F(EngineTest, QueriesOnLiveEndedAndQueuedRuns) {
    EXPECT_TRUE(engine_.list_active_runs().empty());
    EXPECT_FALSE(engine_.active_run_of_tab("t1"));
    EXPECT_FALSE(engine_.has_active_run("t1"));
    EXPECT_FALSE(engine_.run_is_live("t1"));
    EXPECT_FALSE(engine_.tab_of_run("wr_1"));
    EXPECT_FALSE(engine_.clear_pending_tab("t1"));

    const StoredRun run = started("t1");
    EXPECT_TRUE(engine_.has_active_run("t1"));
    EXPECT_EQ(engine_.tab_of_run(run.id), "t1");

    end("t1");
    EXPECT_FALSE(engine_.has_active_run("t1"));
    EXPECT_FALSE(engine_.run_is_live("t1"));
    EXPECT_EQ(engine_.tab_of_run(run.id), "t1");

    // The run stays ended. The queued text alone makes it active again, and removing the text
    // below undoes that.
    engine_.apply_run_change("t1", host_, [](StoredRun& r) { r.queued_text = "later"; });
    EXPECT_TRUE(engine_.has_active_run("t1"));
    EXPECT_FALSE(engine_.run_is_live("t1"));
    EXPECT_EQ(engine_.active_run_of_tab("t1")->queued_text, "later");
    engine_.apply_run_change("t1", host_, [](StoredRun& r) { r.queued_text.reset(); });
    EXPECT_FALSE(engine_.has_active_run("t1"));

    engine_.drop_active_run("t1");
    EXPECT_FALSE(engine_.active_run_of_tab("t1"));
    EXPECT_FALSE(engine_.tab_of_run(run.id));
    // Dropping a tab that holds no run does nothing.
    engine_.drop_active_run("t1");
}

TEST_F(EngineTest, TheParentIsSetWithoutASaveAndSavedWithTheNextChange) {
    // Setting a parent must not create a run in an empty tab.
    engine_.set_run_parent("t1", std::pair<std::string, std::string>{"t0", "Boss"});
    EXPECT_FALSE(engine_.active_run_of_tab("t1"));

    started("t1");
    engine_.set_run_parent("t1", std::pair<std::string, std::string>{"t0", "Boss"});
    EXPECT_TRUE(host_.calls().empty());
    // A change that alters nothing is still saved, and this is how the parent set before it
    // reaches the host.
    engine_.apply_run_change("t1", host_, [](StoredRun&) {});
    ASSERT_EQ(host_.calls().size(), 1u);
    EXPECT_EQ(host_.calls()[0].run.parent, (std::pair<std::string, std::string>{"t0", "Boss"}));
    engine_.set_run_parent("t1", std::nullopt);
    EXPECT_FALSE(engine_.active_run_of_tab("t1")->parent);
}

// Tokens are found by the run's id followed by a colon. "wr_1:" therefore matches neither
// "wr_10:0:1:0" nor the bare "wr_1".
TEST_F(EngineTest, CancellingARunsChecksFiresItsTokensOnlyEvenBeforeTheyAreAwaited) {
    auto a = engine_.put_check_cancel("wr_1:0:1:0");
    auto b = engine_.put_check_cancel("wr_1:3:2:1");
    auto other = engine_.put_check_cancel("wr_10:0:1:0");
    auto bare = engine_.put_check_cancel("wr_1");
    engine_.cancel_run_checks("wr_1");
    EXPECT_TRUE(a->is_cancelled());
    EXPECT_TRUE(b->is_cancelled());
    EXPECT_FALSE(other->is_cancelled());
    EXPECT_FALSE(bare->is_cancelled());

    // Removed: a fresh token under the same key is not touched again.
    auto again = engine_.put_check_cancel("wr_1:0:1:0");
    engine_.remove_check_cancel("wr_1:0:1:0");
    engine_.cancel_run_checks("wr_1");
    EXPECT_FALSE(again->is_cancelled());
    // The token of the other run was still registered after both cancels of "wr_1".
    engine_.cancel_run_checks("wr_10");
    EXPECT_TRUE(other->is_cancelled());

    // A check raced against a cancel fired before the race began is
    // dropped, and the host's operation is abandoned.
    using namespace boost::asio::experimental::awaitable_operators;
    // While held, the check cannot finish, so only the cancel can win the race below.
    host_.hold("run_step_check");
    const StoredRun run = started("t1");
    // The lambda may capture by reference here: finish() returns only with the coroutine's result,
    // and the lambda lives until that whole expression ends.
    auto outcome = trelvin::testing::finish(runtime_, [&]() -> boost::asio::awaitable<std::size_t> {
        // The result is a variant whose index tells which side finished first: 0 for the check, 1
        // for the cancel. `a` was already cancelled above, so its side is ready at once and the
        // check is given up.
        auto raced = co_await (host_.run_step_check(run, "make test", 60) || a->cancelled());
        co_return raced.index();
    }());
    EXPECT_EQ(outcome, 1u);
    EXPECT_EQ(host_.count("run_step_check"), 1u);
    EXPECT_EQ(host_.abandoned("run_step_check"), 1u);
    host_.release("run_step_check");
}

// Putting a second waiter destroys the first sender, so its receiver wakes with nothing and does
// not wait for ever.
TEST_F(EngineTest, AReplacedStepWaiterClosesAndATakenOneDelivers) {
    auto [old_tx, old_rx] = async::oneshot<std::string>();
    auto [tx, rx] = async::oneshot<std::string>();
    engine_.put_step_waiter("t1", std::move(old_tx));
    engine_.put_step_waiter("t1", std::move(tx));
    EXPECT_EQ(trelvin::testing::finish(runtime_, old_rx.recv()), std::nullopt);
    auto taken = engine_.take_step_waiter("t1");
    ASSERT_TRUE(taken);
    // Taking also removes the waiter, so one waiter cannot be answered twice.
    EXPECT_FALSE(engine_.take_step_waiter("t1"));
    EXPECT_TRUE(taken->send("next"));
    EXPECT_EQ(trelvin::testing::finish(runtime_, rx.recv()), "next");
    EXPECT_EQ(engine_.report_wait(), std::chrono::seconds(45));
}

// 50 tabs changing 1000 times each while other tasks query every tab:
// every run's saves arrive in the order of its changes.
// A change held open in one tab: the other tab is read and changed
// meanwhile, and dropping the held tab waits until its change is saved.
TEST_F(EngineTest, AChangeHoldsOnlyItsOwnRunAndADropWaitsForIt) {
    const StoredRun held = started("a");
    started("b");
    std::promise<void> inside;
    std::promise<void> release;
    std::atomic<bool> drop_returned{false};
    std::atomic<bool> dropped_before_save{false};
    // Looks at each save of "a" and records whether the drop had already returned, which would
    // mean it had not waited.
    host_.on_save([&](const StoredRun& run) {
        if (run.session == "a" && drop_returned) dropped_before_save = true;
    });
    std::thread changer([&] {
        engine_.apply_run_change("a", host_, [&](StoredRun& run) {
            run.note = "held";
            inside.set_value();
            // Keeps the change open. The time limit stops the thread from hanging if the release
            // never comes.
            release.get_future().wait_for(std::chrono::seconds(30));
        });
    });
    ASSERT_EQ(inside.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

    // Finding a tab by run id must not wait for the open change, or this line would stall until
    // the time limit.
    EXPECT_EQ(engine_.tab_of_run(held.id), "a");
    EXPECT_TRUE(engine_.run_is_live("b"));
    engine_.set_run_parent("b", std::pair<std::string, std::string>{"p", "Pat"});
    auto changed = engine_.apply_run_change("b", host_, [](StoredRun& run) { run.note = "b moved"; });
    ASSERT_TRUE(changed);
    // The parent was set without a save and is carried by the next change of "b".
    EXPECT_EQ(changed->run.parent->second, "Pat");
    EXPECT_EQ(engine_.active_run_of_tab("b")->note, "b moved");

    // Needs a thread of its own, since the drop blocks until the change of "a" is saved and this
    // thread is the one that releases it.
    std::thread dropper([&] {
        engine_.drop_active_run("a");
        drop_returned = true;
    });
    // Gone from the map at once, while its change is still open.
    EXPECT_TRUE(trelvin::testing::eventually([&] { return !engine_.tab_of_run(held.id); }));
    // Only now can the change finish, be saved, and let the drop return.
    release.set_value();
    changer.join();
    dropper.join();

    EXPECT_FALSE(dropped_before_save);
    EXPECT_FALSE(engine_.apply_run_change("a", host_, [](StoredRun& run) { run.note = "late"; }));
    std::size_t saves_of_a = 0;
    for (const auto& call : host_.calls())
        if (call.op == "save_run" && call.run.session == "a") ++saves_of_a;
    // This is the save of the held change. The start's save was cleared by started(), and the late
    // change found no run.
    EXPECT_EQ(saves_of_a, 1u);
}

// Each change writes its own number into the note, 1 to 1000, so the host can tell from a save
// alone whether one was lost, repeated or overtaken.
TEST_F(EngineTest, ManyTabsChangingAtOnceSaveEachRunInChangeOrder) {
    static constexpr int kTabs = 50;
    static constexpr int kChanges = 1000;
    static constexpr int kQueriers = 6;
    // Single calls are not kept, but count() still works and is used at the end.
    host_.keep_calls(false);
    for (int t = 0; t < kTabs; ++t) started("t" + std::to_string(t));

    std::mutex order_mutex;
    std::map<std::string, int> last_saved;
    std::atomic<int> out_of_order{0};
    // Set after the starts, so the first save it sees for a tab should be change 1.
    host_.on_save([&](const StoredRun& run) {
        const int n = run.note.empty() || run.note == "go" ? 0 : std::stoi(run.note);
        // Saves of different tabs come from several threads at once and share this map.
        std::lock_guard lock(order_mutex);
        // A new entry begins at 0, so the first save must carry 1; after 7 only 8 is in order.
        int& last = last_saved[run.session];
        if (n != last + 1) ++out_of_order;
        last = n;
    });

    std::atomic<int> done{0};
    std::atomic<bool> changing{true};
    // Captures nothing: the arguments are copied into the coroutine, which outlives the call that
    // made it.
    auto changes = [](WorkflowEngine* engine, RecordingWorkflowHost* host, std::string tab,
                      std::atomic<int>* done) -> boost::asio::awaitable<void> {
        for (int i = 1; i <= kChanges; ++i) {
            engine->apply_run_change(tab, *host, [i](StoredRun& run) {
                run.note = std::to_string(i);
                // Gives 10 notices per tab, so 500 in all, next to 50,000 saves.
                if (i % 100 == 0) run.outbox.emplace_back(RunNotice{"n"});
            });
            if (i % 50 == 0) co_await yield();
        }
        ++*done;
    };
    for (int t = 0; t < kTabs; ++t) runtime_.spawn(changes(&engine_, &host_, "t" + std::to_string(t), &done));

    std::atomic<int> queries_done{0};
    std::atomic<long> seen{0};
    auto queries = [](WorkflowEngine* engine, int q, std::atomic<bool>* changing, std::atomic<long>* seen,
                      std::atomic<int>* queries_done) -> boost::asio::awaitable<void> {
        for (int i = 0; *changing; ++i) {
            // 7 and 50 have no common factor, so each querier comes round to all 50 tabs, and `q`
            // makes each begin at a different one.
            const std::string tab = "t" + std::to_string((i * 7 + q) % kTabs);
            // The sum in `seen` is not checked. The queries are there to run against the changes,
            // not for their answers.
            if (auto run = engine->active_run_of_tab(tab)) *seen += static_cast<long>(run->note.size());
            *seen += engine->has_active_run(tab) + engine->run_is_live(tab);
            if (engine->tab_of_run("wr_none")) ++*seen;
            if (i % 64 == 0) *seen += static_cast<long>(engine->list_active_runs().size());
            if (i % 16 == 0) co_await yield();
        }
        ++*queries_done;
    };
    for (int q = 0; q < kQueriers; ++q) runtime_.spawn(queries(&engine_, q, &changing, &seen, &queries_done));
    ASSERT_TRUE(trelvin::testing::eventually([&] { return done == kTabs; }));
    changing = false;
    // The queriers hold pointers to locals of this test, so it must see them all finish before it
    // returns.
    ASSERT_TRUE(trelvin::testing::eventually([&] { return queries_done == kQueriers; }));

    EXPECT_EQ(out_of_order, 0);
    // Exactly one save per change, with none from the starts, because started() cleared those.
    EXPECT_EQ(host_.count("save_run"), static_cast<std::size_t>(kTabs * kChanges));
    EXPECT_EQ(host_.count("notify_person"), static_cast<std::size_t>(kTabs * kChanges / 100));
    std::lock_guard lock(order_mutex);
    // With no save out of order and the last one at 1000, each tab's changes were all saved in
    // turn.
    for (int t = 0; t < kTabs; ++t) EXPECT_EQ(last_saved["t" + std::to_string(t)], kChanges);
}

}  // namespace
}  // namespace trelvin::app::workflows
