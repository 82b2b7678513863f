#pragma once
// Trust of a workflow's commands and the watched first run of an imported
// one. The person reviews, once, each step command the system runs by
// itself and each approval left to the parent agent; the review is kept as
// a digest of exactly those parts under the workflow file's path, so edits
// of anything else keep it.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "error/error.hpp"
#include "workflows/model.hpp"

namespace trelvin::app::workflows {

inline constexpr std::string_view kTrustFile = "workflow-trust.json";
inline constexpr std::string_view kFirstRunFile = "workflow-first-run.json";
inline constexpr std::string_view kParentApproves = "approver: parent";
// One short member per trusted or marked workflow; a larger file is not ours.
inline constexpr std::size_t kMaxTrustFileBytes = std::size_t{16} << 20;

// One line of the review: the step's id and what the person accepts for it
// (its command, or "approver: parent").
using ReviewEntry = std::pair<std::string, std::string>;

// 64 lower-case hex digits of SHA-256 over, per step in order: a step with
// a command gives "id\0command\0parent|person\n", a step its parent approves
// "id\0\0parent\n", any other step nothing.
std::string workflow_commands_fingerprint(const Workflow& workflow);
// What the fingerprint covers, as the person reviews it: each step with a
// command, and each approval step without one that its parent approves.
std::vector<ReviewEntry> check_commands(const Workflow& workflow);

// The workflow's path as text, invalid UTF-8 replaced by U+FFFD.
std::string trust_key(const Workflow& workflow);
std::filesystem::path trust_file();
// workflow-first-run.json beside the trust file.
std::filesystem::path first_run_file(const std::filesystem::path& trust_file);

// The members of a trust-shaped file (key to fingerprint); empty when it is
// missing or is not one object of strings.
std::map<std::string, std::string> read_trust_file(const std::filesystem::path& file);
bool is_workflow_trusted(const std::filesystem::path& file, const Workflow& workflow);
// Under the lock: the workflow's fingerprint under its key; a failed write
// is dropped.
void record_workflow_trust(const std::filesystem::path& file, const Workflow& workflow);
void trust_workflow(const Workflow& workflow);

std::set<std::string> load_first_run_marks(const std::filesystem::path& trust_file);
// Both with the lock held by the caller; the write's error is returned.
// Removing a key the file does not hold writes nothing.
Result<void> clear_workflow_trust(const std::filesystem::path& file, const std::string& key);
Result<void> add_first_run_mark(const std::filesystem::path& trust_file, const std::string& key);
// True when the key was there and the file was written without it.
Result<bool> remove_first_run_mark(const std::filesystem::path& trust_file, const std::string& key);

struct StartBlocked {
    std::string text;
    bool operator==(const StartBlocked&) const = default;
};
struct StartReady {
    bool operator==(const StartReady&) const = default;
};
struct StartNeedsTrust {
    std::vector<ReviewEntry> review;
    std::string fingerprint;
    bool operator==(const StartNeedsTrust&) const = default;
};
using StartCheck = std::variant<StartBlocked, StartReady, StartNeedsTrust>;

// In order: no steps (its issue, or "This workflow has no steps."),
// placeholders left, trusted as listed, the approved fingerprint still
// current; else the review. Reads and writes no file.
StartCheck check_workflow_start(const Workflow& workflow, const std::optional<std::string>& approved);

}  // namespace trelvin::app::workflows
