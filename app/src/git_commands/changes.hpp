#pragma once
// The working tree behind a tab or the workspace: its changed files, branch
// and stashes; committing chosen files, pushing the branch, applying a
// stash. Every call asks git afresh. Only the commit and the push, which
// the person starts from the window, run the repository's hooks.
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git/changes.hpp"
#include "git_commands/branches.hpp"
#include "json/value.hpp"
#include "sessions/manager.hpp"

namespace trelvin::app::git_commands {

inline constexpr std::string_view kWriteCommitMessage = "Write a commit message first.";
inline constexpr std::string_view kSelectAFile = "Select at least one file.";
inline constexpr std::string_view kDetachedHead = "Not on a branch (detached HEAD).";
inline constexpr std::string_view kInvalidStashId = "Invalid stash id.";

struct SessionChanges {
    std::optional<std::string> branch;
    std::vector<git::GitChange> files;
    std::vector<std::pair<std::string, std::string>> stashes;
};

// {"path","status"}.
json::ordered_json git_change_json(const git::GitChange& change);
// [[first, second], ...].
json::ordered_json string_pairs_json(const std::vector<std::pair<std::string, std::string>>& pairs);
// {"branch","files","stashes"}.
json::ordered_json session_changes_json(const SessionChanges& changes);

boost::asio::awaitable<GitAnswer> session_git_changes(sessions::SessionsManager& manager,
                                                      std::optional<std::string> session);
// The diff of one changed file against HEAD, `path` as session_git_changes
// names it (from the repository's top); only paths inside it.
boost::asio::awaitable<GitAnswer> session_file_diff(sessions::SessionsManager& manager,
                                                    std::optional<std::string> session, std::string path);
// Never fails: no folder, no repository or a git failure is the empty array.
boost::asio::awaitable<json::ordered_json> workspace_git_status(sessions::SessionsManager& manager);
boost::asio::awaitable<GitAnswer> commit_files(sessions::SessionsManager& manager,
                                               std::optional<std::string> session, std::string message,
                                               std::vector<std::string> paths);
boost::asio::awaitable<GitAnswer> push_session_branch(sessions::SessionsManager& manager,
                                                      std::optional<std::string> session);
boost::asio::awaitable<GitAnswer> stash_pop(sessions::SessionsManager& manager,
                                            std::optional<std::string> session, std::string id);

}  // namespace trelvin::app::git_commands
