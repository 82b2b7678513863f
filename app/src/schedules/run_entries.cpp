/*
 * Writes a run's progress into its job's entry. A writer hands a lambda to update_run, which looks
 * up the job and the run by id, or straight to update_jobs when only the job matters. update_jobs
 * takes the lock, gets the held list, lets the lambda change it, saves, unlocks and announces. The
 * void writers drop the answer, so a missing entry or a failing file does not reach their callers;
 * record_result turns it into its error.
 */
#include "schedules/run_entries.hpp"

#include <fmt/format.h>

#include <functional>
#include <mutex>
#include <utility>

#include "schedules/store.hpp"

namespace trelvin::app::schedules {

namespace {

// The two fields are independent: a save that fails comes after the change, so found can be true
// beside a failure. Whoever reads both has to look at failure first.
struct Updated {
    bool found = false;
    // The store's sentence when the file could not be read or written.
    std::optional<std::string> failure;
};

// `change` answers whether it found what it changes; the list is written
// back either way.
Updated update_jobs(events::EventSink* app, const std::function<bool(std::vector<Job>&)>& change) {
    const std::filesystem::path path = jobs_file();
    Updated out;
    // Declared outside the block so that the saved text outlives the lock and is announced without
    // holding it.
    std::shared_ptr<const std::string> text;
    {
        std::unique_lock lock(schedules_lock());
        auto jobs = held_jobs(path);
        if (!jobs) {
            out.failure = std::move(jobs.error());
            return out;
        }
        // The lambda edits the held list itself, not a copy, so it has to run while the lock is
        // held.
        out.found = change(**jobs);
        auto saved = held_jobs_changed(path, app, lock);
        if (!saved) {
            out.failure = std::move(saved.error());
            return out;
        }
        text = std::move(*saved);
    }
    announce(app, text);
    return out;
}

// The pointer leads into the vector: it is good only under the lock and until the vector changes
// its size.
Job* find_job(std::vector<Job>& jobs, std::string_view job_id) {
    for (Job& job : jobs)
        if (job.id == job_id) return &job;
    return nullptr;
}

// Runs `change` at most once, on the first run with the id in the first job with the id, so a
// callback may move out of what it captured. When the job or the run is missing it is not called
// and found stays false.
Updated update_run(events::EventSink* app, std::string_view job_id, std::string_view run_id,
                   const std::function<void(Job&, JobRun&)>& change) {
    return update_jobs(app, [&](std::vector<Job>& jobs) {
        Job* job = find_job(jobs, job_id);
        if (!job) return false;
        for (JobRun& run : job->runs)
            if (run.id == run_id) {
                change(*job, run);
                return true;
            }
        return false;
    });
}

}  // namespace

// One text comes back without a separator, an empty list as an empty string.
std::string join_detail(const std::vector<std::string>& texts) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += kDetailSeparator;
        out += texts[i];
    }
    return out;
}

void record_tab_opened(events::EventSink* app, std::string_view job_id, std::string_view run_id,
                       std::string agent_name) {
    update_run(app, job_id, run_id, [&](Job&, JobRun& run) {
        run.tab = std::move(agent_name);
        run.detail = std::string(kRunningDetail);
    });
}

void record_saved_conversation(events::EventSink* app, std::string_view job_id, std::string_view run_id,
                               std::int64_t saved) {
    update_run(app, job_id, run_id, [&](Job&, JobRun& run) { run.saved = saved; });
}

// A waiting run is also passed over by old_runs, so its tab is not closed while the person is
// needed.
void record_waiting(events::EventSink* app, std::string_view job_id, std::string_view run_id,
                    std::string_view step) {
    update_run(app, job_id, run_id, [&](Job&, JobRun& run) {
        run.status = JobRunStatus::Waiting;
        run.detail = fmt::format("needs you: {}", step);
    });
}

void record_resumed(events::EventSink* app, std::string_view job_id, std::string_view run_id) {
    update_run(app, job_id, run_id, [](Job&, JobRun& run) {
        run.status = JobRunStatus::Running;
        run.detail = std::string(kRunningDetail);
    });
}

void record_early_failure(events::EventSink* app, std::string_view job_id, std::string_view run_id,
                          std::string_view message) {
    update_run(app, job_id, run_id, [&](Job&, JobRun& run) {
        run.status = JobRunStatus::Failed;
        run.detail = fmt::format("failed: {}", message);
    });
}

void mark_run_skipped(events::EventSink* app, std::string_view job_id, std::string_view run_id,
                      const std::vector<std::string>& notes) {
    update_run(app, job_id, run_id, [&](Job&, JobRun& run) {
        run.status = JobRunStatus::Skipped;
        run.detail = join_detail(notes);
    });
}

// Changes the job and no run, hence update_jobs directly. The head is moved only when the job is
// there.
void save_last_head(events::EventSink* app, std::string_view job_id, std::optional<std::string> head) {
    update_jobs(app, [&](std::vector<Job>& jobs) {
        Job* job = find_job(jobs, job_id);
        if (job) job->last_head = std::move(head);
        return job != nullptr;
    });
}

// From here on live_tab is false for the run: it no longer counts among the kept tabs and is not
// listed for closing again.
void mark_run_archived(events::EventSink* app, std::string_view job_id, std::string_view run_id) {
    update_run(app, job_id, run_id, [](Job&, JobRun& run) { run.archived = true; });
}

// Text "done", notes {"checks passed"}, two refused calls and a deleted job give "done · checks
// passed · 2 refused · job deleted".
std::expected<JobRun, NotRecorded> record_result(events::EventSink* app, std::string_view job_id,
                                                 std::string_view run_id, JobRunStatus status,
                                                 std::string text, std::vector<std::string> notes) {
    std::optional<JobRun> copy;
    const Updated updated = update_run(app, job_id, run_id, [&](Job& job, JobRun& run) {
        // Read in the same locked update that writes the result, so the count is the one the entry
        // holds at that moment.
        if (run.refused > 0) notes.push_back(fmt::format("{} refused", run.refused));
        if (job.deleted) notes.emplace_back(kJobDeletedNote);
        notes.insert(notes.begin(), std::move(text));
        run.status = status;
        run.detail = join_detail(notes);
        copy = run;
    });
    // Before the test of found: a file that could not be read leaves found false too and would
    // otherwise pass for a missing entry.
    if (updated.failure) return std::unexpected(NotRecorded{NotRecorded::Why::FileFailed, *updated.failure});
    if (!updated.found) return std::unexpected(NotRecorded{NotRecorded::Why::EntryGone, {}});
    // found is true only after the lambda ran, so copy is set here.
    return std::move(*copy);
}

}  // namespace trelvin::app::schedules
