#pragma once
// The job store's file: jobs.json in the configuration folder, and the list
// held in memory between operations. Every change holds the process-wide
// schedules lock from the look at the list until the write is done (or, for
// a run's progress, until the list is marked for its coming write); the
// "schedules" event follows after the lock is let go. All of it blocks on
// the disk: callers on the runtime reach it through run_blocking.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "events/event_sink.hpp"
#include "schedules/jobs.hpp"
#include "sessions/tab_state.hpp"
#include "workflows/tab_creator.hpp"

namespace trelvin::app::schedules {
struct ScheduleServices;
}

namespace trelvin::app::schedules {

inline constexpr std::string_view kJobsFile = "jobs.json";
inline constexpr std::string_view kSchedulesEvent = "schedules";

// jobs.json in the configuration folder.
std::filesystem::path jobs_file();

// Held around every read-modify-write of jobs.json; never across a wait
// for anything but that file.
std::mutex& schedules_lock();

// The jobs of the file; none when it is missing. A job that does not read
// is left out, said once (see sessions::read_items_of_text); a file that
// cannot be read or is no list gives "{path} cannot be read: {reason}".
std::expected<std::vector<Job>, std::string> read_jobs_file(const std::filesystem::path& path);

// Writes the whole list, mode 0600; a failure gives "Could not save
// schedules to {path}: {reason}".
std::expected<void, std::string> write_jobs_file(const std::filesystem::path& path,
                                                 const std::vector<Job>& jobs);

// The store holds the list between operations and looks at the file's
// stamp (inode, size, times) before each: a file that another writer
// replaced is read again, and wins over changes not yet written. All of
// these are called with the schedules lock held.
//
// The held list of the file; a file that does not read gives the message of
// read_jobs_file. The pointer is good until the lock is let go.
std::expected<std::vector<Job>*, std::string> held_jobs(const std::filesystem::path& path);
// Writes the held list at once; a failure forgets it, so the next operation
// reads the file as it stayed, unless `keep_if_unwritten`, which keeps it
// marked for the next save. The lock is let go while the disk works and
// taken again before it returns: what the caller found in the list before
// may have changed since.
std::expected<void, std::string> save_held_jobs(const std::filesystem::path& path,
                                                std::unique_lock<std::mutex>& lock,
                                                bool keep_if_unwritten = false);
// A run's entry changed in the held list: written within kSaveInterval and
// announced then, when `app` is the sink given to announce_saves_to (the
// application's, which lives as long as the process). With any other sink,
// or none, written at once: the text to announce after the lock is let go,
// or the write's failure. A deferred write that fails is said on standard
// error once and tried again at the next interval.
std::expected<std::shared_ptr<const std::string>, std::string> held_jobs_changed(
    const std::filesystem::path& path, events::EventSink* app, std::unique_lock<std::mutex>& lock);
// Sends "schedules" with the text, when there are both.
void announce(events::EventSink* app, const std::shared_ptr<const std::string>& text);
// Every job in its compact form, as the window lists them; kept until the
// next change. None when the list cannot be written.
std::shared_ptr<const std::string> held_jobs_text();

// How long a change of a run's entry may wait for its write: what a crash
// can lose of the runs' progress, never the file.
inline constexpr std::chrono::milliseconds kSaveInterval{1000};

// The sink that deferred saves announce to; no lock held.
void announce_saves_to(const std::shared_ptr<events::EventSink>& app);
// Writes changes still waiting for their save now, and announces them; no
// lock held. At quit, and for tests.
void save_unsaved_jobs();

// Sends "schedules" with every job in its compact form, as text; a failure
// is dropped.
void emit_schedules_changed(events::EventSink& app, const std::vector<Job>& jobs);

// The first run, job by job in file order and run by run in list order,
// that names the tab's agent and is not archived.
JobRun* first_open_run(std::vector<Job>& jobs, std::string_view agent_name);

// The open run of the tab the run tagged: the tagged job's tagged run, while
// it names the agent and is not archived. A reused name never leads to
// another job's old entry.
JobRun* tagged_open_run(std::vector<Job>& jobs, std::string_view agent_name,
                        const sessions::ScheduledRunTag& tag);

// Under the lock: reads jobs.json, lets `change` alter the first open run of
// the agent's tab (when there is one), writes the list back and, with an
// application handle, announces it. Written back also when no run matched;
// a file that cannot be read is left untouched. Failures are dropped. A
// tagged tab changes only its tagged run.
void change_open_run(events::EventSink* app, const std::filesystem::path& path, std::string_view agent_name,
                     const std::function<void(JobRun&)>& change,
                     const std::optional<sessions::ScheduledRunTag>& tag = std::nullopt);

// The person took over the tab: its run becomes interactive.
void mark_job_run_interactive(events::EventSink* app, std::string_view agent_name,
                              const std::optional<sessions::ScheduledRunTag>& tag = std::nullopt);

inline constexpr std::size_t kMaxJobRuns = 50;
inline constexpr std::string_view kLeftoverRunDetail = "failed: the app closed during the run";

// Who an agent tab is when it changes schedules.
using workflows::creator_key;
using workflows::TabCreator;

// The jobs as the store holds them (changes not yet written included);
// empty on any failure.
std::vector<Job> load_jobs();
// The first job with that id, deleted ones included.
std::optional<Job> load_job(std::string_view id);
// The same in the compact form of the window's list; none when the file
// cannot be read.
std::shared_ptr<const std::string> load_jobs_text();

// Whether the tab may change the stored job: only the tab that made it, in
// this process.
std::expected<void, std::string> check_schedule_owner(const Job& stored, const TabCreator& creator);

// Appends the job under a new id ("j" and the clock's milliseconds, raised
// past any id the list has), with no runs and `last_slot` now; gives a copy.
// The caller holds the lock and writes the list back.
Job insert_new_job(std::vector<Job>& jobs, Job job, std::int64_t now_s);

// Puts a new run first ("r" and the clock's milliseconds, raised past any id
// the job's runs have), keeping the newest kMaxJobRuns; gives its id. The
// caller holds the lock and writes the list back.
std::string push_job_run(Job& job, std::int64_t at, bool catchup, JobRunStatus status, std::string detail);

// Validates, then under the lock replaces the live job with the id or
// inserts a new one; a tab may only change its own jobs and never insert
// under an id. The list is written back even after a refusal. Blocking.
std::expected<Job, std::string> upsert_schedule(events::EventSink* app, Job job,
                                                const std::optional<TabCreator>& creator);

// Marks the live job deleted and off, keeping its runs, then prunes; gives
// its name. The file work runs on the blocking pool.
boost::asio::awaitable<std::expected<std::string, std::string>> delete_schedule_job(
    ScheduleServices& services, std::string id, std::optional<TabCreator> creator);

// Drops the deleted jobs that no active run and no open, unarchived run
// tab still needs. Failures are dropped.
boost::asio::awaitable<void> prune_deleted_jobs(ScheduleServices& services);

// At start, before the scheduler: runs a previous process left running or
// waiting become failed. A file that is there but does not read is set
// aside with a "warning: " line and the notice. Blocking, under the lock;
// no event; other failures are dropped.
void repair_leftover_runs(const std::filesystem::path& path);

}  // namespace trelvin::app::schedules
