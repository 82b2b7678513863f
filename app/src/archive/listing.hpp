#pragma once
// What the archive commands list and look up: the archived entries, and
// entries made up for the application's own worktrees that git still lists
// but that neither an open tab nor an entry covers (found worktrees).
//
// No lock is held while git runs: the tab list and each tab are locked
// only while open_tab_folders copies a folder, the archive only while its
// entries are copied. Git runs one process at a time.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "archive/records.hpp"
#include "archive/store.hpp"
#include "sessions/manager.hpp"

namespace trelvin::app::archive {

inline constexpr std::string_view kNotInArchive = "That is not in the archive.";
inline constexpr std::string_view kWorktreeNotInArchive = "That worktree is not in the archive.";
inline constexpr std::string_view kNotOurWorktree = "Only a worktree Trelvin made can be deleted from here.";
inline constexpr std::string_view kTabInWorktree = "A tab is working in this worktree. Close it first.";

// Folders ordered by their names, so that "/a//b" and "/a/b/" are "/a/b".
struct FolderOrder {
    bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const;
};
using FolderSet = std::set<std::filesystem::path, FolderOrder>;

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// The local folders of the open tabs; a remote tab or one without a folder
// adds none.
boost::asio::awaitable<FolderSet> open_tab_folders(sessions::SessionsManager& manager);

// The tab part of a found worktree: titled by its branch, grouped under the
// main checkout's name.
sessions::TabSnapshot found_tab_snapshot(const std::string& branch, const std::filesystem::path& main,
                                         const std::filesystem::path& folder);

// The archived entries in archive order, then the found worktrees of the
// entries' repositories and of the open folders' repositories, each
// repository listed once.
boost::asio::awaitable<std::vector<ArchiveEntry>> list_archived(TabArchive& archive, const FolderSet& open);
boost::asio::awaitable<std::vector<ArchiveEntry>> list_archived(sessions::SessionsManager& manager,
                                                                TabArchive& archive);

// The entry with the id, else the found worktree (or entry) whose folder the
// id names; kNotInArchive without running git for an id that is not one of
// the application's worktrees, else kWorktreeNotInArchive.
boost::asio::awaitable<std::expected<ArchiveEntry, std::string>> find_archived(
    sessions::SessionsManager& manager, TabArchive& archive, std::string id);

// Why the worktree may not be deleted, or none.
std::optional<std::string> check_deletable(const std::filesystem::path& folder, const FolderSet& open);

// The rows of the archived list: in use when an open tab works in a
// worktree entry's folder; newest first, equal times keeping their order.
std::vector<ArchivedRow> archived_rows(std::vector<ArchiveEntry> entries, const FolderSet& open);

}  // namespace trelvin::app::archive
