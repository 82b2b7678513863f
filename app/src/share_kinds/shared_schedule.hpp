#pragma once
// A schedule job as a shared file: its texts scrubbed, written as a small
// TOML document that reads back, and read again as the record an import
// turns into a new, paused job.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "schedules/jobs.hpp"
#include "sharing/scrubber.hpp"

namespace trelvin::app::share_kinds {

inline constexpr std::string_view kScheduleFileSuffix = ".trelvin-schedule.toml";
inline constexpr std::string_view kNotASchedule = "Not a shared schedule: ";
inline constexpr std::string_view kScheduleNeeds =
    "A shared schedule needs a name, an agent, and a prompt or a workflow.";

// The part of a job that is shared; empty model and prompt mean none.
struct SharedSchedule {
    std::string name;
    std::string agent;
    std::string model;
    std::string prompt;
    std::optional<schedules::JobWorkflow> workflow;
    bool skip_if_unchanged = false;
    std::vector<std::string> allow;
    schedules::Schedule schedule;
    bool operator==(const SharedSchedule&) const = default;
};

// The job's name, agent, model, prompt, workflow fields and allow entries
// scrubbed in that order; the text, its findings and the file name, or
// "The shared file would not import: …" when the text does not read back.
std::expected<sharing::ShareOut, std::string> share_schedule_text(
    const schedules::Job& job, std::string_view version, std::string_view home,
    const std::vector<sharing::LocalIdentifier>& identifiers);

// The record of a shared text, values as written; refused past 64 KB, when
// it is not such a document, or when it sends no prompt and runs no
// workflow (or both).
std::expected<SharedSchedule, std::string> parse_shared_schedule(std::string_view text);

// {"name", "agent", "model" and "prompt" when not empty, "workflow" when
// present, "skip_if_unchanged", "allow", "schedule"}.
json::ordered_json shared_schedule_value(const SharedSchedule& schedule);

// The placeholders the record still holds, as the schedules list them.
std::vector<std::string> shared_schedule_holes(const SharedSchedule& schedule);

}  // namespace trelvin::app::share_kinds
