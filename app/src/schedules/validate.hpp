#pragma once
// The checks every job passes before it is stored, in a fixed order, the
// first refusal a sentence for the person. A job that is off may still be
// unfinished (placeholders, an untrusted workflow); one that is on must be
// able to run with nobody there.
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "schedules/jobs.hpp"
#include "workflows/model.hpp"

namespace trelvin::app::schedules {

// Every unfilled "{{fill: …}}" of the job's texts as "<label>: <placeholder>",
// field by field (name, prompt, workflow note, agent, model, then every allow
// entry as "allow") and in text order within one.
std::vector<std::string> schedule_summary_lines(std::string_view name, std::string_view prompt,
                                                std::string_view workflow_note, std::string_view agent,
                                                std::string_view model, std::span<const std::string> allow);

// The workflow the job runs as the folder lists it, when it may start with
// nobody there: steps, no placeholders, trusted commands, and an imported
// one run once by hand.
std::expected<workflows::Workflow, std::string> check_job_workflow(const std::filesystem::path& folder,
                                                                   const JobWorkflow& workflow);

// The job as it is to be stored (allow entries trimmed and the empty ones
// dropped, not deleted, the workflow's current name when on), or the first
// refusal. Reads the clock, the folder and the workflow files; no lock.
std::expected<Job, std::string> validate_schedule_job(Job job);

}  // namespace trelvin::app::schedules
