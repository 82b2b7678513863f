#pragma once
// Scheduled jobs and their runs, and the three forms they are written in:
// jobs.json (pretty), the compact form the window exchanges, and the TOML
// table of a schedule inside a shared schedule. One reader serves the JSON
// forms: keys in any order, unknown keys ignored, a key given twice refused,
// and one bad job or run makes the whole text unreadable.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/cursor.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "toml/value.hpp"

namespace trelvin::app::schedules {

struct JobWorkflow {
    std::string id;
    std::string name;
    std::string note;
    bool operator==(const JobWorkflow&) const = default;
};

enum class ScheduleKind { Hourly, Every, Daily, Weekdays, Once };

// When a job runs. Only the field of its kind means anything: `hours` for
// every, `at` (as entered, untrimmed) for daily, weekdays and once.
struct Schedule {
    ScheduleKind kind = ScheduleKind::Hourly;
    std::uint32_t hours = 0;
    std::string at;
    bool operator==(const Schedule&) const = default;
};

// Running and waiting are the active statuses.
enum class JobRunStatus { Running, Waiting, Diff, Quiet, Skipped, Failed };

struct JobRun {
    std::string id;
    std::int64_t at = 0;
    JobRunStatus status = JobRunStatus::Running;
    std::string detail;
    // The agent name of the tab the run opened.
    std::optional<std::string> tab;
    bool catchup = false;
    bool archived = false;
    bool interactive = false;
    // Calls refused because nobody was there to approve them.
    std::uint32_t refused = 0;
    // The stored conversation of the run's tab, which outlives the tab.
    std::optional<std::int64_t> saved;
    bool operator==(const JobRun&) const = default;
};

struct Job {
    std::string id;
    std::string name;
    std::string space;
    std::filesystem::path folder;
    std::string agent;
    std::string model;
    std::string prompt;
    std::optional<JobWorkflow> workflow;
    Schedule schedule;
    bool on = false;
    bool skip_if_unchanged = false;
    std::vector<std::string> allow;
    bool deleted = false;
    std::optional<std::string> created_by;
    std::optional<std::string> created_by_session;
    std::int64_t last_slot = 0;
    std::optional<std::string> last_head;
    // Newest first.
    std::vector<JobRun> runs;
    bool operator==(const Job&) const = default;
};

std::string_view kind_word(ScheduleKind kind);
std::string_view status_word(JobRunStatus status);

json::ReadResult<void> read_value(const json::Node& node, JobWorkflow& out);
json::ReadResult<void> read_value(const json::Node& node, Schedule& out);
json::ReadResult<void> read_value(const json::Node& node, JobRun& out);
json::ReadResult<void> read_value(const json::Node& node, Job& out);

// The same records straight from the text, in the form jobs.json is written
// in (objects, no key unknown or given twice, a schedule's kind first). A
// false says only that the text is not in that form: read it again through
// a Node for the result and the refusal text.
bool stream_value(json::Cursor& cursor, JobWorkflow& out);
bool stream_value(json::Cursor& cursor, Schedule& out);
bool stream_value(json::Cursor& cursor, JobRun& out);
bool stream_value(json::Cursor& cursor, Job& out);

// A schedule from a parsed value, by the same rules as from text: an object
// whose string `kind` picks the field read, or an array of the kind's name
// and its field.
json::ReadResult<Schedule> read_schedule_json(const json::ordered_json& value);

// Adds "schedule" to an object being built: "kind", then "hours" for every
// or "at" for the kinds with a time.
void value_field_schedule(json::ordered_json& object, const Schedule& schedule);
// Adds "workflow" ({"id", "name", "note"}); without a workflow, null when
// `null_when_absent`, else nothing.
void value_field_job_workflow(json::ordered_json& object, const std::optional<JobWorkflow>& workflow,
                              bool null_when_absent);

// The job as a JSON value in its key order; fails on a folder that is not
// UTF-8 ("path contains invalid UTF-8 characters").
json::WriteResult<json::ordered_json> job_value(const Job& job);

// Jobs from the text of jobs.json, by the rules of the Node read; the
// streamed read first, the Node read when it refuses.
json::ReadResult<std::vector<Job>> read_jobs_json(std::string_view text);

// The bytes of jobs.json: a pretty array, "[]" when empty, no final line
// break. Written straight from the records, byte for byte the pretty form
// of job_value's values.
json::WriteResult<std::string> write_jobs_json(const std::vector<Job>& jobs);
// The compact form the window gets.
json::WriteResult<std::string> write_job_json(const Job& job);
// The jobs as the "schedules" event and command carry them: one compact
// array.
json::WriteResult<std::string> write_jobs_compact(const std::vector<Job>& jobs);
// The same compact text from the bytes write_jobs_json gave, which differ
// from it only by white space between tokens: one pass, for a large list
// written both ways.
std::string compact_jobs_text(std::string_view pretty);

// Adds the table `schedule` (kind, then hours or at) to a record being
// written as TOML.
void write_schedule_toml(const Schedule& schedule, toml::Value::Table& record);

}  // namespace trelvin::app::schedules
