#pragma once
// What the window's Schedules panel asks for: the list, a save as the person
// edited the job, and a run at once outside the job's schedule. The file
// work runs on the blocking pool; a run started by hand goes on as a task
// of its own.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "schedules/jobs.hpp"
#include "schedules/services.hpp"

namespace trelvin::app::schedules {

inline constexpr std::string_view kNoSuchSchedule = "No such schedule.";
inline constexpr std::string_view kAlreadyRunning = "It is already running.";

// The jobs in their window form; a job that cannot be shown is left out.
json::ordered_json window_list(const std::vector<Job>& jobs);

// Every job of jobs.json in its window form, deleted ones too; none when the
// file is missing or damaged.
boost::asio::awaitable<json::ordered_json> list_schedules(ScheduleServices& services);

// The person's save: never refused by the owner rule, a new job when the id
// is empty or names no live job. Gives the saved job in its window form.
boost::asio::awaitable<std::expected<json::ordered_json, std::string>> save_schedule(
    ScheduleServices& services, Job job);

// Records a run of the job now and starts it, whether the job is on or not;
// last_slot is left alone. The list is written back after a refusal too.
boost::asio::awaitable<std::expected<void, std::string>> run_schedule(
    std::shared_ptr<ScheduleServices> services, std::string id);

}  // namespace trelvin::app::schedules
