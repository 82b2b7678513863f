#pragma once
// The job store's file: jobs.json in the configuration folder, the only
// state of the schedules. Every read-modify-write of it holds the
// process-wide schedules lock from the read until the write is done; the
// "schedules" event follows after the lock is let go. All of it blocks on
// the disk: callers on the runtime reach it through run_blocking.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "events/event_sink.hpp"
#include "schedules/jobs.hpp"

namespace trelvin::app::schedules {

inline constexpr std::string_view kJobsFile = "jobs.json";
inline constexpr std::string_view kSchedulesEvent = "schedules";

// jobs.json in the configuration folder.
std::filesystem::path jobs_file();

// Held around every read-modify-write of jobs.json; never across a wait
// for anything but that file.
std::mutex& schedules_lock();

// The jobs of the file; none when it is missing. A file that cannot be
// read or parsed gives "{path} cannot be read: {reason}".
std::expected<std::vector<Job>, std::string> read_jobs_file(const std::filesystem::path& path);

// Writes the whole list, mode 0600; a failure gives "Could not save
// schedules to {path}: {reason}".
std::expected<void, std::string> write_jobs_file(const std::filesystem::path& path,
                                                 const std::vector<Job>& jobs);

// Sends "schedules" with every job in its compact form; a failure is dropped.
void emit_schedules_changed(events::EventSink& app, const std::vector<Job>& jobs);

// The first run, job by job in file order and run by run in list order,
// that names the tab's agent and is not archived.
JobRun* first_open_run(std::vector<Job>& jobs, std::string_view agent_name);

// Under the lock: reads jobs.json, lets `change` alter the first open run of
// the agent's tab (when there is one), writes the list back and, with an
// application handle, announces it. Written back also when no run matched;
// a file that cannot be read is left untouched. Failures are dropped.
void change_open_run(events::EventSink* app, const std::filesystem::path& path, std::string_view agent_name,
                     const std::function<void(JobRun&)>& change);

// The person took over the tab: its run becomes interactive.
void mark_job_run_interactive(events::EventSink* app, std::string_view agent_name);

}  // namespace trelvin::app::schedules
