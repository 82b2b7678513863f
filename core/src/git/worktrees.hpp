#pragma once
// The system's own worktrees live at <data folder>/worktrees/<repository
// name>/<branch slug>, away from the person's checkouts. This file picks
// their folders, reads git's worktree list and shows a repository's
// worktrees as spaces.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trelvin::git {

// One entry of `git worktree list --porcelain`, in git's order.
struct WorktreeEntry {
    std::string folder{};
    // Short name; none for a detached or bare entry.
    std::optional<std::string> branch{};
    bool operator==(const WorktreeEntry&) const = default;
};

// One working copy of a repository as the front-end shows it.
struct Space {
    std::string name{};
    std::string path{};
    std::string branch{};  // "detached" when none
    std::uint32_t ahead = 0;
    bool primary = false;
    bool active = false;
    bool operator==(const Space&) const = default;
};

// <data folder>/worktrees.
std::filesystem::path worktrees_dir();

// Whether the folder lies exactly two levels below worktrees_dir().
bool is_app_worktree(const std::filesystem::path& folder);

// The first free folder among <worktrees>/<repository name>/<slug>, then
// <slug>-1, <slug>-2, ...; anything already there, a dangling link too,
// makes a name taken. Creates nothing.
boost::asio::awaitable<std::expected<std::filesystem::path, std::string>> worktree_folder_for(
    std::filesystem::path repository, std::string slug);

// The text form of the list (records end at line feeds).
std::vector<WorktreeEntry> parse_worktree_list(std::string_view text);
// The -z form (fields end at NUL bytes), which keeps any folder name intact.
std::vector<WorktreeEntry> parse_worktree_list_z(std::string_view text);

// The repository's worktrees read with -z, or git's error text.
boost::asio::awaitable<std::expected<std::vector<WorktreeEntry>, std::string>> list_worktrees(
    std::filesystem::path repository);

// The main worktree first, with the unpushed count of each worktree counted
// at the same time. Empty when git cannot list them.
boost::asio::awaitable<std::vector<Space>> worktrees_of_repo(std::filesystem::path repository,
                                                             std::optional<std::filesystem::path> active);

// The folder of the worktree that has `branch` checked out.
boost::asio::awaitable<std::optional<std::string>> find_branch_worktree(std::filesystem::path repository,
                                                                        std::string branch);

}  // namespace trelvin::git
