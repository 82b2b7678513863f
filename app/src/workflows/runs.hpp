#pragma once
// A run of a workflow in a tab, the state of each of its steps and their
// finished passes; how runs are kept in workflow-runs.json (newest first, a
// run replaced in its place, at most 50 per workflow, long check output cut)
// and how the runs a quit cut short are marked at the next start.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/read_error.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "review/checks/results.hpp"
#include "workflows/model.hpp"
#include "workflows/words.hpp"

namespace trelvin::json {
class Node;
}

namespace trelvin::app::workflows {

inline constexpr std::string_view kRunsFile = "workflow-runs.json";
// A stored check output keeps at most its last this many bytes.
inline constexpr std::size_t kStoredOutputBytes = review::kCheckRunOutputBytes;
inline constexpr std::size_t kRunsPerWorkflow = 50;
// 50 runs of a workflow with every output at its cut stay far below this;
// a larger file is not ours.
inline constexpr std::size_t kMaxRunsFileBytes = std::size_t{256} << 20;
inline constexpr std::string_view kQuitMidRun = "Trelvin quit mid-run";

// A check's result as a run keeps it: never changed once recorded, so the
// copies of a run that each change hands out (the engine's answer, the saved
// copy) share it instead of copying its output; a new result replaces it
// whole. Reads as the std::optional<review::CheckRun> it stands for.
class RecordedCheck {
public:
    RecordedCheck() = default;
    RecordedCheck(std::nullopt_t) {}
    RecordedCheck(review::CheckRun check);
    RecordedCheck(std::optional<review::CheckRun> check);

    bool has_value() const { return check_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    const review::CheckRun& operator*() const { return *check_; }
    const review::CheckRun* operator->() const { return check_.get(); }
    void reset() { check_.reset(); }
    // By value, as the optional compares.
    bool operator==(const RecordedCheck& other) const;
    bool operator==(std::nullopt_t) const { return !check_; }

private:
    std::shared_ptr<const review::CheckRun> check_;
};

// null gives none.
json::ReadResult<void> read_value(const json::Node& node, RecordedCheck& out);

struct PassRun {
    std::uint8_t n = 0;
    std::int64_t started = 0;
    std::int64_t ended = 0;
    std::string note{};
    bool changed = false;
    RecordedCheck check{};
    std::uint8_t attempts = 0;
    bool operator==(const PassRun&) const = default;
};

struct StepRun {
    StepStatus status = StepStatus::Pending;
    std::optional<std::int64_t> started{};
    std::optional<std::int64_t> ended{};
    std::uint8_t attempts = 0;
    std::string note{};
    RecordedCheck check{};
    std::optional<std::string> by{};
    std::uint8_t pass = 0;
    std::vector<PassRun> passes{};
    bool settled = false;
    std::string why{};

    // In memory only. The outer none: no mark taken yet; the inner none: a
    // mark was asked for and there was none.
    std::optional<std::optional<std::uint64_t>> baseline_mark{};
    bool pass_changed = false;
    std::int64_t pass_started = 0;
    std::optional<std::string> runner_snapshot{};
    bool runner_change_approved = false;
    // The runner fingerprint the hold was raised on: what the person is shown
    // and what an approve accepts.
    std::optional<std::string> held_runner{};
    std::uint8_t silent_turns = 0;
    bool operator==(const StepRun&) const = default;
};

// A side effect queued on a run while it changes, carried out after the
// change is saved.
struct RunEvent {
    json::ordered_json event;
    bool operator==(const RunEvent&) const = default;
};
struct RunNotice {
    std::string text;
    bool operator==(const RunNotice&) const = default;
};
struct RunParentLine {
    std::string text;
    bool operator==(const RunParentLine&) const = default;
};
using RunEffect = std::variant<RunEvent, RunNotice, RunParentLine>;

struct Run {
    std::string id;
    Workflow workflow;
    std::string tab;
    std::string session;
    std::string space;
    std::string branch;
    std::string note{};
    RunStatus status = RunStatus::Running;
    std::uint64_t current = 0;
    std::int64_t started = 0;
    std::optional<std::int64_t> ended{};
    std::vector<StepRun> steps;
    std::string why{};
    bool incognito = false;
    // The parent's tab id, then the name its agent is shown under.
    std::optional<std::pair<std::string, std::string>> parent;

    // In memory only.
    std::vector<RunEffect> outbox;
    std::optional<std::string> queued_text;
    bool intro_sent = false;
    bool report_awaited = false;
    // The workflow was saved by an agent: its approvals never go to the
    // tab's own agent.
    bool agent_made = false;
    // Started by a scheduled job: nobody is there to decide a hold.
    bool unattended = false;
    bool operator==(const Run&) const = default;
};

json::ReadResult<void> read_value(const json::Node& node, PassRun& out);
json::ReadResult<void> read_value(const json::Node& node, StepRun& out);
json::ReadResult<void> read_value(const json::Node& node, Run& out);

// The run's object of 15 keys, every key written, absent values as null.
// Fails only on a workflow path that is not valid UTF-8.
json::WriteResult<json::ordered_json> run_value(const Run& run);

// The runs of a file's text, or why it is not a list of runs: one bad
// record refuses the whole text.
std::expected<std::vector<Run>, std::string> parse_workflow_runs(std::string_view text);

// The runs in the file, in file order: a run that does not read is left
// out and said once, the others kept; the empty list for a file that is
// missing, unreadable or no list.
std::vector<Run> read_workflow_runs(const std::filesystem::path& path);
// The runs of workflow-runs.json in the configuration folder, only those of
// `workflow_id` when one is given.
std::vector<Run> load_workflow_runs(const std::optional<std::string>& workflow_id = std::nullopt);
std::filesystem::path workflow_runs_file();

// The file form: pretty, two spaces, no line break at the end; "[]" for none.
std::expected<std::string, std::string> write_workflow_runs_json(std::span<const Run> runs);
// The front-end form, compact; on failure appends nothing.
std::expected<void, std::string> write_run_json(const Run& run, std::string& out);

// The run with `session` set to the id of the open tab named as its `tab`,
// or empty when no open tab has that name.
Run attach_tab_session(Run run, const std::map<std::string, std::string>& open_tabs);

// The save rules on the stored list: an incognito run leaves it as it is;
// otherwise a copy with every check output cut to its last 8000 bytes
// replaces the first run of its id in place or goes in front, and only the
// first 50 runs of each workflow id are kept.
void store_run(std::vector<Run>& list, const Run& run);

// Held around every read-modify-write of the engine's state files. Taken
// only on the blocking pool, never across a wait.
std::mutex& workflow_files_lock();

// Replaces the file with the bytes, mode 0600; a failure is dropped.
void write_private_file_quietly(const std::filesystem::path& path, std::string_view bytes);

// A state file that is there but does not read, as `why`, moved aside
// before a save replaces it, with a "warning: " line; false when it could
// not be moved, and then nothing may be written in its place.
bool set_aside_for_write(const std::filesystem::path& path, const std::string& why);
// None when the file is missing; else its text, or why it could not be read.
std::optional<std::expected<std::string, std::string>> read_state_text(const std::filesystem::path& path,
                                                                       std::size_t max_bytes);
// What a save builds on: the file's records read by `parse` (text ->
// expected<T, why>); a T{} when the file is missing, or does not read and
// was set aside; none when it could not be set aside.
template <typename T, typename Parse>
std::optional<T> read_to_replace(const std::filesystem::path& path, std::size_t max_bytes, Parse&& parse) {
    auto text = read_state_text(path, max_bytes);
    if (!text) return T{};
    std::string why{};
    if (*text) {
        auto read = parse(std::string_view(**text));
        if (read) return std::move(*read);
        why = std::move(read.error());
    } else {
        why = std::move(text->error());
    }
    if (!set_aside_for_write(path, why)) return std::nullopt;
    return T{};
}

// The file part of saving a run, under the lock: reads the runs (a file
// that is there but does not read is set aside first, and nothing is written
// when that fails), stores the run and writes the list. A list that cannot
// be written as JSON writes nothing.
void save_run_to_file(const std::filesystem::path& path, const Run& run);

// At start: a file that is there but does not read is set aside with the
// notice; then every run still live in the file (running, waiting or
// failed, no end) becomes interrupted, ended `now_secs`; the file is
// written only when one changed.
void mark_interrupted_runs(const std::filesystem::path& path, std::int64_t now_secs);
// The same on workflow-runs.json in the configuration folder, now.
void mark_interrupted_runs();

}  // namespace trelvin::app::workflows
