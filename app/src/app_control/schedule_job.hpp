#pragma once
// A schedule job from the loose JSON an agent writes in `args`: what it
// leaves out comes from its tab, what records ownership or run history is
// never taken from it. Values and sentences only; nothing here touches a
// file but the validation's reads of the folder.
#include <expected>
#include <optional>
#include <string>

#include "json/value.hpp"
#include "schedules/jobs.hpp"

namespace trelvin::app::app_control {

// The job the arguments describe, validated, with an empty id; or the
// first failure's sentence. The tab's folder and space are none when no
// tab is known.
std::expected<schedules::Job, std::string> job_from_arguments(const json::ordered_json& arguments,
                                                              const std::optional<std::string>& tab_folder,
                                                              const std::optional<std::string>& tab_space,
                                                              const std::string& default_agent);

// The stored job as an object with the changes laid over it: a changed
// prompt drops the workflow, a changed workflow empties the prompt.
json::ordered_json arguments_over_job(const schedules::Job& stored, const json::ordered_json& changes);

// One line: "hourly", "every 3 hours", "daily at 08:00", "once, at 2026-11-14 08:00".
std::string describe_recurrence(const schedules::Schedule& schedule);

}  // namespace trelvin::app::app_control
