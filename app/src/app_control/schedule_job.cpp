/*
 * Settles the loose JSON of a schedule into a validated job, and lays changes over a stored job as
 * JSON of the same kind. The arguments are copied, then completed in place: folder, space, agent,
 * workflow with its inputs, defaults. Only then is the object parsed, stripped of id, ownership
 * and run history, and validated. The first step that fails ends the work with its sentence.
 */
#include "app_control/schedule_job.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "json/record.hpp"
#include "schedules/validate.hpp"
#include "tabs/create_agent.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::app_control {

namespace {

namespace fs = std::filesystem;
using json::ordered_json;

// The trimmed text of a string member, empty for anything else.
std::string trimmed_text(const ordered_json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return {};
    return std::string(util::trim(found->get_ref<const std::string&>()));
}

// The path's parts without the empty and "." ones a trailing slash or a
// "./" leaves, so "/a/b/" and "/a/./b" are the same folder as "/a/b".
std::vector<fs::path> parts(const fs::path& path) {
    // Works on the text alone: ".." stays in and links are not followed, so "/a/x/../b" differs
    // from "/a/b".
    std::vector<fs::path> out;
    for (const auto& part : path)
        if (!part.empty() && part != ".") out.push_back(part);
    return out;
}

// The folder's last part as text; empty for the root or a "..".
std::string last_part(const fs::path& folder) {
    const auto all = parts(folder);
    if (all.empty() || all.back() == ".." || all.back() == folder.root_path()) return {};
    return util::from_utf8_lossy(all.back().native());
}

}  // namespace

std::expected<schedules::Job, std::string> job_from_arguments(const ordered_json& arguments,
                                                              const std::optional<std::string>& tab_folder,
                                                              const std::optional<std::string>& tab_space,
                                                              const std::string& default_agent) {
    if (!arguments.is_object())
        return std::unexpected(std::string("`args` must be an object: the schedule."));
    ordered_json object = arguments;

    fs::path folder;
    // A blank or non-string `folder` counts as not given and falls back to the tab's folder.
    if (const auto typed = trimmed_text(object, "folder"); !typed.empty())
        folder = tabs::resolve_home_path(typed);
    else if (tab_folder)
        folder = fs::path(*tab_folder);
    else
        return std::unexpected(std::string("You have no folder of your own; name one with `folder`."));
    object["folder"] = folder.string();

    std::string space = trimmed_text(object, "space");
    if (space.empty()) {
        // The tab's space goes only with the tab's own folder. For a tab in "/a/b" with space
        // "Work", the folder "/a/b/" gives "Work", while "/a/c" gives "c".
        if (tab_folder && tab_space && parts(folder) == parts(fs::path(*tab_folder)))
            space = *tab_space;
        else
            space = last_part(folder);
    }
    object["space"] = space;

    if (trimmed_text(object, "agent").empty()) object["agent"] = default_agent;

    // Taken out first, because it ends up as the workflow's note and not as a member of its own.
    // The value is moved out before the erase, which invalidates `found`.
    std::optional<ordered_json> inputs;
    if (auto found = object.find("inputs"); found != object.end()) {
        inputs = std::move(*found);
        object.erase(found);
    }
    // The string "nightly" becomes an object with id "nightly" and an empty note; an object goes
    // back as it was; null is dropped as if never given.
    if (auto found = object.find("workflow"); found != object.end()) {
        ordered_json workflow = std::move(*found);
        object.erase(found);
        if (workflow.is_string())
            object["workflow"] = ordered_json{
                {"id", std::string(util::trim(workflow.get_ref<const std::string&>()))}, {"note", ""}};
        else if (workflow.is_object())
            object["workflow"] = std::move(workflow);
        else if (!workflow.is_null())
            return std::unexpected(std::string("`workflow` is the workflow's id, a string."));
    }
    // Replaces a note the workflow object already had. Null is refused here, unlike a null
    // `workflow`.
    if (inputs) {
        if (!inputs->is_string())
            return std::unexpected(std::string("`inputs` is text: what the workflow run should know."));
        const auto workflow = object.find("workflow");
        if (workflow == object.end() || !workflow->is_object())
            return std::unexpected(std::string("`inputs` go with a `workflow`."));
        (*workflow)["note"] = std::move(*inputs);
    }
    // A blank prompt passes, which arguments_over_job relies on when it empties the prompt for a
    // new workflow.
    if (object.contains("workflow") && !trimmed_text(object, "prompt").empty())
        return std::unexpected(std::string("Give a `prompt` or a `workflow`, not both."));

    if (!object.contains("on")) object["on"] = true;
    if (!object.contains("skip_if_unchanged")) object["skip_if_unchanged"] = true;

    auto parsed = json::from_value<schedules::Job>(object);
    if (!parsed) return std::unexpected(fmt::format("Not a schedule: {}.", parsed.error().text()));
    schedules::Job job = std::move(*parsed);
    // Cleared after parsing, so no value from the arguments survives. This also strips an object
    // made by arguments_over_job: a caller that wants to keep these must take them from the stored
    // job.
    job.id.clear();
    job.created_by.reset();
    job.created_by_session.reset();
    job.last_slot = 0;
    job.last_head.reset();
    job.runs.clear();
    return schedules::validate_schedule_job(std::move(job));
}

ordered_json arguments_over_job(const schedules::Job& stored, const ordered_json& changes) {
    auto written = schedules::job_value(stored);
    // A stored job's folder was UTF-8 when it was written; should it not be,
    // the changes alone are read, and the folder rule answers for it.
    ordered_json object = written ? std::move(*written) : ordered_json::object();
    if (!changes.is_object()) return object;
    // Both tests come before the overlay, so that the old prompt or workflow does not clash with
    // the new one in job_from_arguments. Changes that carry both get both back from the loop, and
    // a non-blank prompt beside a workflow is then refused there.
    if (changes.contains("prompt")) object.erase("workflow");
    if (changes.contains("workflow")) object["prompt"] = "";
    // Only top-level members are laid over: a nested object replaces the stored one whole, and
    // null is written as null, not taken as a removal.
    for (const auto& [key, value] : changes.items()) object[key] = value;
    return object;
}

std::string describe_recurrence(const schedules::Schedule& schedule) {
    using schedules::ScheduleKind;
    switch (schedule.kind) {
        case ScheduleKind::Hourly:
            return "hourly";
        case ScheduleKind::Every:
            return fmt::format("every {} hours", schedule.hours);
        case ScheduleKind::Daily:
            return fmt::format("daily at {}", schedule.at);
        case ScheduleKind::Weekdays:
            return fmt::format("weekdays at {}", schedule.at);
        case ScheduleKind::Once: {
            std::string at = schedule.at;
            std::replace(at.begin(), at.end(), 'T', ' ');
            return fmt::format("once, at {}", at);
        }
    }
    return "hourly";
}

}  // namespace trelvin::app::app_control
