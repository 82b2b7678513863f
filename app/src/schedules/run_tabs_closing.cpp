#include "schedules/run_tabs_closing.hpp"

#include <malloc.h>

#include <optional>
#include <utility>

#include "schedules/run_entries.hpp"
#include "schedules/store.hpp"
#include "sessions/close_tab.hpp"
#include "sessions/manager.hpp"
#include "tabs/closing.hpp"

namespace trelvin::app::schedules {

namespace {

bool live_tab(const JobRun& run) { return run.tab && !run.archived; }

bool active(JobRunStatus status) {
    return status == JobRunStatus::Running || status == JobRunStatus::Waiting;
}

// Built outside the coroutine: g++ 12 mishandles init-captures inside one.
auto archived_job(events::EventSink* events, std::string job_id, std::string run_id) {
    return [events, job_id = std::move(job_id), run_id = std::move(run_id)] {
        mark_run_archived(events, job_id, run_id);
    };
}

auto job_of(std::string job_id) {
    return [job_id = std::move(job_id)]() -> std::optional<Job> { return load_job(job_id); };
}

}  // namespace

boost::asio::awaitable<void> archive_run_tab(ScheduleServices& services, std::string job_id,
                                             std::string run_id, std::string tab_name) {
    sessions::SessionsManager& manager = *services.sessions;
    if (sessions::SessionPtr tab = co_await sessions::resolve_tab(manager, tab_name)) {
        bool ours = false;
        {
            auto state = co_await tab->state.read();
            ours = state->scheduled_run == sessions::ScheduledRunTag{job_id, run_id};
        }
        if (ours) {
            const auto parts = tabs::close_parts(*services.tabs);
            (void)co_await sessions::close_tab(manager, tab->id, true, parts);
            (void)co_await tabs::finish_tab_close(*services.tabs);
            // A run's tab and agent took tens of megabytes: give them back.
            ::malloc_trim(0);
        }
    }
    auto mark = archived_job(services.events.get(), std::move(job_id), std::move(run_id));
    co_await services.runtime->run_blocking(std::move(mark));
}

namespace {

// The finished runs past the ten newest with a live tab, newest first.
std::vector<const JobRun*> old_runs(const Job& job) {
    std::vector<const JobRun*> out;
    std::size_t live = 0;
    for (const JobRun& run : job.runs) {
        if (!live_tab(run)) continue;
        if (++live <= kKeptRunTabs) continue;
        if (!active(run.status)) out.push_back(&run);
    }
    return out;
}

}  // namespace

std::vector<std::string> old_run_tabs(const Job& job) {
    std::vector<std::string> names;
    for (const JobRun* run : old_runs(job)) names.push_back(*run->tab);
    return names;
}

boost::asio::awaitable<void> close_old_run_tabs(ScheduleServices& services, std::string job_id) {
    // Read without the lock; each archived update reads the file again.
    auto read = job_of(std::move(job_id));
    const std::optional<Job> job = co_await services.runtime->run_blocking(std::move(read));
    if (!job) co_return;
    // Each old run by its own id: a reused name may also be on one of the
    // ten newest runs, whose tab stays.
    const std::vector<const JobRun*> runs = old_runs(*job);
    for (const JobRun* run : runs) co_await archive_run_tab(services, job->id, run->id, *run->tab);
}

}  // namespace trelvin::app::schedules
