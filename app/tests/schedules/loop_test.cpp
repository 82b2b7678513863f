// The scheduler's ticks on the state the running application assembles,
// with the time and the pause between ticks in the test's hands.
#include "schedules/loop.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "async/notifier.hpp"
#include "paths/paths.hpp"
#include "schedules/store.hpp"
#include "support/review_app_fixture.hpp"
#include "testing/scoped_env.hpp"
#include "testing/slurp.hpp"

namespace trelvin::app::schedules {
namespace {

namespace fs = std::filesystem;
using trelvin::testing::eventually;
using trelvin::testing::finish;

// The dates are wall-clock times in the zone the fixture sets through TZ. EXPECT is used because
// ASSERT needs a function returning void; the 0 then keeps front() off an empty list.
std::int64_t local(int year, int month, int day, int hour, int minute, int second = 0) {
    const auto found = util::local_instants({year, month, day, {hour, minute}});
    EXPECT_FALSE(found.empty());
    return found.empty() ? 0 : found.front() + second;
}

// The schedule is left at its default, which gives a slot on the hour: with last_slot at 9:00, a
// tick at 10:01 finds 10:00 due.
Job hourly_job(std::string id, std::int64_t last_slot) {
    Job job;
    job.id = std::move(id);
    job.name = job.id;
    job.agent = "worker";
    job.prompt = "Tidy";
    job.on = true;
    job.last_slot = last_slot;
    return job;
}

// The status is left at its default, Running; an entry like this at the front of a job's runs is
// what makes the scheduler treat the job as busy.
JobRun still_running() {
    JobRun run;
    run.id = "r0";
    run.at = 1;
    run.detail = "running";
    return run;
}

// Caps the size of files the process writes, the signal of an overrun
// ignored, for as long as it lives.
class FileSizeLimit {
public:
    // Both settings belong to the whole process, so other files written meanwhile are capped too;
    // keep the scope short. With SIGXFSZ ignored, a write past the cap fails with an error instead
    // of ending the process.
    explicit FileSizeLimit(std::size_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. The hard limit stays as it was, so the destructor can
        // raise the soft one again without privileges.
        rlimit capped = saved_;
        capped.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &capped);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        // The old handler returns after the old limit, so no write meets the cap while the signal
        // could still end the process.
        std::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*old_handler_)(int) = nullptr;
};

class SchedulerTicks : public trelvin::testing::ReviewAppTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n",
                                      "on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n", "{}",
                                      "{}"));
    }
    // The loop's clock and pause use members of this fixture, so it must have ended before they
    // are destroyed. Tests that call scheduler_tick or locked_tick directly leave loop_ invalid
    // and have nothing to wait for. The ten seconds turn a hang into a failure.
    void TearDown() override {
        if (loop_.valid()) {
            state_->shutdown->cancel();
            EXPECT_EQ(loop_.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        }
        ReviewAppTest::TearDown();
    }

    // The loop with the test's clock; each pause lasts until step().
    void start_loop() {
        SchedulerPace pace;
        pace.now_s = [this] { return now_.load(); };
        pace.pause = [this]() -> boost::asio::awaitable<void> {
            // Listening comes before the count. A test that sees the count go up may notify at
            // once, and a listener registered later would miss that and wait on.
            auto next = step_->listen();
            ++pauses_;
            co_await next.wait();
        };
        // An exception leaving the loop would be kept in the future; wait_for() reports it as
        // ready and does not rethrow.
        loop_ =
            boost::asio::co_spawn(runtime_.make_strand(), scheduler_loop(state_->schedules, std::move(pace)),
                                  boost::asio::use_future);
    }
    // One more tick, over once the loop pauses again.
    void step() {
        // The loop must already be paused when this is called, hence the wait for the first pause
        // in each test that starts it. The count is read before the notification, since a quick
        // tick could otherwise be counted already and the wait would time out.
        const int before = pauses_;
        step_->notify_all();
        ASSERT_TRUE(eventually([&] { return pauses_ > before; }));
    }
    // A file that cannot be read shows up as an empty list, so it fails a size check instead of
    // giving its reason.
    std::vector<Job> on_file() const { return read_jobs_file(jobs_file()).value_or(std::vector<Job>{}); }
    std::size_t announced() const { return window_->payloads(std::string(kSchedulesEvent)).size(); }

    // Being a member, it is set before SetUp() starts the application. Berlin has no clock change
    // in February, so the local times used here each name one instant.
    trelvin::testing::ScopedEnv tz_{"TZ", "Europe/Berlin"};
    // Set by the test's thread and read by the loop on the runtime. Give it a value before
    // start_loop(), as the first tick doesn't wait for step().
    std::atomic<std::int64_t> now_{0};
    std::atomic<int> pauses_{0};
    std::shared_ptr<async::Notifier> step_ = std::make_shared<async::Notifier>();
    std::future<void> loop_;
};

TEST_F(SchedulerTicks, TheFirstTickIsAtOnceAndABusyJobsSlotIsSkippedButUsed) {
    Job busy = hourly_job("j1", local(2026, 2, 2, 9, 30));
    busy.runs = {still_running()};
    ASSERT_TRUE(write_jobs_file(jobs_file(), {busy}));
    now_ = local(2026, 2, 2, 10, 1, 30);
    start_loop();
    // Done before the first pause.
    ASSERT_TRUE(eventually([&] { return pauses_ == 1; }));
    auto jobs = on_file();
    ASSERT_EQ(jobs.size(), 1u);
    // The last slot was 9:30 and the clock says 10:01:30, so 10:00 is due. It is stored as used
    // although nothing could start.
    EXPECT_EQ(jobs[0].last_slot, local(2026, 2, 2, 10, 0));
    ASSERT_EQ(jobs[0].runs.size(), 2u);
    // New entries go to the front. This one carries the time of its slot, 10:00:00, not that of
    // the tick, and ninety seconds late does not count as catching up.
    const JobRun& skipped = jobs[0].runs[0];
    EXPECT_EQ(skipped.status, JobRunStatus::Skipped);
    EXPECT_EQ(skipped.detail, kStillGoing);
    EXPECT_EQ(skipped.at, local(2026, 2, 2, 10, 0));
    EXPECT_FALSE(skipped.catchup);
    EXPECT_EQ(jobs[0].runs[1].status, JobRunStatus::Running);
    EXPECT_EQ(announced(), 1u);

    // The slot is used: later ticks of the hour are idle, the file left
    // alone and nothing sent.
    const auto written = fs::last_write_time(jobs_file());
    // At 10:40 the newest slot is still 10:00, which equals last_slot.
    now_ = local(2026, 2, 2, 10, 40);
    ASSERT_NO_FATAL_FAILURE(step());
    ASSERT_NO_FATAL_FAILURE(step());
    EXPECT_EQ(fs::last_write_time(jobs_file()), written);
    EXPECT_EQ(on_file()[0].runs.size(), 2u);
    EXPECT_EQ(announced(), 1u);
}

TEST_F(SchedulerTicks, TheLoopEndsWithTheApp) {
    now_ = local(2026, 2, 2, 10, 0);
    start_loop();
    ASSERT_TRUE(eventually([&] { return pauses_ == 1; }));
    state_->shutdown->cancel();
    EXPECT_EQ(loop_.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Nothing to do: no file made.
    EXPECT_FALSE(fs::exists(jobs_file()));
}

// 5 February 2026 is a Thursday and the tick comes on Monday the 9th at 8:00, before that day's
// slot. The newest weekday slot is therefore Friday 9:00, 71 hours late.
TEST_F(SchedulerTicks, ASlotMoreThanADayLateIsRecordedWithoutARun) {
    Job job = hourly_job("j1", local(2026, 2, 5, 9, 0));
    job.schedule = {ScheduleKind::Weekdays, 0, "09:00"};
    ASSERT_TRUE(write_jobs_file(jobs_file(), {job}));
    const auto started = finish(runtime_, scheduler_tick(state_->schedules, local(2026, 2, 9, 8, 0)));
    EXPECT_EQ(started, 0u);
    const auto jobs = on_file();
    ASSERT_EQ(jobs.size(), 1u);
    // Moving last_slot on to Friday keeps later ticks from finding the same late slot again.
    EXPECT_EQ(jobs[0].last_slot, local(2026, 2, 6, 9, 0));
    EXPECT_TRUE(jobs[0].runs.empty());
}

TEST_F(SchedulerTicks, AFailedWriteStartsNothingAndTheNextTickFindsTheSameSlot) {
    ASSERT_TRUE(write_jobs_file(jobs_file(), {hourly_job("j1", local(2026, 2, 2, 9, 0))}));
    const std::string before = trelvin::testing::slurp(jobs_file());
    const LocalNow now = local_now(local(2026, 2, 2, 10, 1));
    {
        // Files this process writes stop short of the new list.
        const FileSizeLimit limit(before.size() / 2);
        EXPECT_EQ(locked_tick(jobs_file(), now), std::nullopt);
        EXPECT_EQ(finish(runtime_, scheduler_tick(state_->schedules, now.instant)), 0u);
    }
    EXPECT_EQ(trelvin::testing::slurp(jobs_file()), before);
    EXPECT_EQ(announced(), 0u);

    // The same instant again, now without the cap. The file still has 9:00 as last_slot, so the
    // 10:00 slot is found a second time.
    auto again = locked_tick(jobs_file(), now);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->runs.size(), 1u);
    // The returned job already has the new entry at its front, under the id the run will use to
    // update it.
    EXPECT_EQ(again->runs[0].job.runs[0].id, again->runs[0].run_id);
    EXPECT_EQ(again->runs[0].job.runs[0].detail, "starting");
    EXPECT_EQ(on_file()[0].last_slot, local(2026, 2, 2, 10, 0));
}

// Many runs due at once (a night with the lid closed): the first few start,
// the others wait their turn and their entries say so.
TEST_F(SchedulerTicks, RunsDueTogetherStartAFewAtATimeAndTheRestSayTheyAreQueued) {
    std::vector<Job> jobs;
    for (int i = 0; i < 7; ++i) jobs.push_back(hourly_job("j" + std::to_string(i), local(2026, 2, 2, 9, 0)));
    ASSERT_TRUE(write_jobs_file(jobs_file(), jobs));
    auto tick = locked_tick(jobs_file(), local_now(local(2026, 2, 2, 10, 1)));
    ASSERT_TRUE(tick);
    // Queued runs are returned along with those that may start; only the detail in the file tells
    // them apart.
    ASSERT_EQ(tick->runs.size(), 7u);
    std::vector<std::string> details;
    for (const Job& job : on_file()) details.push_back(job.runs.at(0).detail);
    // With kRunsAtOnce at 7 or more, resize() would leave only "starting" and the queue would go
    // untested, so the number of jobs must stay above it.
    std::vector<std::string> expected(kRunsAtOnce, "starting");
    expected.resize(7, std::string(kQueuedRun));
    EXPECT_EQ(details, expected);
}

}  // namespace
}  // namespace trelvin::app::schedules
