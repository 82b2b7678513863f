/*
 * Converts a schedule job to a shareable TOML text and back to a SharedSchedule.
 * share_schedule_text scrubs the job's texts, renders them and runs its own output through
 * parse_shared_schedule before handing it out. Writer and parser therefore have to agree on key
 * names and on what a valid schedule is, and a change to one needs the matching change in the
 * other. The remaining functions take a parsed record and produce the values a preview shows.
 * Failures come back as sentences, including those the TOML library throws.
 */
#include "share_kinds/shared_schedule.hpp"

#include <toml++/toml.h>

#include <fmt/format.h>

#include <utility>

#include "config/toml_read.hpp"
#include "schedules/schedule_toml.hpp"
#include "schedules/validate.hpp"
#include "sharing/agent_setup.hpp"
#include "sharing/places.hpp"
#include "toml/render.hpp"
#include "util/text.hpp"

namespace trelvin::app::share_kinds {

namespace {

using json::ordered_json;
using schedules::JobWorkflow;

// Written behind a "# " in the shared file, so it must stay on one line: text after a line break
// would be read as TOML, not as a comment.
constexpr std::string_view kHint =
    "Import it from the Schedules panel. It arrives paused: nothing runs until you turn it on.";

bool blank(std::string_view text) { return util::trim(text).empty(); }

// The returned field keeps a reference to `out`, which must live until read_record has run. The
// table is read into a local first, so a workflow with a missing id leaves `out` unset instead of
// half filled.
config::Field workflow_field(std::optional<JobWorkflow>& out) {
    return {"workflow", false, [&out](const ::toml::node& node) -> config::ReadResult<void> {
                JobWorkflow workflow;
                TRY_VOID(config::read_record(
                    node, "struct JobWorkflow",
                    {config::required_field("id", workflow.id), config::optional_field("name", workflow.name),
                     config::optional_field("note", workflow.note)}));
                out = std::move(workflow);
                return {};
            }};
}

// Marked as required, unlike the workflow. It also writes through a reference, so `out` must
// outlive the read.
config::Field schedule_field(schedules::Schedule& out) {
    return {"schedule", true, [&out](const ::toml::node& node) -> config::ReadResult<void> {
                out = TRY(schedules::read_schedule_toml(node));
                return {};
            }};
}

}  // namespace

std::expected<sharing::ShareOut, std::string> share_schedule_text(
    const schedules::Job& job, std::string_view version, std::string_view home,
    const std::vector<sharing::LocalIdentifier>& identifiers) {
    // Prepared once, since the same identifiers are used for every field and every allow entry
    // below.
    const sharing::PreparedIdentifiers prepared(identifiers);
    sharing::ShareOut out;
    // Each call is given the same out.changes, so the findings of all fields gather in one list.
    // The field word is the label passed along with the text.
    const auto scrub = [&](std::string_view text, std::string_view field) {
        return sharing::scrub_for_share(text, std::nullopt, field, home, prepared, out.changes);
    };
    SharedSchedule shared;
    shared.name = scrub(job.name, "name");
    shared.agent = scrub(job.agent, "agent");
    shared.model = scrub(job.model, "model");
    shared.prompt = scrub(job.prompt, "prompt");
    // The id, name and note share the label "workflow", so the label alone does not tell which of
    // the three was changed.
    if (job.workflow) {
        JobWorkflow workflow;
        workflow.id = scrub(job.workflow->id, "workflow");
        workflow.name = scrub(job.workflow->name, "workflow");
        workflow.note = scrub(job.workflow->note, "workflow");
        shared.workflow = std::move(workflow);
    }
    shared.allow.reserve(job.allow.size());
    for (const std::string& entry : job.allow) shared.allow.push_back(scrub(entry, "allow"));

    toml::Value::Table record;
    record.emplace_back("name", shared.name);
    record.emplace_back("agent", shared.agent);
    // An empty model or prompt is left out. The parser treats both keys as optional and keeps the
    // empty default, so the record reads back the same.
    if (!shared.model.empty()) record.emplace_back("model", shared.model);
    if (!shared.prompt.empty()) record.emplace_back("prompt", shared.prompt);
    record.emplace_back("skip_if_unchanged", job.skip_if_unchanged);
    record.emplace_back("allow", toml::Value::string_list(shared.allow));
    if (shared.workflow)
        record.emplace_back("workflow", toml::Value::Table{{"id", shared.workflow->id},
                                                           {"name", shared.workflow->name},
                                                           {"note", shared.workflow->note}});
    schedules::write_schedule_toml(job.schedule, record);
    auto document = toml::write_record(record, toml::Layout::MultiLine);
    if (!document) return std::unexpected(document.error().message());

    // The format line has to come before the document: in TOML, a key that follows a table header
    // belongs to that table and not to the top level.
    out.text = fmt::format("# Shared from Trelvin {}.\n# {}\nformat = 1\n\n{}", version, kHint, *document);
    // Catches what scrubbing or the job itself made unusable, such as a blank agent or a text
    // above the size limit, while the sender can still see the message.
    if (auto back = parse_shared_schedule(out.text); !back)
        return std::unexpected(std::string(sharing::kWouldNotImport) + back.error());
    // The file name is built from the scrubbed name, not from job.name, so text that was taken out
    // does not return through the file name.
    out.file = sharing::share_slug(shared.name);
    out.file += kScheduleFileSuffix;
    return out;
}

// The size is checked before any parsing: 65536 bytes still pass, 65537 are refused.
std::expected<SharedSchedule, std::string> parse_shared_schedule(std::string_view text) {
    if (text.size() > sharing::kMaxSharedBytes) return std::unexpected(std::string(sharing::kTooBigText));
    ::toml::table document;
    // toml++ reports bad syntax by throwing here. Catching it keeps the promise that callers get
    // an error value.
    try {
        document = ::toml::parse(text);
    } catch (const ::toml::parse_error& e) {
        return std::unexpected(fmt::format("{}{}", kNotASchedule, e.description()));
    }
    SharedSchedule shared;
    auto read = config::read_record(
        document, "struct SharedSchedule",
        {config::required_field("name", shared.name), config::required_field("agent", shared.agent),
         config::optional_field("model", shared.model), config::optional_field("prompt", shared.prompt),
         workflow_field(shared.workflow),
         config::optional_field("skip_if_unchanged", shared.skip_if_unchanged),
         config::optional_field("allow", shared.allow), schedule_field(shared.schedule)});
    if (!read) return std::unexpected(fmt::format("{}{}", kNotASchedule, read.error().text));
    // Exactly one kind of body is accepted. With a workflow, its id must hold text and the prompt
    // must be blank; without one, the prompt must hold text. A workflow "w1" with the prompt "hi"
    // is refused, the same workflow with a prompt of spaces passes.
    const bool body_right =
        shared.workflow ? !blank(shared.workflow->id) && blank(shared.prompt) : !blank(shared.prompt);
    // Required keys can still hold only spaces, which read_record does not rule out for this code,
    // so name and agent are tested again after trimming.
    if (blank(shared.name) || blank(shared.agent) || !body_right)
        return std::unexpected(std::string(kScheduleNeeds));
    return shared;
}

// ordered_json keeps the order of insertion, so the order of these statements is the key order in
// the answer.
ordered_json shared_schedule_value(const SharedSchedule& schedule) {
    ordered_json out = ordered_json::object();
    out["name"] = schedule.name;
    out["agent"] = schedule.agent;
    if (!schedule.model.empty()) out["model"] = schedule.model;
    if (!schedule.prompt.empty()) out["prompt"] = schedule.prompt;
    schedules::value_field_job_workflow(out, schedule.workflow, false);
    out["skip_if_unchanged"] = schedule.skip_if_unchanged;
    out["allow"] = schedule.allow;
    schedules::value_field_schedule(out, schedule.schedule);
    return out;
}

// The note is passed as a view into `schedule`, or as an empty view when there is no workflow.
std::vector<std::string> shared_schedule_holes(const SharedSchedule& schedule) {
    return schedules::schedule_summary_lines(
        schedule.name, schedule.prompt,
        schedule.workflow ? std::string_view(schedule.workflow->note) : std::string_view(), schedule.agent,
        schedule.model, schedule.allow);
}

}  // namespace trelvin::app::share_kinds
