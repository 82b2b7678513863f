#pragma once
// What an archived branch holds: the files it changed against its base, one
// file's diff, and the facts that tell whether deleting it loses work. All
// of it only reads; git runs one process at a time and no lock is held.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/records.hpp"
#include "json/value.hpp"
#include "sessions/close_tab.hpp"

namespace trelvin::app::archive {

using sessions::ArchiveEntry;

inline constexpr std::string_view kWorktreeGone = "The worktree is gone from disk; only its branch is left.";
inline constexpr std::string_view kInvalidPath = "Invalid path.";
inline constexpr std::string_view kNoBase = "This branch has no base to compare with.";

inline constexpr std::size_t kUncommittedShown = 50;
inline constexpr std::size_t kUnpushedShown = 20;

using ChangedFile = std::pair<std::string, std::string>;

// [status, path] of every file changed since the base, then ["U", path] of
// every untracked one.
boost::asio::awaitable<std::expected<std::vector<ChangedFile>, std::string>> archive_changes(
    ArchiveEntry entry);

// The unified diff of one file against the base, or of an untracked file
// against the empty file.
boost::asio::awaitable<std::expected<std::string, std::string>> archive_file_diff(ArchiveEntry entry,
                                                                                  std::string file);

// Refused by its text alone: a leading "-" or "/", or a ".." component.
bool is_refused_file(std::string_view file);

struct ArchiveFacts {
    bool missing = false;
    std::vector<std::string> uncommitted;
    std::uint32_t uncommitted_count = 0;
    std::uint32_t ahead = 0;
    bool on_origin = false;
    bool never_pushed = false;
    std::vector<std::string> unpushed;
    std::uint32_t unpushed_count = 0;
    bool safe = false;
};

boost::asio::awaitable<std::expected<ArchiveFacts, std::string>> archive_facts(ArchiveEntry entry);

// The nine keys in order.
json::ordered_json archive_facts_json(const ArchiveFacts& facts);
json::ordered_json changed_files_json(const std::vector<ChangedFile>& files);

}  // namespace trelvin::app::archive
