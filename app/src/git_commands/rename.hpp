#pragma once
// Renaming the branch of a tab's folder. The repository's default branch is
// never renamed. A worktree folder named after its branch follows the new
// name while the tab is idle; the tab's agent then starts afresh there.
#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "git_commands/branches.hpp"
#include "tabs/services.hpp"

namespace trelvin::app::git_commands {

// Where a worktree folder goes when its branch `old_branch` becomes
// `new_branch`: a sibling named after the new branch, when the folder's
// name follows the branch (one of our own named after it or "agent-N", or
// another's "<project>-<branch>" or "<project>-agent-N"); none otherwise.
// Checks nothing on disk.
std::optional<std::filesystem::path> renamed_worktree_folder(const std::filesystem::path& folder,
                                                             std::string_view old_branch,
                                                             std::string_view new_branch);

boost::asio::awaitable<GitAnswer> rename_session_branch(tabs::TabServices& services,
                                                        std::optional<std::string> session, std::string name);

}  // namespace trelvin::app::git_commands
