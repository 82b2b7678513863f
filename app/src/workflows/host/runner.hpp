#pragma once
// The files that define how a trusted check command runs (a package.json
// script, a Makefile, a cargo or pytest configuration), fingerprinted when a
// run starts so that an edit to them is caught before the check runs again.
//
// Known limit: the guard goes by file names, not by what a script calls; an
// allowed "npm test" still runs whatever package.json's script reaches.
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "async/runtime.hpp"
#include "workflows/host.hpp"
#include "workflows/model.hpp"

namespace trelvin::app::workflows {

// Path relative to the scanned folder ("/" between parts) → lowercase hex
// SHA-256 of the file's bytes, in byte order of the paths.
using RunnerFingerprint = std::map<std::string, std::string>;

inline constexpr std::size_t kRunnerScanBudget = 20000;
inline constexpr int kRunnerScanMaxDepth = 5;
inline constexpr std::string_view kScanOutOfBudget = "the definition scan ran out of budget";
inline constexpr std::string_view kScanTooDeep = "the definition scan is too deep to finish";

struct RunnerScan {
    RunnerFingerprint files{};
    // The last of the scan's notes; a note means the scan could not finish.
    std::optional<std::string> note{};
    bool operator==(const RunnerScan&) const = default;
};

// Whether the file at `path` (relative, "/"-separated) configures a tool one
// of the command's words names; cargo's config.toml and config count only
// inside a ".cargo" folder.
bool defines_runner(std::string_view command, std::string_view path);

// Adds the runner files below the open folder `dir` (whose path relative to
// the scan's root is `prefix`, empty for the root) to `scan`. Every entry
// takes one from `budget`; links are never followed, never-entered folders
// are skipped, only regular files are read, in chunks. Blocking.
void collect_runner_files(int dir, const std::string& prefix, int depth, std::size_t& budget,
                          std::string_view command, RunnerScan& scan);

// The whole scan of `folder` for `command` with a fresh budget. Blocking.
RunnerScan scan_runner_files(const std::filesystem::path& folder, std::string_view command);

// Yes when `path` is in exactly one map, or in both with other digests.
bool baseline_entry_differs(const RunnerFingerprint& a, const RunnerFingerprint& b, const std::string& path);

// The fingerprint of every running workflow's tab, by session id; in memory
// only. The lock is held only to copy, store or remove one entry.
class RunnerBaselines {
public:
    void store(const std::string& session, RunnerFingerprint files);
    RunnerFingerprint copy(const std::string& session) const;
    void remove(const std::string& session);

private:
    mutable std::mutex mutex_;
    std::map<std::string, RunnerFingerprint, std::less<>> baselines_;
};

// The process's one store.
RunnerBaselines& runner_baselines();

// Scans the folder for each step's check, in step order, and stores the
// combined files (notes dropped) under the session. Blocking.
void record_runner_baseline(const std::string& session, const std::filesystem::path& folder,
                            const Workflow& workflow);

// The note (empty for none), "|", then "path=digest" joined by ",".
std::string runner_snapshot_text(const RunnerScan& scan);
boost::asio::awaitable<std::string> runner_snapshot(async::Runtime& runtime, std::filesystem::path folder,
                                                    std::string command);

// Why the command's runner counts as changed since the session's baseline:
// a runner given as a path, the scan's note, the first differing file, else
// the first runner file the diff since the merge base touches; none when
// nothing changed.
boost::asio::awaitable<std::optional<RunnerChange>> runner_change(async::Runtime& runtime,
                                                                  std::string session,
                                                                  std::filesystem::path folder,
                                                                  std::string command);

}  // namespace trelvin::app::workflows
