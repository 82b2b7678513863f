// Saving and announcing runs: the one ordered writer against a real
// workflow-runs.json in a temporary HOME, the event's cut, the trace lines
// and the first-run mark.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "paths/paths.hpp"
#include "support/sessions_fixture.hpp"
#include "testing/slurp.hpp"
#include "testing/test_home.hpp"
#include "workflows/host/saving.hpp"
#include "workflows/runs.hpp"
#include "workflows/trust.hpp"

namespace trelvin::app::workflows {
namespace {

namespace fs = std::filesystem;
using StoredRun = workflows::Run;
using trelvin::testing::RecordingEvents;

// The smallest run the tests need: the workflow's id and name are the same text, and there is one
// empty step so that steps[0] can be filled in.
StoredRun run_of(const std::string& id, const std::string& workflow) {
    StoredRun run;
    run.id = id;
    run.workflow.id = workflow;
    run.workflow.name = workflow;
    run.tab = "agent-1";
    run.session = "tab-1";
    run.steps.emplace_back();
    return run;
}

// A failed check whose output is the only part that varies.
review::CheckRun check_of(std::string output) {
    review::CheckRun check;
    check.summary = "make failed (exit 2)";
    check.output = std::move(output);
    return check;
}

// The members are destroyed in reverse order, so saves_ lets go of its writer before the pool
// whose executor it was given goes away.
class RunSaving : public trelvin::testing::HomeTest {
protected:
    void SetUp() override { fs::create_directories(paths::config_dir()); }
    void TearDown() override {
        // Draining comes first so that pending writes end while the pool and the temporary HOME
        // still exist; then the pool's threads are joined.
        ASSERT_TRUE(saves_->drain(std::chrono::seconds(5)));
        pool_.join();
    }
    // Payloads of the run events alone, in the order sent. Call it after settle(), or events still
    // on their way are missing.
    std::vector<json::ordered_json> announced() const {
        std::vector<json::ordered_json> out;
        for (const auto& sent : events_->sent())
            if (sent.event == kRunEvent) out.push_back(sent.payload);
        return out;
    }
    // Waits until the saves handed over so far are through. A failed ASSERT here leaves only this
    // helper; the calling test goes on.
    void settle() { ASSERT_TRUE(saves_->drain(std::chrono::seconds(5))); }

    boost::asio::thread_pool pool_{2};
    std::shared_ptr<RecordingEvents> events_ = std::make_shared<RecordingEvents>();
    std::shared_ptr<RunSaves> saves_ = std::make_shared<RunSaves>(pool_.get_executor(), events_);
};

TEST_F(RunSaving, TheFiftyFirstRunDropsOnlyItsWorkflowsOldest) {
    // Saved before the others and therefore the oldest of all: a limit counted over all workflows
    // together would drop this one.
    saves_->save(run_of("other", "lint"));
    // The limit is 50 for each workflow, so wr_51 pushes out wr_1.
    for (int i = 1; i <= 51; ++i) saves_->save(run_of("wr_" + std::to_string(i), "ship"));
    // Saved again: keeps its place.
    saves_->save(run_of("wr_30", "ship"));
    settle();
    const auto runs = load_workflow_runs();
    // Fifty runs of "ship" and one of "lint". Newest come first, so wr_N sits at index 51 - N:
    // wr_30 at 21, wr_2 at 49, and "other" last at 50.
    ASSERT_EQ(runs.size(), 51u);
    EXPECT_EQ(runs.front().id, "wr_51");
    EXPECT_EQ(runs[50].id, "other");
    EXPECT_EQ(runs[49].id, "wr_2");
    EXPECT_EQ(runs[21].id, "wr_30");
    // 1 + 51 + 1 saves, each announced, including the run that was dropped and the one saved
    // twice.
    EXPECT_EQ(announced().size(), 53u);
}

// The writer keeps what it last wrote, but another writer's change to the
// file in between is never written over.
TEST_F(RunSaving, ARunSavedAfterAnotherWriteKeepsWhatThatWriteStored) {
    // Three ways the file can change behind the writer's back: the path names a new file, the same
    // file has new content, or there is no file.
    enum class Change { Replaced, WrittenInPlace, Removed };
    struct Case {
        Change change;
        std::vector<std::string> expected;  // ids, newest first
    };
    const Case cases[] = {
        {Change::Replaced, {"next", "theirs", "first"}},
        {Change::WrittenInPlace, {"next", "theirs", "first"}},
        {Change::Removed, {"next"}},
    };
    for (const auto& c : cases) {
        const fs::path file = workflow_runs_file();
        // The writer lives on through all cases while the file starts from nothing in each, so
        // what it remembers from the case before must not come back.
        fs::remove(file);
        saves_->save(run_of("first", "ship"));
        settle();
        // The other writer's file keeps "first" and adds a run the writer has not seen.
        std::vector<StoredRun> theirs = {run_of("theirs", "lint"), run_of("first", "ship")};
        const std::string text = write_workflow_runs_json(theirs).value();
        switch (c.change) {
            case Change::Replaced:
                // Written beside the target and then renamed over it, as an atomic replace does:
                // the path stays the same but the file behind it is another.
                trelvin::testing::spit(file.string() + ".new", text);
                fs::rename(file.string() + ".new", file);
                break;
            case Change::WrittenInPlace: {
                std::ofstream out(file, std::ios::binary | std::ios::trunc);  // same file, longer
                out << text;
                break;
            }
            case Change::Removed:
                fs::remove(file);
                break;
        }
        // The writer remembers only "first". Writing from that memory would lose "theirs", or
        // after the removal bring "first" back.
        saves_->save(run_of("next", "ship"));
        settle();
        std::vector<std::string> ids;
        for (const auto& run : load_workflow_runs()) ids.push_back(run.id);
        EXPECT_EQ(ids, c.expected) << static_cast<int>(c.change);
    }
}

// Stored outputs keep the file's tail; the event keeps a longer one.
TEST_F(RunSaving, CheckOutputsAreCutForTheFileAndForTheEvent) {
    // The size of the output, the most the file may keep of it, and whether the event is cut as
    // well.
    struct Case {
        std::size_t bytes;
        std::size_t stored_at_most;
        bool event_cut;
    };
    // 9000 bytes are too many for the file but whole in the event, 70000 are cut in both, and 100
    // are cut in neither.
    const std::vector<Case> cases = {{9000, 8000, false}, {70000, 8000, true}, {100, 100, false}};
    for (const Case& c : cases) {
        // A two-byte character at every position makes the boundary matter.
        std::string output;
        while (output.size() < c.bytes) output += "x\xC3\xA9";
        // The pattern is three bytes long. 9000 is a multiple of three, while 70000 and 100 leave
        // one byte over, the "x", so no output ends in half a character.
        output.resize(c.bytes);
        StoredRun run = run_of("wr_" + std::to_string(c.bytes), "ship");
        run.steps[0].check = check_of(output);
        // The same output also goes into a pass, because a check stored there has to be cut like
        // the step's own.
        run.steps[0].passes.push_back(PassRun{.n = 1, .check = check_of(output)});
        saves_->save(run);
        settle();
        const auto runs = load_workflow_runs();
        ASSERT_FALSE(runs.empty());
        // Newest first, so the front is this case's run even though the earlier cases are still in
        // the file.
        const std::string stored = runs.front().steps[0].check->output;
        EXPECT_LE(stored.size(), c.stored_at_most) << c.bytes;
        // The slack is for the character boundary. The last 8000 of 70000 bytes begin at index
        // 62000, and 62000 % 3 = 2 is the second byte of the two-byte character, so a clean cut
        // has to keep slightly less.
        EXPECT_GE(stored.size(), c.stored_at_most - 3) << c.bytes;
        EXPECT_TRUE(output.ends_with(stored)) << c.bytes;
        EXPECT_EQ(runs.front().steps[0].passes[0].check->output, stored);

        // The latest event belongs to this case, as settle() has run since its save.
        const json::ordered_json event = announced().back();
        for (const auto& shown : {event["steps"][0]["check"]["output"].get<std::string>(),
                                  event["steps"][0]["passes"][0]["check"]["output"].get<std::string>()}) {
            if (!c.event_cut) {
                EXPECT_EQ(shown, output) << c.bytes;
                continue;
            }
            // The mark stands in front of a cut output and is not counted in the limit, so it is
            // taken off before the tail is measured.
            ASSERT_TRUE(shown.starts_with(kCutMark)) << c.bytes;
            const std::string tail = shown.substr(kCutMark.size());
            EXPECT_LE(tail.size(), kEventOutputBytes);
            EXPECT_GE(tail.size(), kEventOutputBytes - 3);
            EXPECT_TRUE(output.ends_with(tail));
            // UTF-8 continuation bytes have the form 10xxxxxx. 0xA9 & 0xC0 is 0x80 and would fail
            // here; 0xC3 gives 0xC0 and "x" gives 0x40. The cast keeps a signed char from being
            // widened to a negative number.
            EXPECT_NE(static_cast<unsigned char>(tail.front()) & 0xC0, 0x80);
        }
    }
}

TEST_F(RunSaving, AnIncognitoRunIsAnnouncedAndNeverWritten) {
    StoredRun run = run_of("wr_secret", "ship");
    run.incognito = true;
    saves_->save(run);
    settle();
    // It is the only run saved, so not even an empty file may appear.
    EXPECT_FALSE(fs::exists(workflow_runs_file()));
    ASSERT_EQ(announced().size(), 1u);
    EXPECT_EQ(announced()[0]["id"], "wr_secret");
}

// Eight runs changing at once, each change handed over under one lock as
// the engine does: the events come in that order, and the file ends with
// each run's last change.
TEST_F(RunSaving, ConcurrentRunsAreSavedInChangeOrder) {
    // Guards the order list and makes noting a change and handing it over one step. With a gap
    // between them another thread could slip in, and the list would no longer be the order of the
    // saves.
    std::mutex engine_lock;
    std::vector<std::pair<std::string, std::uint64_t>> order;
    std::vector<std::thread> threads;
    // The thread number is captured by value, since the loop variable moves on while the threads
    // run.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            StoredRun run = run_of("wr_" + std::to_string(t), "ship");
            for (std::uint64_t step = 0; step < 40; ++step) {
                // Set outside the lock because each thread has a run of its own.
                run.current = step;
                std::lock_guard lock(engine_lock);
                order.emplace_back(run.id, step);
                saves_->save(run);
            }
        });
    for (auto& thread : threads) thread.join();
    settle();
    const auto events = announced();
    // 8 runs of 40 changes make 320 events. However the file writes are grouped, no change goes
    // unannounced.
    ASSERT_EQ(events.size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(events[i]["id"], order[i].first) << i;
        EXPECT_EQ(events[i]["current"], order[i].second) << i;
    }
    const auto runs = load_workflow_runs();
    ASSERT_EQ(runs.size(), 8u);
    for (const auto& run : runs) EXPECT_EQ(run.current, 39u) << run.id;
}

// A reader waits for the runs handed over before it asked, not for a writer
// that other runs keep busy.
TEST_F(RunSaving, AWaitForEarlierSavesEndsWhileOthersKeepComing) {
    // Each write takes a millisecond while a save comes every tenth of one:
    // the writer is never idle until the saves stop.
    auto slow_file = [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return workflow_runs_file();
    };
    // A second saver on the fixture's pool whose file path comes from a slow function; the
    // fixture's own saves_ stays idle here.
    auto saves = std::make_shared<RunSaves>(pool_.get_executor(), events_, slow_file);
    StoredRun ended = run_of("wr_ended", "ship");
    ended.status = RunStatus::Stopped;
    std::atomic<bool> stop = false;
    std::thread busy([&] {
        // The same id is saved over and over, so the file stays at two runs and "wr_ended" is not
        // pushed out.
        StoredRun other = run_of("wr_busy", "lint");
        for (std::uint64_t step = 0; !stop; ++step) {
            other.current = step;
            saves->save(other);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    // Gives the backlog time to build up: up to 200 saves come in while at most 20 path lookups
    // finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    saves->save(ended);
    // A wait for an idle writer would use up the five seconds and return false, as the other
    // thread does not stop before then.
    const bool written = saves->written_up_to_now(std::chrono::seconds(5));
    std::vector<std::string> statuses;
    // Read while the other saves still come in. Finding the run here shows that it was in the file
    // by the time the wait returned.
    for (const auto& run : load_workflow_runs())
        if (run.id == "wr_ended") statuses.push_back(std::string(word(run.status)));
    // The results are held back until the thread is joined: leaving the test with it still
    // joinable would end the whole process.
    stop = true;
    busy.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(statuses, (std::vector<std::string>{"stopped"}));
    // Possible only now that no further saves arrive.
    EXPECT_TRUE(saves->drain(std::chrono::seconds(5)));
}

// Saves handed over on I/O threads start the writer once their handler is
// done; mixed with saves from other threads, none is lost or reordered.
TEST_F(RunSaving, SavesFromIoThreadsAreWrittenInChangeOrder) {
    boost::asio::io_context io;
    // Without the guard, run() returns as soon as there is nothing to do, and both threads could
    // be gone before the first post.
    auto work = boost::asio::make_work_guard(io);
    std::vector<std::thread> runners;
    for (int t = 0; t < 2; ++t) runners.emplace_back([&io] { io.run(); });
    // Unlike the fixture's saves_, this one is also given the I/O executor, so it can tell saves
    // made on those threads from others.
    auto saves =
        std::make_shared<RunSaves>(pool_.get_executor(), events_, workflow_runs_file, io.get_executor());
    std::mutex engine_lock;
    std::vector<std::pair<std::string, std::uint64_t>> order;
    // As the engine does, a run changes under its lock: the two I/O threads
    // may run the posted changes in any order, and the last one stands.
    auto save = [&](StoredRun& run, std::uint64_t step) {
        // Here the lock must cover the change to the run too: both I/O threads work on the same
        // on_io.
        std::lock_guard lock(engine_lock);
        run.current = step;
        order.emplace_back(run.id, step);
        saves->save(run);
    };
    StoredRun on_io = run_of("wr_io", "ship"), beside = run_of("wr_beside", "ship");
    std::promise<void> done;
    // Counts the posted handlers still to finish. The decrement is atomic, so exactly one of them
    // sees zero; setting the promise twice would throw.
    std::atomic<int> left = 40;
    for (std::uint64_t step = 0; step < 40; ++step) {
        // The step is copied for each handler. The rest is captured by reference, so the locals
        // must outlive the last handler.
        boost::asio::post(io, [&, step] {
            save(on_io, step);
            if (--left == 0) done.set_value();
        });
        // Saved from the test's own thread while the handlers run, so both kinds of save compete
        // for the lock.
        save(beside, step);
    }
    // This wait comes before the drain: a drain begun earlier could end while handlers had yet to
    // save.
    done.get_future().wait();
    ASSERT_TRUE(saves->drain(std::chrono::seconds(5)));
    // Releasing the guard lets run() return in both threads, so the joins can end.
    work.reset();
    for (auto& runner : runners) runner.join();
    const auto events = announced();
    ASSERT_EQ(events.size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(events[i]["id"], order[i].first) << i;
    const auto runs = load_workflow_runs();
    ASSERT_EQ(runs.size(), 2u);
    for (const auto& run : runs) {
        // The last change noted for this run, which for wr_io need not be step 39: the handler
        // with step 38 may take the lock after it.
        std::uint64_t last = 0;
        for (const auto& [id, step] : order)
            if (id == run.id) last = step;
        EXPECT_EQ(run.current, last) << run.id;
    }
}

TEST(RunEventLine, NamesStartsEndsAndFailedSteps) {
    StoredRun run = run_of("wr_1", "ship");
    // Differs from the id "ship", so the lines show that the name is used.
    run.workflow.name = "Ship";
    using J = json::ordered_json;
    // The event is loose JSON and fields may be missing or odd. Without a status a run "ended"; a
    // missing, fractional or huge number of seconds reads as 0; a failed step without detail falls
    // back to "failed", and missing numbers print as null. Other events, and a value that is no
    // object, give no line.
    const std::vector<std::pair<J, std::optional<std::string>>> cases = {
        {J{{"what", "start"}}, "Workflow \u201cShip\u201d started"},
        {J{{"what", "end"}, {"status", "done"}, {"secs", 12}}, "Workflow \u201cShip\u201d done in 12s"},
        {J{{"what", "end"}}, "Workflow \u201cShip\u201d ended in 0s"},
        {J{{"what", "end"}, {"status", "failed"}, {"secs", 2.5}}, "Workflow \u201cShip\u201d failed in 0s"},
        {J{{"what", "end"}, {"secs", 1e300}}, "Workflow \u201cShip\u201d ended in 0s"},
        {J{{"what", "step"},
           {"state", "failed"},
           {"index", 2},
           {"total", 3},
           {"title", "Test"},
           {"detail", "exit 1"}},
         "Step 2 of 3 · Test: exit 1"},
        {J{{"what", "step"}, {"state", "failed"}}, "Step null of null · : failed"},
        {J{{"what", "step"}, {"state", "done"}, {"index", 1}}, std::nullopt},
        {J{{"what", "note"}}, std::nullopt},
        {J("start"), std::nullopt},
    };
    for (const auto& [event, line] : cases) EXPECT_EQ(run_event_line(run, event), line) << event.dump();
}

class FirstRunMark : public trelvin::testing::HomeTest {};

TEST_F(FirstRunMark, OnlyADoneFirstRunRemovesItOnce) {
    fs::create_directories(paths::config_dir());
    StoredRun run = run_of("wr_1", "ship");
    run.workflow.path = paths::config_dir() / "workflows" / "ship.toml";
    run.workflow.first_run = true;
    // Taken from the filled-in workflow, so it is the key that clearing the run's mark has to
    // find.
    const std::string key = trust_key(run.workflow);
    ASSERT_TRUE(add_first_run_mark(trust_file(), key));
    // A mark of another workflow, there to show that clearing removes one key and leaves the rest.
    ASSERT_TRUE(add_first_run_mark(trust_file(), "other"));
    const fs::path marks = first_run_file(trust_file());

    // Each of these ends leaves the mark in place and reports that nothing was removed.
    for (RunStatus status : {RunStatus::Failed, RunStatus::Stopped, RunStatus::Interrupted}) {
        run.status = status;
        EXPECT_FALSE(clear_first_run_mark(run, trust_file()));
        EXPECT_TRUE(load_first_run_marks(trust_file()).contains(key));
    }
    run.status = RunStatus::Done;
    EXPECT_TRUE(clear_first_run_mark(run, trust_file()));
    EXPECT_EQ(load_first_run_marks(trust_file()), std::set<std::string>{"other"});
    // Taken after the mark is gone. The time is needed besides the text, because a rewrite with
    // the same content would show only there.
    const auto written = fs::last_write_time(marks);
    const std::string text = trelvin::testing::slurp(marks);
    // A second end of the same run writes nothing.
    EXPECT_FALSE(clear_first_run_mark(run, trust_file()));
    EXPECT_EQ(fs::last_write_time(marks), written);
    EXPECT_EQ(trelvin::testing::slurp(marks), text);
}

}  // namespace
}  // namespace trelvin::app::workflows
