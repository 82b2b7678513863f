/*
 * Decides whether a scheduled job may be stored, and returns either the cleaned-up job or one
 * sentence of refusal. The checks run from cheap to costly: the texts, the folder on disk, the
 * schedule against the clock, and, for a job that is on, its placeholders and the workflows listed
 * in its folder. The first refusal ends the work, so later checks may rely on what earlier ones
 * settled. The job is taken by value and changed along the way, so a refused caller gets only the
 * text back.
 */
#include "schedules/validate.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <system_error>
#include <variant>

#include "approvals/unattended_rules.hpp"
#include "util/clock.hpp"
#include "util/local_time.hpp"
#include "util/text.hpp"
#include "workflows/listing.hpp"
#include "workflows/placeholders.hpp"
#include "workflows/trust.hpp"

namespace trelvin::app::schedules {

namespace {

void add_found(std::vector<std::string>& out, std::string_view label, std::string_view text) {
    // Each find becomes a string of its own, so the result does not depend on how long the checked
    // text lives.
    for (std::string_view p : workflows::placeholders_in(text))
        out.push_back(fmt::format("{}: {}", label, p));
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) out += (i > 0 ? "; " : "") + items[i];
    return out;
}

bool blank(std::string_view text) { return util::trim(text).empty(); }

bool is_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    // The overload with an error code does not throw: a path that is missing or can't be read
    // gives false and so becomes an ordinary refusal.
    return !folder.empty() && std::filesystem::is_directory(folder, ec);
}

// The one-time moment: the earlier instant of a repeated hour, none for a
// malformed text or an hour the clocks skip.
std::optional<std::int64_t> once_instant(std::string_view at) {
    auto when = util::read_local_date_time(at);
    if (!when) return std::nullopt;
    auto instants = util::local_instants(*when);
    if (instants.empty()) return std::nullopt;
    return instants.front();
}

// Returns nothing when the schedule is fine. Each kind looks only at the field it uses: hours for
// Every, at for the timed kinds, and neither for Hourly.
std::optional<std::string> schedule_refusal(const Schedule& schedule) {
    switch (schedule.kind) {
        case ScheduleKind::Hourly:
            return std::nullopt;
        case ScheduleKind::Every:
            // Both ends are allowed: 2 and 12 pass, 1 and 13 are refused.
            if (schedule.hours < 2 || schedule.hours > 12) return "Every 2 to 12 hours.";
            return std::nullopt;
        case ScheduleKind::Daily:
        case ScheduleKind::Weekdays:
            if (!util::read_time_of_day(schedule.at)) return "A time like 09:00.";
            return std::nullopt;
        case ScheduleKind::Once: {
            auto moment = once_instant(schedule.at);
            // A text that can't be read and a local time the clocks skip both end here, since
            // once_instant gives nothing for either.
            if (!moment) return "A date and time like 2026-11-14T08:00.";
            const std::int64_t now_s = util::now_ms() / 1000;
            // The clock is cut to whole seconds and an equal moment counts as passed: at 5,000,900
            // ms now_s is 5000, so 5000 is refused and 5001 accepted.
            if (*moment <= now_s) return "That time has passed: a one-time schedule needs a time to come.";
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

// An empty result means nothing is left to fill in, and validate_schedule_job relies on that to
// let a job be turned on.
std::vector<std::string> schedule_summary_lines(std::string_view name, std::string_view prompt,
                                                std::string_view workflow_note, std::string_view agent,
                                                std::string_view model, std::span<const std::string> allow) {
    std::vector<std::string> out;
    add_found(out, "name", name);
    add_found(out, "prompt", prompt);
    add_found(out, "workflow note", workflow_note);
    add_found(out, "agent", agent);
    add_found(out, "model", model);
    for (const std::string& entry : allow) add_found(out, "allow", entry);
    return out;
}

std::expected<workflows::Workflow, std::string> check_job_workflow(const std::filesystem::path& folder,
                                                                   const JobWorkflow& wanted) {
    std::vector<workflows::Workflow> listed = workflows::list_workflows(folder);
    workflows::Workflow* found = nullptr;
    // The match is by id alone, so a renamed workflow is still found; were an id listed twice, the
    // first would win.
    for (workflows::Workflow& w : listed)
        if (w.id == wanted.id) {
            found = &w;
            break;
        }
    // The name stored in the job is used here because there is no listed workflow to take one
    // from; the id stands in when that name is empty.
    if (!found)
        return std::unexpected(fmt::format("No workflow “{}” in this space: pick one (Edit).",
                                           wanted.name.empty() ? wanted.id : wanted.name));
    const workflows::StartCheck check = workflows::check_workflow_start(*found, std::nullopt);
    if (const auto* blocked = std::get_if<workflows::StartBlocked>(&check))
        return std::unexpected(blocked->text);
    if (std::holds_alternative<workflows::StartNeedsTrust>(check))
        return std::unexpected(fmt::format(
            "Review “{}”'s commands first: start it once from the Workflows panel. A scheduled run "
            "never runs commands you have not seen.",
            found->name));
    // Reached only once the start check has neither blocked the workflow nor asked for trust, so
    // an imported one hears about those first.
    if (found->first_run)
        return std::unexpected(fmt::format(
            "“{}” was imported: run it once from the Workflows panel before it runs on a schedule.",
            found->name));
    // found points into the local list, which ends with this call, so the workflow is moved out
    // instead of copied.
    return std::move(*found);
}

std::expected<Job, std::string> validate_schedule_job(Job job) {
    if (blank(job.name)) return std::unexpected("A schedule needs a name.");
    // Exactly one of prompt and workflow must be given; a prompt of blanks alone counts as none.
    if (job.workflow) {
        if (!blank(job.prompt))
            return std::unexpected("A schedule sends a prompt or runs a workflow, not both.");
        if (blank(job.workflow->id)) return std::unexpected("Pick the workflow it runs.");
    } else if (blank(job.prompt)) {
        return std::unexpected("A schedule needs a prompt or a workflow.");
    }
    if (!is_folder(job.folder))
        return std::unexpected(fmt::format("{} is not a folder on this computer.", job.folder.string()));
    // Checked for a job that is off as well, so even a paused one-time job needs a moment still to
    // come.
    if (auto refusal = schedule_refusal(job.schedule)) return std::unexpected(std::move(*refusal));

    std::vector<std::string> allow;
    for (const std::string& entry : job.allow) {
        std::string_view kept = util::trim(entry);
        if (!kept.empty()) allow.emplace_back(kept);
    }
    // Replaced before the checks below, so they judge the same trimmed entries that get stored.
    job.allow = std::move(allow);

    if (job.on) {
        // The note is passed as a view into job, which outlives the call; both arms are views so
        // that no temporary string is made.
        const std::vector<std::string> found = schedule_summary_lines(
            job.name, job.prompt, job.workflow ? std::string_view(job.workflow->note) : std::string_view(),
            job.agent, job.model, job.allow);
        if (!found.empty())
            return std::unexpected("Fill in the placeholders before you turn it on: " + joined(found));
        if (job.workflow) {
            auto listed = check_job_workflow(job.folder, *job.workflow);
            if (!listed) return std::unexpected(std::move(listed.error()));
            // The listed name replaces the stored one, which may be out of date. A job that is off
            // skips this and keeps the name it came with.
            job.workflow->name = listed->name;
        }
    }

    // Outside the block above on purpose of scope: an allow entry that is refused for unattended
    // use stops a job that is off, too.
    for (const std::string& entry : job.allow)
        if (auto reason = approvals::unattended_refusal(entry))
            return std::unexpected(fmt::format("`{}`: {}.", entry, *reason));

    job.deleted = false;
    return job;
}

}  // namespace trelvin::app::schedules
