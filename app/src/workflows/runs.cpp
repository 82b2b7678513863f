/*
 * Turns workflow runs into JSON and back, and keeps the stored list of them up to date. A save
 * takes the lock, reads the list through read_to_replace, puts the run in with store_run, builds
 * the whole text and only then replaces the file; marking cut-short runs follows the same path.
 * The value builders serve the front end and the put_ functions serve the file. Both write the
 * same keys for runs, steps and passes, and the read_value overloads take them back, so a new
 * stored field belongs in all three.
 */
#include "workflows/runs.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <unordered_map>

#include "error/try.hpp"
#include "json/document.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/record_writer.hpp"
#include "paths/paths.hpp"
#include "sessions/state_file.hpp"
#include "util/chars.hpp"
#include "util/clock.hpp"
#include "util/fs.hpp"
#include "workflows/json_form.hpp"

namespace trelvin::app::workflows {

namespace {

// The null has to be spelled as an ordered_json so that both branches of the conditional have one
// type.
json::ordered_json check_or_null(const RecordedCheck& check) {
    return check ? review::check_run_json(*check) : json::ordered_json(nullptr);
}

json::ordered_json pass_value(const PassRun& pass) {
    json::ordered_json out = json::ordered_json::object();
    out["n"] = pass.n;
    out["started"] = pass.started;
    out["ended"] = pass.ended;
    out["note"] = pass.note;
    out["changed"] = pass.changed;
    out["check"] = check_or_null(pass.check);
    out["attempts"] = pass.attempts;
    return out;
}

json::ordered_json step_run_value(const StepRun& step) {
    json::ordered_json passes = json::ordered_json::array();
    for (const PassRun& pass : step.passes) passes.push_back(pass_value(pass));
    json::ordered_json out = json::ordered_json::object();
    out["status"] = word(step.status);
    out["started"] = json::or_null(step.started);
    out["ended"] = json::or_null(step.ended);
    out["attempts"] = step.attempts;
    out["note"] = step.note;
    out["check"] = check_or_null(step.check);
    out["by"] = json::or_null(step.by);
    out["pass"] = step.pass;
    out["passes"] = std::move(passes);
    out["settled"] = step.settled;
    out["why"] = step.why;
    return out;
}

// Shortens one stored check to its tail. An output of exactly kStoredOutputBytes is left alone,
// and then the record stays shared with the run it came from.
void cut_output(RecordedCheck& check) {
    if (!check || check->output.size() <= kStoredOutputBytes) return;
    // The recorded check is const and may be shared with other copies of the run, so the cut is
    // made on a fresh copy that then replaces the pointer in this run only.
    review::CheckRun cut = *check;
    // Cutting at a character boundary keeps a multi-byte UTF-8 character from being split, which
    // would leave text that is not valid in JSON.
    cut.output = util::tail_at_char_boundary(cut.output, kStoredOutputBytes);
    check = std::move(cut);
}

// A failed run counts as live as long as it has no end. Once `ended` is set, the status no longer
// matters.
bool is_live(const Run& run) {
    return !run.ended && (run.status == RunStatus::Running || run.status == RunStatus::Waiting ||
                          run.status == RunStatus::Failed);
}

// The file form written straight from the records: a 10 MB list would
// otherwise be copied once into a value tree before it is written.
using Out = json::RecordWriter;

// The workflow's own value, written in the same form.
void put_value(Out& o, const json::ordered_json& v) {
    // Recursion follows the nesting of the value: members and elements go out in the order the
    // ordered_json holds them, so the workflow keeps its key order in the file.
    if (v.is_object()) {
        o.open('{');
        for (const auto& [name, member] : v.items()) {
            o.key(name);
            put_value(o, member);
        }
        o.close('}');
    } else if (v.is_array()) {
        o.open('[');
        for (const auto& element : v) {
            o.element();
            put_value(o, element);
        }
        o.close(']');
    } else if (v.is_string()) {
        o.text(v.get_ref<const std::string&>());
    } else if (v.is_boolean()) {
        o.boolean(v.get<bool>());
    } else if (v.is_number_unsigned()) {
        o.number(v.get<std::uint64_t>());
    } else if (v.is_number_integer()) {
        o.number(v.get<std::int64_t>());
    } else {
        // A workflow holds no other value.
        o.null();
    }
}

// Writes the record in place without building a value first. It is read back by the
// json::read_value for review::CheckRun that the RecordedCheck reader calls, so the keys have to
// suit that reader.
void put_check(Out& o, const RecordedCheck& check) {
    if (!check) return o.null();
    o.open('{');
    o.key("passed").boolean(check->passed);
    o.key("summary").text(check->summary);
    o.key("output").text(check->output);
    o.key("secs").number(check->secs);
    o.key("infra").boolean(check->infra);
    o.close('}');
}

void put_pass(Out& o, const PassRun& pass) {
    o.open('{');
    o.key("n").number(pass.n);
    o.key("started").number(pass.started);
    o.key("ended").number(pass.ended);
    o.key("note").text(pass.note);
    o.key("changed").boolean(pass.changed);
    o.key("check");
    put_check(o, pass.check);
    o.key("attempts").number(pass.attempts);
    o.close('}');
}

// Only the stored fields are written. baseline_mark, held_runner, silent_turns and the other
// in-memory fields are left out, so a step read back from the file starts with their defaults.
void put_step(Out& o, const StepRun& step) {
    o.open('{');
    o.key("status").text(word(step.status));
    o.key("started").number(step.started);
    o.key("ended").number(step.ended);
    o.key("attempts").number(step.attempts);
    o.key("note").text(step.note);
    o.key("check");
    put_check(o, step.check);
    o.key("by").text(step.by);
    o.key("pass").number(step.pass);
    o.key("passes").array(step.passes, put_pass);
    o.key("settled").boolean(step.settled);
    o.key("why").text(step.why);
    o.close('}');
}

std::expected<void, std::string> put_run(Out& o, const Run& run) {
    // The workflow is the one part converted through a value tree, and the conversion can fail.
    // Doing it first means that a failure returns before this run's object is opened.
    auto workflow = workflow_value(run.workflow);
    if (!workflow) return std::unexpected(workflow.error().message());
    o.open('{');
    o.key("id").text(run.id);
    o.key("workflow");
    put_value(o, *workflow);
    o.key("tab").text(run.tab);
    o.key("session").text(run.session);
    o.key("space").text(run.space);
    o.key("branch").text(run.branch);
    o.key("note").text(run.note);
    o.key("status").text(word(run.status));
    o.key("current").number(run.current);
    o.key("started").number(run.started);
    o.key("ended").number(run.ended);
    o.key("steps").array(run.steps, put_step);
    o.key("why").text(run.why);
    o.key("incognito").boolean(run.incognito);
    o.key("parent");
    if (run.parent) {
        // The pair becomes an array of two strings, tab id first. The order carries the meaning,
        // since the elements have no keys.
        o.open('[');
        o.element();
        o.text(run.parent->first);
        o.element();
        o.text(run.parent->second);
        o.close(']');
    } else {
        o.null();
    }
    o.close('}');
    return {};
}

}  // namespace

RecordedCheck::RecordedCheck(review::CheckRun check)
    : check_(std::make_shared<const review::CheckRun>(std::move(check))) {}

RecordedCheck::RecordedCheck(std::optional<review::CheckRun> check) {
    // An empty optional leaves check_ null, so has_value() is true only when there is a result to
    // dereference.
    if (check) check_ = std::make_shared<const review::CheckRun>(std::move(*check));
}

bool RecordedCheck::operator==(const RecordedCheck& other) const {
    // Copies of a run share the pointer, so the usual comparison ends here without going through
    // the output. Two absent checks are both null and also count as equal.
    if (check_ == other.check_) return true;
    // Reached only with different pointers: one absent and one present compare unequal, two
    // separate records are compared by content.
    return check_ && other.check_ && *check_ == *other.check_;
}

// Goes through a plain optional and wraps the result at the end, so a read that fails leaves `out`
// as it was.
json::ReadResult<void> read_value(const json::Node& node, RecordedCheck& out) {
    std::optional<review::CheckRun> check;
    TRY_VOID(json::read_value(node, check));
    out = std::move(check);
    return {};
}

json::ReadResult<void> read_value(const json::Node& node, PassRun& out) {
    // The fields are read into a local record and moved out only when the whole record was
    // accepted; the step and run readers below do the same, so a caller never sees one half
    // filled.
    PassRun pass;
    TRY_VOID(json::read_record(node, "struct PassRun",
                               {json::required("n", pass.n), json::required("started", pass.started),
                                json::required("ended", pass.ended), json::required("note", pass.note),
                                json::required("changed", pass.changed), json::optional("check", pass.check),
                                json::required("attempts", pass.attempts)}));
    out = std::move(pass);
    return {};
}

json::ReadResult<void> read_value(const json::Node& node, StepRun& out) {
    StepRun step;
    TRY_VOID(json::read_record(node, "struct StepRun",
                               {json::required("status", step.status),
                                json::optional("started", step.started), json::optional("ended", step.ended),
                                json::required("attempts", step.attempts), json::required("note", step.note),
                                json::optional("check", step.check), json::optional("by", step.by),
                                json::required("pass", step.pass), json::required("passes", step.passes),
                                json::required("settled", step.settled), json::optional("why", step.why)}));
    out = std::move(step);
    return {};
}

json::ReadResult<void> read_value(const json::Node& node, Run& out) {
    Run run;
    // The in-memory fields, such as outbox, agent_made and unattended, are not listed and keep
    // their defaults: a run loaded from the file does not know that an agent made its workflow.
    TRY_VOID(
        json::read_record(node, "struct Run",
                          {json::required("id", run.id), json::required("workflow", run.workflow),
                           json::required("tab", run.tab), json::optional("session", run.session),
                           json::required("space", run.space), json::required("branch", run.branch),
                           json::required("note", run.note), json::required("status", run.status),
                           json::required("current", run.current), json::required("started", run.started),
                           json::optional("ended", run.ended), json::required("steps", run.steps),
                           json::required("why", run.why), json::optional("incognito", run.incognito),
                           json::optional("parent", run.parent)}));
    out = std::move(run);
    return {};
}

// The counterpart of put_run for the front end, built as a value that write_run_json turns into
// text. It passes the workflow's error on unchanged, where put_run reduces it to its message.
json::WriteResult<json::ordered_json> run_value(const Run& run) {
    auto workflow = workflow_value(run.workflow);
    if (!workflow) return std::unexpected(std::move(workflow).error());
    json::ordered_json steps = json::ordered_json::array();
    for (const StepRun& step : run.steps) steps.push_back(step_run_value(step));
    json::ordered_json out = json::ordered_json::object();
    out["id"] = run.id;
    out["workflow"] = std::move(*workflow);
    out["tab"] = run.tab;
    out["session"] = run.session;
    out["space"] = run.space;
    out["branch"] = run.branch;
    out["note"] = run.note;
    out["status"] = word(run.status);
    out["current"] = run.current;
    out["started"] = run.started;
    out["ended"] = json::or_null(run.ended);
    out["steps"] = std::move(steps);
    out["why"] = run.why;
    out["incognito"] = run.incognito;
    out["parent"] = run.parent ? json::ordered_json::array({run.parent->first, run.parent->second})
                               : json::ordered_json(nullptr);
    return out;
}

std::expected<std::vector<Run>, std::string> parse_workflow_runs(std::string_view text) {
    auto runs = json::from_text<std::vector<Run>>(text);
    if (!runs) return std::unexpected(runs.error().message());
    return std::move(*runs);
}

namespace {

// A run that does not read is left out, said once, and the others kept.
std::expected<std::vector<Run>, std::string> runs_of_file_text(const std::filesystem::path& path,
                                                               std::string_view text) {
    return sessions::items_of_text<Run>(path, text);
}

}  // namespace

std::vector<Run> read_workflow_runs(const std::filesystem::path& path) {
    auto text = util::read_regular_file(path, kMaxRunsFileBytes);
    // Whatever stopped the read, the caller gets an empty list and cannot tell it from a missing
    // file. That is enough for showing a history, but a save must go through read_to_replace,
    // which keeps the two apart.
    if (!text) return {};
    auto runs = runs_of_file_text(path, *text);
    return runs ? std::move(*runs) : std::vector<Run>{};
}

std::filesystem::path workflow_runs_file() { return paths::config_dir() / kRunsFile; }

std::vector<Run> load_workflow_runs(const std::optional<std::string>& workflow_id) {
    std::vector<Run> runs = read_workflow_runs(workflow_runs_file());
    // Filters after the whole file was read; erase_if keeps the remaining runs in their order.
    if (workflow_id) std::erase_if(runs, [&](const Run& run) { return run.workflow.id != *workflow_id; });
    return runs;
}

std::expected<std::string, std::string> write_workflow_runs_json(std::span<const Run> runs) {
    Out o(true);
    o.open('[');
    for (const Run& run : runs) {
        o.element();
        // One run that cannot be written gives up the whole text, so the result is never a list
        // with a run silently missing.
        TRY_VOID(put_run(o, run));
    }
    o.close(']');
    // The writer's own calls above are not checked one by one; a failure of theirs can only come
    // out here, when the text is taken.
    auto text = std::move(o).take();
    if (!text) return std::unexpected(text.error().message());
    return std::move(*text);
}

std::expected<void, std::string> write_run_json(const Run& run, std::string& out) {
    auto value = run_value(run);
    if (!value) return std::unexpected(value.error().message());
    auto text = json::write_compact(*value);
    if (!text) return std::unexpected(text.error().message());
    // Appended only after both the value and the text have succeeded, which leaves `out` untouched
    // on an error.
    out += *text;
    return {};
}

Run attach_tab_session(Run run, const std::map<std::string, std::string>& open_tabs) {
    auto tab = open_tabs.find(run.tab);
    // Overwrites whatever session the run carried. With open tabs {"a": "s1"}, a run of tab "a"
    // gets "s1" and a run of tab "b" gets an empty session, even if one was stored with it.
    run.session = tab == open_tabs.end() ? std::string() : tab->second;
    return run;
}

void store_run(std::vector<Run>& list, const Run& run) {
    if (run.incognito) return;
    // Works on a copy so that the caller's run keeps its full check outputs; the checks are shared
    // pointers, so their text is not duplicated by this.
    Run copy = run;
    for (StepRun& step : copy.steps) {
        cut_output(step.check);
        for (PassRun& pass : step.passes) cut_output(pass.check);
    }
    // Looking for the id before trimming lets a run that is saved again keep its place; only a new
    // id goes to the front.
    auto same = std::find_if(list.begin(), list.end(), [&](const Run& r) { return r.id == copy.id; });
    if (same != list.end())
        *same = std::move(copy);
    else
        list.insert(list.begin(), std::move(copy));
    // Counts from the front, where new runs are put in, so the runs dropped are the ones furthest
    // back. With 50 stored runs of one workflow and a new one in front, the new run counts 1 and
    // the last counts 51 and goes; runs of other workflows have their own count.
    std::unordered_map<std::string, std::size_t> counts;
    std::vector<Run> kept;
    kept.reserve(list.size());
    for (Run& r : list)
        if (++counts[r.workflow.id] <= kRunsPerWorkflow) kept.push_back(std::move(r));
    list = std::move(kept);
}

std::mutex& workflow_files_lock() {
    // Created at the first call and shared by all callers. A std::mutex cannot be taken twice by
    // one thread, so a function that holds it must not call save_run_to_file or
    // mark_interrupted_runs.
    static std::mutex lock;
    return lock;
}

void write_private_file_quietly(const std::filesystem::path& path, std::string_view bytes) {
    (void)util::write_atomic_with_mode(path, bytes, 0600);
}

bool set_aside_for_write(const std::filesystem::path& path, const std::string& why) {
    return sessions::set_aside_with_warning(path, why);
}

std::optional<std::expected<std::string, std::string>> read_state_text(const std::filesystem::path& path,
                                                                       std::size_t max_bytes) {
    auto text = util::read_regular_file(path, max_bytes);
    if (text) return std::move(*text);
    // Only ENOENT means that there is no file. Any other failure, such as a denied permission, is
    // returned as an error, so that a save does not take an existing file for an empty list and
    // replace it.
    if (text.error().kind() == CoreError::Kind::Io && text.error().io_error().errnum == ENOENT)
        return std::nullopt;
    return std::unexpected(text.error().message());
}

void save_run_to_file(const std::filesystem::path& path, const Run& run) {
    // Tested again although store_run does it too: here it also keeps an incognito run from
    // causing a read, a set-aside or a rewrite of the file.
    if (run.incognito) return;
    // Held from the read to the write. Otherwise two saves could start from the same list, and the
    // later write would drop the run the earlier one added.
    std::lock_guard guard(workflow_files_lock());
    auto list = read_to_replace<std::vector<Run>>(
        path, kMaxRunsFileBytes, [&](std::string_view text) { return runs_of_file_text(path, text); });
    // None means that an unreadable file is still in its place, and writing now would destroy it.
    if (!list) return;
    store_run(*list, run);
    // Nothing is written rather than a list that would lose the stored runs.
    auto text = write_workflow_runs_json(*list);
    if (text) write_private_file_quietly(path, *text);
}

void mark_interrupted_runs(const std::filesystem::path& path, std::int64_t now_secs) {
    std::lock_guard guard(workflow_files_lock());
    // A file that does not read is set aside now and said, rather than
    // showing an empty history until the next run replaces it.
    auto read = read_to_replace<std::vector<Run>>(
        path, kMaxRunsFileBytes, [&](std::string_view text) { return runs_of_file_text(path, text); });
    if (!read) return;
    std::vector<Run> runs = std::move(*read);
    bool changed = false;
    for (Run& run : runs) {
        // Runs with an end are passed over, so a second call finds nothing to do: the first one
        // gave each live run its end. A running run without an end, marked at 1000, becomes
        // interrupted with `ended` 1000; its steps are not touched.
        if (!is_live(run)) continue;
        run.status = RunStatus::Interrupted;
        run.why = std::string(kQuitMidRun);
        run.ended = now_secs;
        changed = true;
    }
    // Without a change the file is not rewritten, so an ordinary start leaves it alone.
    if (!changed) return;
    auto text = write_workflow_runs_json(runs);
    if (text) write_private_file_quietly(path, *text);
}

void mark_interrupted_runs() {
    // Whole seconds since the epoch, the unit in which a run's times are kept; the fraction is cut
    // off. The lock is left to the overload called next, since taking it here as well would block
    // for good.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(util::now().time_since_epoch()).count();
    mark_interrupted_runs(workflow_runs_file(), now);
}

}  // namespace trelvin::app::workflows
