#include "workflows/runs.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <unordered_map>

#include "error/try.hpp"
#include "json/document.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "paths/paths.hpp"
#include "sessions/state_file.hpp"
#include "util/chars.hpp"
#include "util/clock.hpp"
#include "util/fs.hpp"
#include "workflows/json_form.hpp"

namespace trelvin::app::workflows {

namespace {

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

void cut_output(RecordedCheck& check) {
    if (!check || check->output.size() <= kStoredOutputBytes) return;
    review::CheckRun cut = *check;
    cut.output = util::tail_at_char_boundary(cut.output, kStoredOutputBytes);
    check = std::move(cut);
}

bool is_live(const Run& run) {
    return !run.ended && (run.status == RunStatus::Running || run.status == RunStatus::Waiting ||
                          run.status == RunStatus::Failed);
}

// The file form written straight from the records: a 10 MB list would
// otherwise be copied once into a value tree before it is written.
class PrettyText {
public:
    std::string out;
    bool ok = true;

    void open(char bracket) {
        out += bracket;
        ++depth_;
        fresh_ = true;
    }
    void close(char bracket) {
        --depth_;
        if (!fresh_) line_break();
        out += bracket;
        fresh_ = false;
    }
    // Before each element of an array.
    void item() {
        if (!fresh_) out += ',';
        line_break();
        fresh_ = false;
    }
    void key(std::string_view name) {
        item();
        text(name);
        out += ": ";
    }
    void text(std::string_view value) { ok = json::append_string(out, value) && ok; }
    template <typename I>
    void integer(I value) {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, value);
        out.append(buf, r.ptr);
    }
    void boolean(bool value) { out += value ? "true" : "false"; }
    void null() { out += "null"; }
    void value(const json::ordered_json& v) {
        if (v.is_object()) {
            open('{');
            for (const auto& [name, member] : v.items()) {
                key(name);
                value(member);
            }
            close('}');
        } else if (v.is_array()) {
            open('[');
            for (const auto& element : v) {
                item();
                value(element);
            }
            close(']');
        } else if (v.is_string()) {
            text(v.get_ref<const std::string&>());
        } else {
            // The workflow's numbers, booleans and nulls.
            out += v.dump();
        }
    }

private:
    void line_break() {
        out += '\n';
        out.append(static_cast<std::size_t>(depth_) * 2, ' ');
    }
    int depth_ = 0;
    bool fresh_ = true;
};

void pretty_check(PrettyText& p, const RecordedCheck& check) {
    if (!check) return p.null();
    p.open('{');
    p.key("passed");
    p.boolean(check->passed);
    p.key("summary");
    p.text(check->summary);
    p.key("output");
    p.text(check->output);
    p.key("secs");
    p.integer(check->secs);
    p.key("infra");
    p.boolean(check->infra);
    p.close('}');
}

template <typename I>
void pretty_optional(PrettyText& p, const std::optional<I>& value) {
    if (value)
        p.integer(*value);
    else
        p.null();
}

void pretty_pass(PrettyText& p, const PassRun& pass) {
    p.open('{');
    p.key("n");
    p.integer(pass.n);
    p.key("started");
    p.integer(pass.started);
    p.key("ended");
    p.integer(pass.ended);
    p.key("note");
    p.text(pass.note);
    p.key("changed");
    p.boolean(pass.changed);
    p.key("check");
    pretty_check(p, pass.check);
    p.key("attempts");
    p.integer(pass.attempts);
    p.close('}');
}

void pretty_step(PrettyText& p, const StepRun& step) {
    p.open('{');
    p.key("status");
    p.text(word(step.status));
    p.key("started");
    pretty_optional(p, step.started);
    p.key("ended");
    pretty_optional(p, step.ended);
    p.key("attempts");
    p.integer(step.attempts);
    p.key("note");
    p.text(step.note);
    p.key("check");
    pretty_check(p, step.check);
    p.key("by");
    if (step.by)
        p.text(*step.by);
    else
        p.null();
    p.key("pass");
    p.integer(step.pass);
    p.key("passes");
    p.open('[');
    for (const PassRun& pass : step.passes) {
        p.item();
        pretty_pass(p, pass);
    }
    p.close(']');
    p.key("settled");
    p.boolean(step.settled);
    p.key("why");
    p.text(step.why);
    p.close('}');
}

std::expected<void, std::string> pretty_run(PrettyText& p, const Run& run) {
    auto workflow = workflow_value(run.workflow);
    if (!workflow) return std::unexpected(workflow.error().message());
    p.open('{');
    p.key("id");
    p.text(run.id);
    p.key("workflow");
    p.value(*workflow);
    p.key("tab");
    p.text(run.tab);
    p.key("session");
    p.text(run.session);
    p.key("space");
    p.text(run.space);
    p.key("branch");
    p.text(run.branch);
    p.key("note");
    p.text(run.note);
    p.key("status");
    p.text(word(run.status));
    p.key("current");
    p.integer(run.current);
    p.key("started");
    p.integer(run.started);
    p.key("ended");
    pretty_optional(p, run.ended);
    p.key("steps");
    p.open('[');
    for (const StepRun& step : run.steps) {
        p.item();
        pretty_step(p, step);
    }
    p.close(']');
    p.key("why");
    p.text(run.why);
    p.key("incognito");
    p.boolean(run.incognito);
    p.key("parent");
    if (run.parent) {
        p.open('[');
        p.item();
        p.text(run.parent->first);
        p.item();
        p.text(run.parent->second);
        p.close(']');
    } else {
        p.null();
    }
    p.close('}');
    return {};
}

}  // namespace

RecordedCheck::RecordedCheck(review::CheckRun check)
    : check_(std::make_shared<const review::CheckRun>(std::move(check))) {}

RecordedCheck::RecordedCheck(std::optional<review::CheckRun> check) {
    if (check) check_ = std::make_shared<const review::CheckRun>(std::move(*check));
}

bool RecordedCheck::operator==(const RecordedCheck& other) const {
    if (check_ == other.check_) return true;
    return check_ && other.check_ && *check_ == *other.check_;
}

json::ReadResult<void> read_value(const json::Node& node, RecordedCheck& out) {
    std::optional<review::CheckRun> check;
    TRY_VOID(json::read_value(node, check));
    out = std::move(check);
    return {};
}

json::ReadResult<void> read_value(const json::Node& node, PassRun& out) {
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
    if (!text) return {};
    auto runs = runs_of_file_text(path, *text);
    return runs ? std::move(*runs) : std::vector<Run>{};
}

std::filesystem::path workflow_runs_file() { return paths::config_dir() / kRunsFile; }

std::vector<Run> load_workflow_runs(const std::optional<std::string>& workflow_id) {
    std::vector<Run> runs = read_workflow_runs(workflow_runs_file());
    if (workflow_id) std::erase_if(runs, [&](const Run& run) { return run.workflow.id != *workflow_id; });
    return runs;
}

std::expected<std::string, std::string> write_workflow_runs_json(std::span<const Run> runs) {
    PrettyText p;
    p.open('[');
    for (const Run& run : runs) {
        p.item();
        TRY_VOID(pretty_run(p, run));
    }
    p.close(']');
    if (!p.ok) return std::unexpected(std::string("text is not valid UTF-8"));
    return std::move(p.out);
}

std::expected<void, std::string> write_run_json(const Run& run, std::string& out) {
    auto value = run_value(run);
    if (!value) return std::unexpected(value.error().message());
    auto text = json::write_compact(*value);
    if (!text) return std::unexpected(text.error().message());
    out += *text;
    return {};
}

Run attach_tab_session(Run run, const std::map<std::string, std::string>& open_tabs) {
    auto tab = open_tabs.find(run.tab);
    run.session = tab == open_tabs.end() ? std::string() : tab->second;
    return run;
}

void store_run(std::vector<Run>& list, const Run& run) {
    if (run.incognito) return;
    Run copy = run;
    for (StepRun& step : copy.steps) {
        cut_output(step.check);
        for (PassRun& pass : step.passes) cut_output(pass.check);
    }
    auto same = std::find_if(list.begin(), list.end(), [&](const Run& r) { return r.id == copy.id; });
    if (same != list.end())
        *same = std::move(copy);
    else
        list.insert(list.begin(), std::move(copy));
    std::unordered_map<std::string, std::size_t> counts;
    std::vector<Run> kept;
    kept.reserve(list.size());
    for (Run& r : list)
        if (++counts[r.workflow.id] <= kRunsPerWorkflow) kept.push_back(std::move(r));
    list = std::move(kept);
}

std::mutex& workflow_files_lock() {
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
    if (text.error().kind() == CoreError::Kind::Io && text.error().io_error().errnum == ENOENT)
        return std::nullopt;
    return std::unexpected(text.error().message());
}

void save_run_to_file(const std::filesystem::path& path, const Run& run) {
    if (run.incognito) return;
    std::lock_guard guard(workflow_files_lock());
    auto list = read_to_replace<std::vector<Run>>(
        path, kMaxRunsFileBytes, [&](std::string_view text) { return runs_of_file_text(path, text); });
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
        if (!is_live(run)) continue;
        run.status = RunStatus::Interrupted;
        run.why = std::string(kQuitMidRun);
        run.ended = now_secs;
        changed = true;
    }
    if (!changed) return;
    auto text = write_workflow_runs_json(runs);
    if (text) write_private_file_quietly(path, *text);
}

void mark_interrupted_runs() {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(util::now().time_since_epoch()).count();
    mark_interrupted_runs(workflow_runs_file(), now);
}

}  // namespace trelvin::app::workflows
