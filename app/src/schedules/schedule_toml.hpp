#pragma once
// The schedule of a shared schedule file: a TOML table with the keys of the
// JSON form (a `kind` that may also be its number, 0 to 4) or an array of
// the kind and its field. A TOML date or time is not text and never an `at`.
#include <toml++/toml.h>

#include "config/toml_read.hpp"
#include "schedules/jobs.hpp"

namespace trelvin::app::schedules {

config::ReadResult<Schedule> read_schedule_toml(const ::toml::node& node);

}  // namespace trelvin::app::schedules
