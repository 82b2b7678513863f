#pragma once
// Bringing over the worktrees another agent workspace tool keeps: a folder
// (by default conductor/workspaces in the home folder) is searched for
// repositories, and every worktree of each is reported with its branch,
// last commit, uncommitted count, whether it lies in the folder and whether
// a tab already works in it. Only reads; the repositories have not been
// opened here before, so no git call runs a hook or a configured program.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "json/value.hpp"
#include "sessions/manager.hpp"

namespace trelvin::app::git_commands {

struct ConductorWorktree {
    std::string path;
    std::string branch;
    std::string last_commit;
    std::uint32_t uncommitted = 0;
    bool inside = false;
    bool open = false;
};

struct ConductorRepo {
    // The repository's common git folder, absolute.
    std::string id;
    std::string name;
    std::vector<ConductorWorktree> worktrees;
};

struct ConductorScan {
    std::string folder;
    bool exists = false;
    std::vector<ConductorRepo> repos;
};

json::ordered_json conductor_scan_json(const ConductorScan& scan);

// `folder` unless it is blank, else $HOME/conductor/workspaces.
std::filesystem::path conductor_scan_folder(const std::optional<std::string>& folder);

// The repository's folder name without its trailing ".git"s.
std::string repo_name(const std::filesystem::path& common_git_folder);

// The scan of one folder, with the folders tabs work in. Never fails: what
// cannot be read is passed over.
boost::asio::awaitable<ConductorScan> scan_for_repos(std::filesystem::path scan_folder,
                                                     std::unordered_set<std::string> open);
// The scan with the open tabs' folders.
boost::asio::awaitable<json::ordered_json> conductor_scan(sessions::SessionsManager& manager,
                                                          std::optional<std::string> folder);

}  // namespace trelvin::app::git_commands
