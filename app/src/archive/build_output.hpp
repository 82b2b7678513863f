#pragma once
// Build output in the application's own worktrees: cache-tagged `target`
// folders git does not track, measured, checked for running builds and
// freed. Measuring, locking and deleting run on the blocking pool, one job
// at a time; git runs in the calling task.
//
// An agent works in these worktrees, so everything below a worktree is
// hostile: nothing follows a link, and the deletion walks folder
// descriptors so a folder swapped for a link meanwhile cannot steer it.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/listing.hpp"
#include "async/runtime.hpp"
#include "calls/background_job.hpp"
#include "json/writer.hpp"
#include "util/unique_fd.hpp"

namespace trelvin::app::archive {

inline constexpr std::string_view kCacheDirSignature = "Signature: 8a477f597d28d172789f06886806bc55";
inline constexpr std::string_view kTabWorkingHere = "A tab is working in this worktree.";
inline constexpr std::string_view kFreeingBuildOutput = "Freeing build output";
inline constexpr std::string_view kFreeingClosedTab = "Freeing a closed tab's build output";

struct BuildOutputEntry {
    std::filesystem::path path;  // as listed under the root, not resolved
    std::string repo;
    std::string name;
    std::uint64_t bytes = 0;
    bool in_use = false;
    bool operator==(const BuildOutputEntry&) const = default;
};

// "{path} is not a worktree Trelvin made."
std::string not_app_worktree(const std::filesystem::path& folder);

// The folder's real path when it is a linked worktree two levels below the
// root; else the text above with the folder as given.
std::expected<std::filesystem::path, std::string> resolve_app_worktree(const std::filesystem::path& root,
                                                                       const std::filesystem::path& folder);

// Git's trimmed output, none when git fails.
boost::asio::awaitable<std::optional<std::string>> git_ok(std::filesystem::path folder,
                                                          std::vector<std::string> args,
                                                          bool magic_pathspecs = false);

// The worktree's build output folders: the top folder's `target`, then
// those beside tracked Cargo.toml files, in git's order.
boost::asio::awaitable<std::expected<std::vector<std::filesystem::path>, std::string>> find_build_output(
    std::filesystem::path root, std::filesystem::path worktree);

// Every entry of the folder, sorted; empty when it cannot be read.
std::vector<std::filesystem::path> sorted_entries(const std::filesystem::path& folder);

// Allocated bytes of every entry below the folder, folders included; links
// counted as themselves, a file once per name.
std::uint64_t disk_usage(const std::filesystem::path& folder);

// Open, exclusively flock'ed `.cargo-lock` files one and two levels down;
// none when a build holds one or one cannot be opened. The locks last as
// long as the handles.
std::optional<std::vector<util::UniqueFd>> hold_build_locks(const std::filesystem::path& folder);

// Whether an open tab works in the worktree, compared as given or resolved.
bool worktree_in_use(const std::filesystem::path& worktree, const FolderSet& open);

boost::asio::awaitable<std::vector<BuildOutputEntry>> build_output_report(async::Runtime& runtime,
                                                                          std::filesystem::path root,
                                                                          FolderSet open);

// Bytes freed, or why nothing was.
boost::asio::awaitable<std::expected<std::uint64_t, std::string>> free_tab_build_output(
    async::Runtime& runtime, std::filesystem::path root, std::filesystem::path worktree, FolderSet open);

// Blocking: the folder removed with its locks held throughout; the bytes
// removed (the size before minus the size left). 0 when a build holds a
// lock.
std::uint64_t free_build_folder(const std::filesystem::path& folder);

// The report as a JSON array of objects; writing it fails for a path not in
// UTF-8.
json::ordered_json build_output_json(const std::vector<BuildOutputEntry>& entries);
// The report as a compact JSON array; fails for a path not in UTF-8.
json::WriteResult<std::string> write_build_output_list(const std::vector<BuildOutputEntry>& entries);

// Frees every listed worktree not in use, as the job "Freeing build
// output"; the total freed.
boost::asio::awaitable<std::uint64_t> free_unused_build_output(async::Runtime& runtime,
                                                               const calls::BackgroundReporter& report,
                                                               std::filesystem::path root, FolderSet open);

// After a tab closed: when its worktree has build output, frees it as the
// job "Freeing a closed tab's build output".
boost::asio::awaitable<void> free_closed_tab_build_output(async::Runtime& runtime,
                                                          calls::BackgroundReporter report,
                                                          std::filesystem::path root,
                                                          std::filesystem::path worktree, FolderSet open);

}  // namespace trelvin::app::archive
