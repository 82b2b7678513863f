#include "schedules/loop.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <malloc.h>

#include <algorithm>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>

#include "schedules/run.hpp"
#include "schedules/store.hpp"
#include "util/clock.hpp"

namespace trelvin::app::schedules {
namespace {

bool active(const JobRun& run) {
    return run.status == JobRunStatus::Running || run.status == JobRunStatus::Waiting;
}

std::int64_t clock_seconds() {
    const std::int64_t ms = util::now_ms();
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

boost::asio::awaitable<void> timer_pause() {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, kTickPause);
    co_await timer.async_wait(boost::asio::use_awaitable);
}

// Both passes of a tick, off the runtime's threads.
std::optional<TickResult> tick_passes(std::int64_t now_s) {
    const LocalNow now = local_now(now_s);
    if (!any_slot(load_jobs(), now)) return std::nullopt;
    return locked_tick(jobs_file(), now);
}

// The runs of one tick still to start, taken in order by a few runners.
struct RunQueue {
    std::mutex mutex;
    std::deque<RunToStart> runs;
    std::size_t runners = 0;
};

// The last runner of a tick is done: the memory that a hundred runs' tabs
// and agents took goes back to the system rather than staying with the
// allocator.
void runner_done(RunQueue& queue) {
    std::lock_guard lock(queue.mutex);
    if (--queue.runners == 0) ::malloc_trim(0);
}

boost::asio::awaitable<void> run_queued(std::shared_ptr<ScheduleServices> services,
                                        std::shared_ptr<RunQueue> queue) {
    for (;;) {
        if (services->shutdown && services->shutdown->is_cancelled()) break;
        std::optional<RunToStart> next;
        {
            std::lock_guard lock(queue->mutex);
            if (queue->runs.empty()) break;
            next = std::move(queue->runs.front());
            queue->runs.pop_front();
        }
        co_await run_scheduled_job(services, std::move(next->job), std::move(next->run_id), false);
    }
    runner_done(*queue);
}

}  // namespace

bool any_slot(const std::vector<Job>& jobs, const LocalNow& now) {
    return std::any_of(jobs.begin(), jobs.end(),
                       [&](const Job& job) { return job_due_slot(job, now).has_value(); });
}

std::optional<TickResult> locked_tick(const std::filesystem::path& path, const LocalNow& now) {
    std::unique_lock lock(schedules_lock());
    auto jobs = held_jobs(path);
    if (!jobs) return std::nullopt;
    TickResult result;
    for (Job& job : **jobs) {
        const auto due = job_due_slot(job, now);
        if (!due) continue;
        job.last_slot = due->slot;
        if (due->verdict == SlotVerdict::TooLate) continue;
        const bool catchup = due->verdict == SlotVerdict::CatchUp;
        if (std::any_of(job.runs.begin(), job.runs.end(), active)) {
            push_job_run(job, due->slot, catchup, JobRunStatus::Skipped, std::string(kStillGoing));
            continue;
        }
        // Past the first few, a run waits its turn, and its entry says so.
        const bool queued = result.runs.size() >= kRunsAtOnce;
        std::string run_id = push_job_run(job, due->slot, catchup, JobRunStatus::Running,
                                          queued ? std::string(kQueuedRun) : std::string("starting"));
        result.runs.push_back({job, std::move(run_id)});
    }
    if (!save_held_jobs(path, lock)) return std::nullopt;
    result.written = held_jobs_text();
    return result;
}

boost::asio::awaitable<std::size_t> scheduler_tick(std::shared_ptr<ScheduleServices> services,
                                                   std::int64_t now_s) {
    auto passes = [now_s] { return tick_passes(now_s); };
    auto result = co_await services->runtime->run_blocking(std::move(passes));
    if (!result) co_return 0;
    if (services->events && result->written)
        services->events->emit_text(std::string(kSchedulesEvent), std::string(*result->written));
    const std::size_t started = result->runs.size();
    // A few at a time: a hundred catch-up runs after a night with the lid
    // closed would otherwise open a hundred tabs and agents at once.
    auto queue = std::make_shared<RunQueue>();
    queue->runs.assign(std::make_move_iterator(result->runs.begin()),
                       std::make_move_iterator(result->runs.end()));
    const std::size_t runners = std::min(kRunsAtOnce, started);
    queue->runners = runners;
    for (std::size_t i = 0; i < runners; ++i) services->runtime->spawn(run_queued(services, queue));
    co_return started;
}

boost::asio::awaitable<void> scheduler_loop(std::shared_ptr<ScheduleServices> services, SchedulerPace pace) {
    using namespace boost::asio::experimental::awaitable_operators;
    if (!pace.now_s) pace.now_s = clock_seconds;
    if (!pace.pause) pace.pause = timer_pause;
    const std::shared_ptr<CancelToken> shutdown = services->shutdown;
    if (services->events) announce_saves_to(services->events);
    while (!shutdown->is_cancelled()) {
        const std::int64_t now_s = pace.now_s();
        co_await scheduler_tick(services, now_s);
        auto pause = pace.pause();
        auto quitting = shutdown->cancelled();
        co_await (std::move(pause) || std::move(quitting));
    }
    // What the runs changed in the last interval reaches the file before
    // the process ends; on the blocking pool, as every write of the store.
    co_await services->runtime->run_blocking([] { save_unsaved_jobs(); });
}

}  // namespace trelvin::app::schedules
