/*
 * Serves the Schedules panel by moving file work onto the blocking pool and turning results into
 * window JSON or an error sentence. Starting a run by hand has two halves: under the schedules
 * lock the run is recorded and the list saved, then, back in the coroutine, the new list is sent
 * to the window and the run spawned. The first half hands over what the second needs in one
 * struct, so the lock is not held while the event goes out.
 */
#include "schedules/commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "json/written.hpp"
#include "schedules/loop.hpp"
#include "schedules/run.hpp"
#include "schedules/store.hpp"
#include "schedules/validate.hpp"
#include "util/clock.hpp"

namespace trelvin::app::schedules {

json::ordered_json window_list(const std::vector<Job>& jobs) {
    auto list = json::ordered_json::array();
    for (const Job& job : jobs) {
        auto one = job_value(job);
        // A job the window cannot be shown is left out rather than the list.
        if (one) list.push_back(std::move(*one));
    }
    return list;
}

namespace {

bool active(const JobRun& run) {
    return run.status == JobRunStatus::Running || run.status == JobRunStatus::Waiting;
}

std::int64_t clock_seconds() {
    const std::int64_t ms = util::now_ms();
    // Rounds towards the earlier second also before 1970: -1 ms gives -(1000 / 1000) = -1, where
    // plain division would give 0.
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

std::optional<std::string> refusal_of(const Job& job) {
    if (std::any_of(job.runs.begin(), job.runs.end(), active)) return std::string(kAlreadyRunning);
    const auto found = schedule_summary_lines(job.name, job.prompt, job.workflow ? job.workflow->note : "",
                                             job.agent, job.model, job.allow);
    if (!found.empty())
        return fmt::format("Fill in the placeholders first (Edit): {}", fmt::join(found, "; "));
    return std::nullopt;
}

// written stays null when the list could not be read or saved, and run stays empty unless a run
// was recorded, so a refusal has text to send but nothing to start.
struct ByHand {
    std::expected<void, std::string> result;
    std::shared_ptr<const std::string> written;
    std::optional<RunToStart> run;
};

ByHand record_run(const std::string& id, std::int64_t now_s) {
    const std::filesystem::path path = jobs_file();
    // Held until the return: jobs points into the shared list, and the text handed back has to
    // match what was just saved.
    std::unique_lock lock(schedules_lock());
    auto held = held_jobs(path);
    if (!held) return {std::unexpected(std::move(held.error())), nullptr, std::nullopt};
    std::vector<Job>* jobs = *held;
    auto job =
        std::find_if(jobs->begin(), jobs->end(), [&](const Job& j) { return j.id == id && !j.deleted; });
    std::optional<std::string> refusal = job == jobs->end() ? std::string(kNoSuchSchedule) : refusal_of(*job);
    std::optional<RunToStart> run;
    if (!refusal) {
        std::string run_id = push_job_run(*job, now_s, false, JobRunStatus::Running, "starting");
        run = RunToStart{*job, std::move(run_id)};
    }
    // A failed save hands back neither text nor run, so nothing is announced or started.
    if (auto saved = save_held_jobs(path, lock); !saved)
        return {std::unexpected(std::move(saved.error())), nullptr, std::nullopt};
    if (refusal) return {std::unexpected(std::move(*refusal)), held_jobs_text(), std::nullopt};
    return {{}, held_jobs_text(), std::move(run)};
}

}  // namespace

boost::asio::awaitable<json::ordered_json> list_schedules(ScheduleServices& services) {
    // The kept text of the list, not a tree of every job and run built anew.
    auto job = []() -> json::ordered_json {
        if (auto text = load_jobs_text()) return json::written_json(*text);
        return window_list(load_jobs());
    };
    co_return co_await services.runtime->run_blocking(std::move(job));
}

boost::asio::awaitable<std::expected<json::ordered_json, std::string>> save_schedule(
    ScheduleServices& services, Job job) {
    auto save = [events = services.events, job = std::move(job)]() mutable {
        return upsert_schedule(events.get(), std::move(job), std::nullopt);
    };
    auto saved = co_await services.runtime->run_blocking(std::move(save));
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    // The save has succeeded by now; an error here concerns the window form alone.
    auto value = job_value(*saved);
    if (!value) co_return std::unexpected(value.error().message());
    co_return std::move(*value);
}

boost::asio::awaitable<std::expected<void, std::string>> run_schedule(
    std::shared_ptr<ScheduleServices> services, std::string id) {
    // Taken before the hop to the pool, so waiting for a thread or the lock does not shift the
    // run's time.
    const std::int64_t now_s = clock_seconds();
    auto record = [id = std::move(id), now_s] { return record_run(id, now_s); };
    ByHand outcome = co_await services->runtime->run_blocking(std::move(record));
    if (outcome.written && services->events)
        services->events->emit_text(std::string(kSchedulesEvent), std::string(*outcome.written));
    // The task shares ownership of the services and is not awaited, so this answer tells that the
    // run was recorded, not how it ended.
    if (outcome.run) {
        auto task =
            run_scheduled_job(services, std::move(outcome.run->job), std::move(outcome.run->run_id), true);
        services->runtime->spawn(std::move(task));
    }
    co_return std::move(outcome.result);
}

}  // namespace trelvin::app::schedules
