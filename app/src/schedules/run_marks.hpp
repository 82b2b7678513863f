#pragma once
// The job store behind the marks a tab's scheduled run leaves on its entry.
#include <memory>

#include "sessions/run_marks.hpp"

namespace trelvin::app::schedules {

// Marks on the runs of jobs.json, each under the schedules lock.
std::shared_ptr<sessions::ScheduledRunMarks> job_run_marks();

}  // namespace trelvin::app::schedules
