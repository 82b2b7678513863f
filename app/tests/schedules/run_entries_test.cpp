// What a scheduled run writes of itself into jobs.json, in a temporary home:
// each update changes its own entry (or job) and nothing else, and is
// announced only when the file was written.
#include "schedules/run_entries.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "paths/paths.hpp"
#include "process/child.hpp"
#include "schedules/store.hpp"
#include "support/test_window.hpp"
#include "testing/slurp.hpp"
#include "testing/small_disk.hpp"
#include "testing/test_home.hpp"

namespace trelvin::app::schedules {
namespace {

namespace fs = std::filesystem;
using trelvin::testing::slurp;
using trelvin::testing::spit;

// The status stays at its default, Running, and no tab is set. The fixed time keeps lists built
// from this comparable with what is read back.
JobRun starting(std::string id) {
    JobRun run;
    run.id = std::move(id);
    run.at = 1'770'109'500;
    run.detail = "starting";
    return run;
}

// Jobs made here differ only in id and runs, so an update that picked the wrong job would show up
// nowhere else. Runs are given newest first.
Job job_of(std::string id, std::vector<JobRun> runs) {
    Job job;
    job.id = std::move(id);
    job.name = "nightly";
    job.space = "proj";
    job.folder = "/proj";
    job.agent = "fake";
    job.prompt = "p";
    job.runs = std::move(runs);
    return job;
}

// Updates through window_ are written before the call returns, so a test can read the file
// straight after. Tests that call announce_saves_to() get deferred saves instead and have to wait
// for the file.
class RunEntries : public trelvin::testing::HomeTest {
protected:
    void SetUp() override {
        fs::create_directories(paths::config_dir());
        // The run's own entry sits between a newer and an older run of its
        // job, and another job has an entry of the same id.
        jobs_ = {job_of("j1", {starting("r3"), starting("r2"), starting("r1")}),
                 job_of("j2", {starting("r2")})};
        ASSERT_TRUE(write_jobs_file(jobs_file(), jobs_));
    }
    // Reads what is on disk. load_jobs() differs in that it also includes steps still held for a
    // deferred save.
    std::vector<Job> on_file() const { return read_jobs_file(jobs_file()).value_or(std::vector<Job>{}); }

    // The list as SetUp() wrote it; tests copy it and change the copy to get what they expect to
    // find.
    std::vector<Job> jobs_;
    trelvin::testing::TestWindow window_;
};

TEST_F(RunEntries, EachUpdateChangesOnlyItsOwnEntry) {
    // One update and the same change made by hand: expect gets job j1 and its entry r2 from a copy
    // of the starting list.
    struct Case {
        std::string name;
        std::function<void(events::EventSink*)> update;
        std::function<void(Job&, JobRun&)> expect;
    };
    const std::vector<Case> cases = {
        {"tab opened", [](auto* w) { record_tab_opened(w, "j1", "r2", "agent-3"); },
         [](Job&, JobRun& r) {
             r.tab = "agent-3";
             r.detail = "running";
         }},
        {"waiting", [](auto* w) { record_waiting(w, "j1", "r2", "step 2 of 3 “Review”"); },
         [](Job&, JobRun& r) {
             r.status = JobRunStatus::Waiting;
             // The caller passes only the step; record_waiting puts "needs you: " in front of it.
             r.detail = "needs you: step 2 of 3 “Review”";
         }},
        {"early failure",
         [](auto* w) { record_early_failure(w, "j1", "r2", "That folder no longer exists."); },
         [](Job&, JobRun& r) {
             r.status = JobRunStatus::Failed;
             // Here too the prefix, "failed: ", is added by the update and not by its caller.
             r.detail = "failed: That folder no longer exists.";
         }},
        {"skipped after a failed fetch",
         [](auto* w) {
             mark_run_skipped(w, "j1", "r2",
                              {"fetch failed or timed out: compared local main", "skipped: nothing changed"});
         },
         [](Job&, JobRun& r) {
             r.status = JobRunStatus::Skipped;
             // The notes are joined in the order given, with " · " between them.
             r.detail = "fetch failed or timed out: compared local main · skipped: nothing changed";
         }},
        {"last head", [](auto* w) { save_last_head(w, "j1", "4b825dc"); },
         [](Job& j, JobRun&) { j.last_head = "4b825dc"; }},
        {"archived", [](auto* w) { mark_run_archived(w, "j1", "r2"); },
         [](Job&, JobRun& r) { r.archived = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts again from the same file and with a new window, so neither changes nor
        // announcements carry over.
        ASSERT_TRUE(write_jobs_file(jobs_file(), jobs_));
        trelvin::testing::TestWindow window;
        c.update(&window);
        std::vector<Job> expected = jobs_;
        c.expect(expected[0], expected[0].runs[1]);
        // Comparing the whole list also catches a change to r1, r3 or the entry r2 of job j2.
        EXPECT_EQ(on_file(), expected);
        const auto sent = window.payloads(kSchedulesEvent);
        ASSERT_EQ(sent.size(), 1u);
        // The announcement carries the full list, not just the changed entry. With ordered_json
        // the order of the keys counts in the comparison too.
        EXPECT_EQ(sent[0], json::ordered_json::parse(*write_jobs_compact(expected)));
    }
}

// Resuming must undo both the status and the detail that waiting set, while the tab opened earlier
// stays. Clearing the head leaves the job equal to one that never had a head, so last_head does
// not appear in what is expected.
TEST_F(RunEntries, AWaitThenAResumeComesBackToRunningAndAHeadCanBeCleared) {
    record_tab_opened(&window_, "j1", "r2", "agent-3");
    record_waiting(&window_, "j1", "r2", "step 1 of 1 “Ship”");
    record_resumed(&window_, "j1", "r2");
    save_last_head(&window_, "j1", "4b825dc");
    save_last_head(&window_, "j1", std::nullopt);
    std::vector<Job> expected = jobs_;
    expected[0].runs[1].tab = "agent-3";
    expected[0].runs[1].detail = "running";
    EXPECT_EQ(on_file(), expected);
    // One announcement for each of the five calls, the clearing of the head included.
    EXPECT_EQ(window_.payloads(kSchedulesEvent).size(), 5u);
}

TEST_F(RunEntries, TheResultJoinsTheTextTheNotesTheRefusalsAndTheDeletion) {
    jobs_[0].deleted = true;
    // The count of refusals is read from the entry itself and the deletion from its job;
    // record_result is given neither.
    jobs_[0].runs[1].refused = 3;
    ASSERT_TRUE(write_jobs_file(jobs_file(), jobs_));
    auto copy = record_result(&window_, "j1", "r2", JobRunStatus::Diff, "1 file changed, 2 insertions(+)",
                              {"fetch failed or timed out: compared local main"});
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->status, JobRunStatus::Diff);
    // The order is fixed: the text, the notes, the refusals, the deletion.
    EXPECT_EQ(
        copy->detail,
        "1 file changed, 2 insertions(+) · fetch failed or timed out: compared local main · 3 refused · "
        "job deleted");
    // The returned copy is the entry as it was written, so a caller needn't read the file again.
    EXPECT_EQ(on_file()[0].runs[1], *copy);
    EXPECT_EQ(window_.payloads(kSchedulesEvent).size(), 1u);

    // Without notes, refusals or deletion the text stands alone.
    copy = record_result(&window_, "j2", "r2", JobRunStatus::Quiet, "no changes", {});
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->detail, "no changes");
}

TEST_F(RunEntries, AResultWhoseEntryIsGoneIsToldApartFromAFileThatFailed) {
    // The job was pruned: the file is still written back and announced.
    auto gone = record_result(&window_, "j9", "r2", JobRunStatus::Diff, "x", {});
    EXPECT_EQ(gone, std::unexpected(NotRecorded{NotRecorded::Why::EntryGone, {}}));
    // This time the job exists but has no run r9, and the answer is the same as for a missing job.
    // The reason stays empty, since the file itself was fine.
    gone = record_result(&window_, "j1", "r9", JobRunStatus::Diff, "x", {});
    EXPECT_EQ(gone, std::unexpected(NotRecorded{NotRecorded::Why::EntryGone, {}}));
    EXPECT_EQ(on_file(), jobs_);
    EXPECT_EQ(window_.payloads(kSchedulesEvent).size(), 2u);

    // Valid JSON, but an object where the store expects a list of jobs, so reading fails.
    const std::string object = R"({"jobs": []})";
    spit(jobs_file(), object);
    auto unreadable = record_result(&window_, "j1", "r2", JobRunStatus::Diff, "x", {});
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().why, NotRecorded::Why::FileFailed);
    EXPECT_TRUE(unreadable.error().reason.starts_with(jobs_file().string() + " cannot be read: "))
        << unreadable.error().reason;
    // A file that cannot be read is left as it is, not replaced by a new list, and the count of
    // announcements stays at the two from above.
    EXPECT_EQ(slurp(jobs_file()), object);
    EXPECT_EQ(window_.payloads(kSchedulesEvent).size(), 2u);
}

TEST_F(RunEntries, AFullDiskKeepsTheOldFileAndSendsNothing) {
    // The small disk takes the place of the config directory, so the list has to be written again
    // on it. Where it cannot be mounted the test is skipped with the reason.
    trelvin::testing::SmallDisk disk(paths::config_dir(), 64 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    ASSERT_TRUE(write_jobs_file(jobs_file(), jobs_));
    const std::string before = slurp(jobs_file());
    // Filled only after the old list is on the disk, so that there is something to keep.
    disk.fill();
    auto failed = record_result(&window_, "j1", "r2", JobRunStatus::Diff, "x", {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().why, NotRecorded::Why::FileFailed);
    EXPECT_TRUE(failed.error().reason.starts_with("Could not save schedules to ")) << failed.error().reason;
    // This update hands no error back to the test; the unchanged file and the missing announcement
    // are what show that it failed.
    record_tab_opened(&window_, "j1", "r2", "agent-3");
    EXPECT_EQ(slurp(jobs_file()), before);
    EXPECT_TRUE(window_.payloads(kSchedulesEvent).empty());
}

// A missing file counts as an empty list, not as a failure. That is why record_result answers
// EntryGone here and not FileFailed.
TEST_F(RunEntries, WithoutAFileEveryUpdateWritesAnEmptyListAndAnnouncesIt) {
    const std::vector<std::function<void()>> updates = {
        [&] { record_tab_opened(&window_, "j1", "r1", "agent-1"); },
        [&] { record_waiting(&window_, "j1", "r1", "s"); },
        [&] { record_resumed(&window_, "j1", "r1"); },
        [&] { record_early_failure(&window_, "j1", "r1", "m"); },
        [&] { mark_run_skipped(&window_, "j1", "r1", {"skipped: nothing changed"}); },
        [&] { save_last_head(&window_, "j1", "abc"); },
        [&] { mark_run_archived(&window_, "j1", "r1"); },
        [&] {
            EXPECT_EQ(record_result(&window_, "j1", "r1", JobRunStatus::Quiet, "no changes", {}),
                      std::unexpected(NotRecorded{NotRecorded::Why::EntryGone, {}}));
        },
    };
    for (std::size_t i = 0; i < updates.size(); ++i) {
        // Each update writes the file anew, so it is removed before every one.
        fs::remove(jobs_file());
        updates[i]();
        EXPECT_EQ(slurp(jobs_file()), "[]") << i;
        const auto sent = window_.payloads(kSchedulesEvent);
        // window_ keeps the announcements of the whole test, so the update at index i brings the
        // count to i + 1.
        ASSERT_EQ(sent.size(), i + 1);
        EXPECT_EQ(sent.back(), json::ordered_json::array()) << i;
    }
}

// With the application's sink, a run's steps reach the file together within
// the save interval, announced once; the list read back has them at once.
TEST_F(RunEntries, ARunsStepsAreWrittenTogetherWithinTheInterval) {
    auto window = std::make_shared<trelvin::testing::TestWindow>();
    // From here on updates are held in memory and saved later, and the save is announced to this
    // window.
    announce_saves_to(window);
    const std::string before = slurp(jobs_file());
    const auto started = std::chrono::steady_clock::now();
    record_tab_opened(window.get(), "j1", "r2", "agent-3");
    record_waiting(window.get(), "j1", "r2", "s");
    record_resumed(window.get(), "j1", "r2");
    ASSERT_TRUE(record_result(window.get(), "j1", "r2", JobRunStatus::Quiet, "no changes", {}));
    // Waiting and resuming leave no trace: the result replaces their status and detail, and only
    // the tab remains from the steps before.
    std::vector<Job> expected = jobs_;
    expected[0].runs[1].tab = "agent-3";
    expected[0].runs[1].status = JobRunStatus::Quiet;
    expected[0].runs[1].detail = "no changes";
    EXPECT_EQ(load_jobs(), expected);
    // On a slow machine the interval may already have passed and the save been made rightly, so
    // the file is checked for being untouched only while less than half of it has gone by.
    if (std::chrono::steady_clock::now() - started < kSaveInterval / 2) {
        EXPECT_EQ(slurp(jobs_file()), before);
        EXPECT_TRUE(window->payloads(kSchedulesEvent).empty());
    }
    const auto deadline = std::chrono::steady_clock::now() + kSaveInterval * 5;
    while (on_file() != expected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(on_file(), expected);
    // The file is written before the announcement is sent, so finding the file complete is not
    // enough. The pause lets the announcement arrive, and a second one too if there were any.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto sent = window->payloads(kSchedulesEvent);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], json::ordered_json::parse(*write_jobs_compact(expected)));
    // The sink outlives the test. Without this, later tests that read the file straight after an
    // update would find it unchanged.
    announce_saves_to(nullptr);
}

// A save of a run's steps that the full disk refuses is tried again: the
// steps stay held and reach the file once there is room.
TEST_F(RunEntries, StepsADeferredSaveCouldNotWriteReachTheFileOnceThereIsRoom) {
    trelvin::testing::SmallDisk disk(paths::config_dir(), 64 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    ASSERT_TRUE(write_jobs_file(jobs_file(), jobs_));
    const std::string before = slurp(jobs_file());
    auto window = std::make_shared<trelvin::testing::TestWindow>();
    announce_saves_to(window);
    disk.fill();
    record_tab_opened(window.get(), "j1", "r2", "agent-3");
    // Two intervals, so that at least one save has been tried on the full disk and refused.
    std::this_thread::sleep_for(kSaveInterval * 2);
    EXPECT_EQ(slurp(jobs_file()), before);
    // The refused step is still part of the list in memory, which becomes the list expected on
    // disk.
    const std::vector<Job> expected = load_jobs();
    EXPECT_EQ(expected[0].runs[1].tab, "agent-3");
    // No further update follows, so only a repeated attempt by the store itself can bring the step
    // to the file.
    disk.make_room();
    const auto deadline = std::chrono::steady_clock::now() + kSaveInterval * 5;
    while (on_file() != expected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(on_file(), expected);
    announce_saves_to(nullptr);
}

// The store in a child process that is killed mid-run: the file always
// reads, and holds every step made longer than the save interval before.
TEST_F(RunEntries, AKilledProcessLosesAtMostTheLastIntervalAndNeverTheFile) {
    // The child notes its steps here, apart from jobs.json, so that what was made can be compared
    // with what was saved.
    const fs::path steps = fs::path(std::getenv("HOME")) / "steps";
    process::Command cmd;
    // The child is this same test program, run with a filter. The filter must match the name of
    // the test below; otherwise the child runs nothing and no tab is found.
    cmd.program = fs::read_symlink("/proc/self/exe").string();
    cmd.args = {"--gtest_filter=StoreInAChild.StepsUntilKilled"};
    // The child inherits HOME and so works on the jobs.json that SetUp() wrote.
    cmd.env = process::Environment::current();
    cmd.env.set("TRELVIN_TEST_STEPS_FILE", steps.string());
    cmd.stdout_io = process::Stdio::null();
    cmd.stderr_io = process::Stdio::null();
    auto child = process::Child::spawn(cmd);
    ASSERT_TRUE(child) << child.error().message();
    // Must be longer than the child's start, the save interval and the 500 ms margin together, or
    // no step is old enough to check.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // SIGKILL cannot be caught, so the child has no chance to write held steps on its way out.
    ASSERT_EQ(::kill(child->pid(), SIGKILL), 0);
    const auto killed = std::chrono::steady_clock::now();
    (void)child->wait();

    auto jobs = read_jobs_file(jobs_file());
    ASSERT_TRUE(jobs) << jobs.error();
    ASSERT_EQ(jobs->size(), 2u);
    // A successful read shows the file is whole. The tab gives the last step saved: "agent-137"
    // means step 137. It is unset if the child never got to save.
    const std::optional<std::string> tab = (*jobs)[0].runs[1].tab;
    ASSERT_TRUE(tab);
    const int on_disk = std::stoi(tab->substr(std::string("agent-").size()));
    // Each line: the step's number and when it was made (steady clock, ms).
    std::ifstream in(steps);
    int step = 0;
    long long at_ms = 0;
    int old_enough = -1;
    // The child's times can be compared with this process's because on Linux the steady clock is
    // shared by all processes. The extra 500 ms allow for the time a save takes and for the clock
    // being read after the kill.
    const long long limit_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   killed.time_since_epoch() - kSaveInterval - std::chrono::milliseconds(500))
                                   .count();
    while (in >> step >> at_ms)
        if (at_ms <= limit_ms) old_enough = step;
    // Left at -1, the comparison after it would hold for any step and prove nothing.
    ASSERT_GE(old_enough, 0);
    // The file may well hold a newer step, if a save came shortly before the kill.
    EXPECT_GE(on_disk, old_enough);
}

// Runs only as the child of the test above.
TEST(StoreInAChild, StepsUntilKilled) {
    const char* steps = std::getenv("TRELVIN_TEST_STEPS_FILE");
    if (steps == nullptr) GTEST_SKIP() << "the child of another test";
    auto window = std::make_shared<trelvin::testing::TestWindow>();
    announce_saves_to(window);
    std::ofstream out(steps);
    // Has no end of its own; the parent's SIGKILL stops it.
    for (int k = 0;; ++k) {
        record_tab_opened(window.get(), "j1", "r2", "agent-" + std::to_string(k));
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        // Noted after the update, so a step in this list has certainly been handed to the store.
        // std::endl flushes every line, as anything still buffered would be lost with the process.
        out << k << ' ' << std::chrono::duration_cast<std::chrono::milliseconds>(now).count() << std::endl;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace
}  // namespace trelvin::app::schedules
