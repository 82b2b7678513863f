#pragma once
// Moving a tab between branches. The system never checks out another branch
// in a tab's folder: the tab moves into the worktree that has the branch
// checked out, or into a new one. A moved tab's agent is closed; the next
// turn starts it in the new folder and hands it a note about the move
// before the person's prompt.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "sessions/session.hpp"
#include "tabs/services.hpp"

namespace trelvin::app::git_commands {

// A JSON value for the front-end, or the sentence it shows.
using GitAnswer = std::expected<json::ordered_json, std::string>;

inline constexpr std::string_view kToBranch = "to branch";

// Where a command left the tab's branch.
struct BranchMove {
    std::string branch;
    std::string path;
    // The tab's working folder changed.
    bool moved = false;
    bool operator==(const BranchMove&) const = default;
};

// {"branch", "path", "moved"}.
json::ordered_json branch_move_json(const BranchMove& move);

// A path as the person reads it, in notes and answers alike.
std::string path_text(const std::filesystem::path& path);

// The note the moved tab's next prompt carries to its agent.
std::string moved_note(std::string_view branch, const std::filesystem::path& folder);

// Points the tab at `folder` (labelled with the branch, its own-branch mark
// dropped, or set to `branch` when the branch was `made_for_tab`, the note
// queued), closes its agent, remembers the folder as the workspace,
// announces the tab and saves tabs.json. A workspace file that
// cannot be written is a warning line: the tab has moved either way.
boost::asio::awaitable<BranchMove> tell_tab_moved(tabs::TabServices& services, sessions::Session& tab,
                                                  std::filesystem::path folder, std::string branch,
                                                  bool made_for_tab = false);

boost::asio::awaitable<GitAnswer> switch_session_branch(tabs::TabServices& services,
                                                        std::optional<std::string> session, std::string name);
boost::asio::awaitable<GitAnswer> create_session_branch(tabs::TabServices& services,
                                                        std::optional<std::string> session, std::string name);
// A second tab, active, on the worktree that has the branch (made when none
// has); its TabInfo, as "session-event" carries it. The invoking tab only
// lends its group and repository.
boost::asio::awaitable<GitAnswer> open_branch_tab(tabs::TabServices& services,
                                                  std::optional<std::string> session, std::string name);
// {"current", "local", "remote"}.
boost::asio::awaitable<GitAnswer> session_branches(sessions::SessionsManager& manager,
                                                   std::optional<std::string> session);
// Fetches every remote, pruning; JSON null.
boost::asio::awaitable<GitAnswer> fetch_session(sessions::SessionsManager& manager,
                                                std::optional<std::string> session);

}  // namespace trelvin::app::git_commands
