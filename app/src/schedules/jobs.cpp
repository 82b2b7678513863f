/*
 * Converts schedules, runs and jobs between records and text: JSON both ways, plus TOML for
 * writing a schedule. Reading a list tries a strict streamed pass over the form this code writes
 * and, when that refuses, starts over with the tree reader, which takes more shapes and supplies
 * the error. Writing also has two routes, a value tree and a direct text writer, and both must
 * give the same keys in the same order. A field added to a record therefore has to be added to
 * both readers and both writers.
 */
#include "schedules/jobs.hpp"

#include <fmt/format.h>

#include <array>
#include <cstring>

#include "json/record_writer.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::schedules {
namespace {

using json::ordered_json;

// A word's index is cast to the enum and back, so the order here has to be that of ScheduleKind;
// moving a word would change what stored files mean.
constexpr std::array<std::string_view, 5> kKindWords = {"hourly", "every", "daily", "weekdays", "once"};
constexpr std::array<std::string_view, 6> kStatusWords = {"running", "waiting", "diff",
                                                          "quiet",   "skipped", "failed"};

// The index of the word a string node holds among `words`.
template <std::size_t N>
json::ReadResult<std::size_t> word_of(const json::Node& node, const std::array<std::string_view, N>& words) {
    // Words match exactly, case included: "Daily" is refused, and the message lists the words
    // allowed.
    std::string text = TRY(json::get<std::string>(node));
    for (std::size_t i = 0; i < N; ++i)
        if (words[i] == text) return i;
    return std::unexpected(
        node.error(fmt::format("unknown variant `{}`, expected {}", text, json::one_of(words))));
}

// How a kind's fields are described when they are missing or mistyped.
std::string variant_name(ScheduleKind kind) {
    // Same order as kKindWords, but capitalised, and used for error messages alone.
    constexpr std::array<std::string_view, 5> names = {"Hourly", "Every", "Daily", "Weekdays", "Once"};
    return fmt::format("struct variant Schedule::{}", names[static_cast<std::size_t>(kind)]);
}

// The one field a kind has, or null.
std::uint32_t* hours_field(Schedule& schedule) {
    // The pointer leads into the schedule passed in, and the answer depends on its kind, so the
    // kind must be set before the call.
    return schedule.kind == ScheduleKind::Every ? &schedule.hours : nullptr;
}
// Lists all kinds without a default, so that a compiler can warn here when a kind is added.
std::string* at_field(Schedule& schedule) {
    switch (schedule.kind) {
        case ScheduleKind::Daily:
        case ScheduleKind::Weekdays:
        case ScheduleKind::Once:
            return &schedule.at;
        case ScheduleKind::Hourly:
        case ScheduleKind::Every:
            break;
    }
    return nullptr;
}

}  // namespace

void value_field_schedule(ordered_json& object, const Schedule& schedule) {
    // out refers to the element inside object; adding another key to object while it is in use
    // could move that element.
    ordered_json& out = object["schedule"] = ordered_json::object();
    out["kind"] = kind_word(schedule.kind);
    switch (schedule.kind) {
        case ScheduleKind::Hourly:
            break;
        case ScheduleKind::Every:
            out["hours"] = schedule.hours;
            break;
        case ScheduleKind::Daily:
        case ScheduleKind::Weekdays:
        case ScheduleKind::Once:
            out["at"] = schedule.at;
            break;
    }
}

// An absent workflow is either left out or written as null, by the caller's choice; job_value
// leaves it out, as write_job does.
void value_field_job_workflow(ordered_json& object, const std::optional<JobWorkflow>& workflow,
                              bool null_when_absent) {
    if (workflow)
        object["workflow"] =
            ordered_json{{"id", workflow->id}, {"name", workflow->name}, {"note", workflow->note}};
    else if (null_when_absent)
        object["workflow"] = nullptr;
}

namespace {

ordered_json run_value(const JobRun& run) {
    ordered_json out = ordered_json::object();
    out["id"] = run.id;
    out["at"] = run.at;
    out["status"] = status_word(run.status);
    out["detail"] = run.detail;
    // tab is written as null when absent, while saved below loses its key altogether; write_run
    // has to agree with both.
    out["tab"] = json::or_null(run.tab);
    out["catchup"] = run.catchup;
    out["archived"] = run.archived;
    out["interactive"] = run.interactive;
    out["refused"] = run.refused;
    if (run.saved) out["saved"] = *run.saved;
    return out;
}

using Out = json::RecordWriter;

// The same keys, in the same order, as the values above: jobs.json is
// written straight from the records, without a value tree of every job.
void write_schedule(Out& o, const Schedule& schedule) {
    o.open('{');
    o.key("kind").text(kind_word(schedule.kind));
    switch (schedule.kind) {
        case ScheduleKind::Hourly:
            break;
        case ScheduleKind::Every:
            o.key("hours").number(schedule.hours);
            break;
        case ScheduleKind::Daily:
        case ScheduleKind::Weekdays:
        case ScheduleKind::Once:
            o.key("at").text(schedule.at);
            break;
    }
    o.close('}');
}

void write_run(Out& o, const JobRun& run) {
    o.open('{');
    o.key("id").text(run.id);
    o.key("at").number(run.at);
    o.key("status").text(status_word(run.status));
    o.key("detail").text(run.detail);
    o.key("tab").text(run.tab);
    o.key("catchup").boolean(run.catchup);
    o.key("archived").boolean(run.archived);
    o.key("interactive").boolean(run.interactive);
    o.key("refused").number(run.refused);
    if (run.saved) o.key("saved").number(*run.saved);
    o.close('}');
}

// Has to match job_value key for key, since list_schedules may answer with the kept text or with a
// tree.
void write_job(Out& o, const Job& job) {
    o.open('{');
    o.key("id").text(job.id);
    o.key("name").text(job.name);
    o.key("space").text(job.space);
    o.key("folder").text(job.folder.native());
    o.key("agent").text(job.agent);
    o.key("model").text(job.model);
    o.key("prompt").text(job.prompt);
    if (job.workflow) {
        o.key("workflow").open('{');
        o.key("id").text(job.workflow->id);
        o.key("name").text(job.workflow->name);
        o.key("note").text(job.workflow->note);
        o.close('}');
    }
    o.key("schedule");
    write_schedule(o, job.schedule);
    o.key("on").boolean(job.on);
    o.key("skip_if_unchanged").boolean(job.skip_if_unchanged);
    o.key("allow").array(job.allow, [](Out& out, const std::string& prefix) { out.text(prefix); });
    o.key("deleted").boolean(job.deleted);
    o.key("created_by").text(job.created_by);
    o.key("created_by_session").text(job.created_by_session);
    o.key("last_slot").number(job.last_slot);
    o.key("last_head").text(job.last_head);
    o.key("runs").array(job.runs, write_run);
    o.close('}');
}

// A folder that is not UTF-8 is named before any other text fault, as
// job_value names it.
json::WriteResult<void> check_folder(const Job& job) {
    if (!util::is_valid_utf8(job.folder.native()))
        return std::unexpected(json::WriteError("path contains invalid UTF-8 characters"));
    return {};
}

json::WriteResult<std::string> write_jobs_form(const std::vector<Job>& jobs, bool pretty) {
    // All folders are checked before any text is written, and one bad folder fails the whole list,
    // unlike window_list, which leaves that job out.
    for (const Job& job : jobs) TRY_VOID(check_folder(job));
    Out o(pretty);
    o.array(jobs, write_job);
    return std::move(o).take();
}

// The streamed read's fields; the status only as a word in a string.
auto run_fields(JobRun& out) {
    // The table holds pointers into out, so it must not outlive the run it was made for.
    const json::Field status{"status", json::Presence::Required, &out.status, nullptr,
                             [](void* target, json::Cursor& cursor) {
                                 std::size_t index = 0;
                                 // index means something only after a true result, so the cast to
                                 // the enum waits for it.
                                 if (!json::stream_word(cursor, kStatusWords, index)) return false;
                                 *static_cast<JobRunStatus*>(target) = static_cast<JobRunStatus>(index);
                                 return true;
                             }};
    return std::array{json::required("id", out.id),
                      json::required("at", out.at),
                      status,
                      json::required("detail", out.detail),
                      json::optional("tab", out.tab),
                      json::optional("catchup", out.catchup),
                      json::optional("archived", out.archived),
                      json::optional("interactive", out.interactive),
                      json::optional("refused", out.refused),
                      json::optional("saved", out.saved)};
}

}  // namespace

// No range check: the enum value must be one of the listed kinds. The view points at a literal, so
// it stays valid for the whole program.
std::string_view kind_word(ScheduleKind kind) { return kKindWords[static_cast<std::size_t>(kind)]; }
std::string_view status_word(JobRunStatus status) { return kStatusWords[static_cast<std::size_t>(status)]; }

json::ReadResult<void> read_value(const json::Node& node, JobWorkflow& out) {
    return json::read_record(
        node, "struct JobWorkflow",
        {json::required("id", out.id), json::optional("name", out.name), json::optional("note", out.note)});
}

// Takes an object such as {"kind":"every","hours":6} or an array such as ["every",6]. Everything
// goes into a local schedule first, so a failed read leaves the caller's schedule as it was.
json::ReadResult<void> read_value(const json::Node& node, Schedule& out) {
    if (!node->is_object() && !node->is_array())
        return std::unexpected(node.invalid_type("internally tagged enum Schedule"));
    Schedule schedule;
    if (node->is_object()) {
        // The kind first, wherever it stands: it decides which other key is
        // read, and the keys of other kinds are ignored whatever they hold.
        std::optional<json::Node> kind_node;
        // Checked first because the loop below would settle for a single kind without noticing the
        // repeat.
        for (const json::RepeatedKey& repeated : node.repeated_keys())
            if (repeated.key == "kind")
                return std::unexpected(json::ReadError("duplicate field `kind`", repeated.at));
        for (auto [key, value] : node.members())
            if (key == "kind") kind_node = value;
        if (!kind_node) return std::unexpected(node.error_after("missing field `kind`"));
        schedule.kind = static_cast<ScheduleKind>(TRY(word_of(*kind_node, kKindWords)));
        const std::string what = variant_name(schedule.kind);
        // Hourly matches neither branch, so nothing beyond the kind is read and a stray hours or
        // at is ignored.
        if (std::uint32_t* hours = hours_field(schedule))
            TRY_VOID(json::read_record(node, what, {json::required("hours", *hours)}));
        else if (std::string* at = at_field(schedule))
            TRY_VOID(json::read_record(node, what, {json::required("at", *at)}));
    } else {
        // The kind's name, then its one field (none for hourly).
        auto element = node.elements().begin();
        // count includes the kind, so count - 1 is the number of fields; the empty array is turned
        // away first, or that subtraction would wrap.
        const std::size_t count = node->size();
        if (count == 0) return std::unexpected(node.error_after("missing field `kind`"));
        schedule.kind = static_cast<ScheduleKind>(TRY(word_of(*element, kKindWords)));
        ++element;
        // ["daily"] gives 0 fields where 1 is wanted; ["hourly",3] gives 1 where 0 is wanted. Past
        // both checks, element is valid whenever the kind has a field to read.
        const std::size_t wanted = schedule.kind == ScheduleKind::Hourly ? 0 : 1;
        if (count - 1 < wanted)
            return std::unexpected(node.error_after(
                fmt::format("invalid length 0, expected {} with 1 element", variant_name(schedule.kind))));
        if (count - 1 > wanted)
            return std::unexpected(
                node.error_after(fmt::format("invalid length {}, expected {} element{} in sequence",
                                             count - 1, wanted, wanted == 1 ? "" : "s")));
        if (std::uint32_t* hours = hours_field(schedule))
            TRY_VOID(json::read_value(*element, *hours));
        else if (std::string* at = at_field(schedule))
            TRY_VOID(json::read_value(*element, *at));
    }
    out = std::move(schedule);
    return {};
}

// Goes through read_value above, so both the object and the array form are accepted.
json::ReadResult<Schedule> read_schedule_json(const json::ordered_json& value) {
    return json::from_value<Schedule>(value);
}

// status gets a callback because the text holds a word where the record holds an enum.
json::ReadResult<void> read_value(const json::Node& node, JobRun& out) {
    return json::read_record(
        node, "struct Run",
        {json::required("id", out.id), json::required("at", out.at),
         json::field_with("status", json::Presence::Required,
                          [&](const json::Node& n) -> json::ReadResult<void> {
                              out.status = static_cast<JobRunStatus>(TRY(json::read_word(n, kStatusWords)));
                              return {};
                          }),
         json::required("detail", out.detail), json::optional("tab", out.tab),
         json::optional("catchup", out.catchup), json::optional("archived", out.archived),
         json::optional("interactive", out.interactive), json::optional("refused", out.refused),
         json::optional("saved", out.saved)});
}

// A job needs just name, space, folder, agent and schedule; the rest may be missing, the id
// included. The folder is read as text and becomes a path once the whole record has been read.
json::ReadResult<void> read_value(const json::Node& node, Job& out) {
    std::string folder;
    TRY_VOID(json::read_record(
        node, "struct Job",
        {json::optional("id", out.id), json::required("name", out.name), json::required("space", out.space),
         json::required("folder", folder), json::required("agent", out.agent),
         json::optional("model", out.model), json::optional("prompt", out.prompt),
         json::optional("workflow", out.workflow), json::required("schedule", out.schedule),
         json::optional("on", out.on), json::optional("skip_if_unchanged", out.skip_if_unchanged),
         json::optional("allow", out.allow), json::optional("deleted", out.deleted),
         json::optional("created_by", out.created_by),
         json::optional("created_by_session", out.created_by_session),
         json::optional("last_slot", out.last_slot), json::optional("last_head", out.last_head),
         json::optional("runs", out.runs)}));
    out.folder = std::move(folder);
    return {};
}

// A key not listed refuses the streamed pass, which sends read_jobs_json to the tree reader; it is
// not yet an error for the caller.
bool stream_value(json::Cursor& cursor, JobWorkflow& out) {
    const std::array fields{json::required("id", out.id), json::optional("name", out.name),
                            json::optional("note", out.note)};
    return json::stream_record(cursor, fields, json::OtherKeys::Refuse);
}

bool stream_value(json::Cursor& cursor, Schedule& out) {
    // Only the written form: the kind first, then its one field.
    std::string_view key;
    // {"at":"09:00","kind":"daily"} is refused here although the tree reader takes it afterwards.
    // With the kind known first, its field can be read without looking back.
    if (!cursor.begin_object() || !cursor.next_member(key) || key != "kind") return cursor.refuse();
    Schedule schedule;
    std::size_t kind = 0;
    if (!json::stream_word(cursor, kKindWords, kind)) return false;
    schedule.kind = static_cast<ScheduleKind>(kind);
    std::uint32_t* hours = hours_field(schedule);
    std::string* at = at_field(schedule);
    bool field_seen = false;
    // One field at most may follow the kind; a second member, or a field that belongs to another
    // kind, is refused.
    while (cursor.next_member(key)) {
        if (field_seen) return cursor.refuse();
        field_seen = true;
        if (hours && key == "hours") {
            if (!json::stream_value(cursor, *hours)) return false;
        } else if (at && key == "at") {
            if (!json::stream_value(cursor, *at)) return false;
        } else {
            return cursor.refuse();
        }
    }
    // The loop ends at the closing brace and on broken text alike, which ok() tells apart.
    // {"kind":"daily"} is refused for want of at, while {"kind":"hourly"} passes with no field
    // seen.
    if (!cursor.ok() || ((hours || at) && !field_seen)) return cursor.refuse();
    out = std::move(schedule);
    return true;
}

bool stream_value(json::Cursor& cursor, JobRun& out) {
    return json::stream_record(cursor, run_fields(out), json::OtherKeys::Refuse);
}

// Lists the same fields as read_value for Job, and the two must stay alike: a key that write_job
// puts out but this table lacks would make the streamed pass refuse and the list be read a second
// time.
bool stream_value(json::Cursor& cursor, Job& out) {
    std::string folder;
    const std::array fields{json::optional("id", out.id),
                            json::required("name", out.name),
                            json::required("space", out.space),
                            json::required("folder", folder),
                            json::required("agent", out.agent),
                            json::optional("model", out.model),
                            json::optional("prompt", out.prompt),
                            json::optional("workflow", out.workflow),
                            json::required("schedule", out.schedule),
                            json::optional("on", out.on),
                            json::optional("skip_if_unchanged", out.skip_if_unchanged),
                            json::optional("allow", out.allow),
                            json::optional("deleted", out.deleted),
                            json::optional("created_by", out.created_by),
                            json::optional("created_by_session", out.created_by_session),
                            json::optional("last_slot", out.last_slot),
                            json::optional("last_head", out.last_head),
                            json::optional("runs", out.runs)};
    if (!json::stream_record(cursor, fields, json::OtherKeys::Refuse)) return false;
    out.folder = std::move(folder);
    return true;
}

json::ReadResult<std::vector<Job>> read_jobs_json(std::string_view text) {
    std::vector<Job> jobs;
    // A false result says nothing about why, so the text is read again from the start into a new
    // list; whatever the first pass put into jobs is dropped.
    if (json::stream_text(text, jobs)) return jobs;
    return json::from_text<std::vector<Job>>(text);
}

json::WriteResult<ordered_json> job_value(const Job& job) {
    if (!util::is_valid_utf8(job.folder.native()))
        return std::unexpected(json::WriteError("path contains invalid UTF-8 characters"));
    ordered_json out = ordered_json::object();
    out["id"] = job.id;
    out["name"] = job.name;
    out["space"] = job.space;
    out["folder"] = job.folder.native();
    out["agent"] = job.agent;
    out["model"] = job.model;
    out["prompt"] = job.prompt;
    value_field_job_workflow(out, job.workflow, false);
    value_field_schedule(out, job.schedule);
    out["on"] = job.on;
    out["skip_if_unchanged"] = job.skip_if_unchanged;
    out["allow"] = job.allow;
    out["deleted"] = job.deleted;
    // The absent creator, session and head are written as null, so these keys are there in each
    // job, unlike workflow.
    out["created_by"] = json::or_null(job.created_by);
    out["created_by_session"] = json::or_null(job.created_by_session);
    out["last_slot"] = job.last_slot;
    out["last_head"] = json::or_null(job.last_head);
    ordered_json runs = ordered_json::array();
    for (const JobRun& run : job.runs) runs.push_back(run_value(run));
    out["runs"] = std::move(runs);
    return out;
}

json::WriteResult<std::string> write_jobs_json(const std::vector<Job>& jobs) {
    return write_jobs_form(jobs, true);
}

// Checks the folder itself, since write_job does not, and writes the compact form.
json::WriteResult<std::string> write_job_json(const Job& job) {
    TRY_VOID(check_folder(job));
    Out o(false);
    write_job(o, job);
    return std::move(o).take();
}

json::WriteResult<std::string> write_jobs_compact(const std::vector<Job>& jobs) {
    return write_jobs_form(jobs, false);
}

// Turns the pretty text into the compact one without parsing it, by dropping spaces and line feeds
// between tokens: "on": true becomes "on":true. Tabs and carriage returns would stay, so the input
// is expected to be what write_jobs_json writes.
std::string compact_jobs_text(std::string_view pretty) {
    // Never longer than the pretty text: written through a pointer.
    std::string out(pretty.size(), '\0');
    char* w = out.data();
    const char* p = pretty.data();
    const char* const end = p + pretty.size();
    while (p < end) {
        const char c = *p;
        if (c != '"') {
            if (c != ' ' && c != '\n') *w++ = c;
            ++p;
            continue;
        }
        // A string, copied whole up to its closing quote; an escaped quote
        // has an odd run of backslashes right before it.
        const char* q = p + 1;
        // Each pass jumps to the next quote and counts the backslashes before it: one means an
        // escaped quote and the search goes on, two mean an escaped backslash and the string ends
        // there.
        while (q < end) {
            const void* found = std::memchr(q, '"', static_cast<std::size_t>(end - q));
            q = found ? static_cast<const char*>(found) : end;
            // With no closing quote, the rest of the text is copied as it stands.
            if (q == end) break;
            std::size_t slashes = 0;
            for (const char* b = q - 1; b > p && *b == '\\'; --b) ++slashes;
            ++q;
            if (slashes % 2 == 0) break;
        }
        // The copy takes in both quotes, so spaces and escapes inside the string are kept.
        std::memcpy(w, p, static_cast<std::size_t>(q - p));
        w += q - p;
        p = q;
    }
    out.resize(static_cast<std::size_t>(w - out.data()));
    return out;
}

// Appends to record, so it should run once per record. The fields follow the same rule as in JSON:
// hours for every, at for daily, weekdays and once, none for hourly.
void write_schedule_toml(const Schedule& schedule, toml::Value::Table& record) {
    toml::Value::Table table;
    table.emplace_back("kind", std::string(kind_word(schedule.kind)));
    switch (schedule.kind) {
        case ScheduleKind::Hourly:
            break;
        case ScheduleKind::Every:
            // Widened because a TOML integer is signed 64-bit; a 32-bit unsigned value always
            // fits.
            table.emplace_back("hours", static_cast<std::int64_t>(schedule.hours));
            break;
        case ScheduleKind::Daily:
        case ScheduleKind::Weekdays:
        case ScheduleKind::Once:
            table.emplace_back("at", schedule.at);
            break;
    }
    record.emplace_back("schedule", std::move(table));
}

}  // namespace trelvin::app::schedules
