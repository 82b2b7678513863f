#pragma once
// Spaces: the working copies of the active tab's repository (its main
// folder and linked worktrees). The front-end lists them, makes one on a new
// branch, moves the active tab into one, and polls the state of any set of
// folders. Every call asks git afresh; nothing is kept.
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "events/event_sink.hpp"
#include "git/worktrees.hpp"
#include "git_commands/branches.hpp"
#include "json/value.hpp"
#include "sessions/manager.hpp"
#include "tabs/services.hpp"

namespace trelvin::app::git_commands {

inline constexpr std::string_view kNoRepositoryWorkspace = "Open a workspace in a git repository first.";
inline constexpr std::string_view kWorktreeGone = "That worktree no longer exists.";
// Folders probed at once by space_status; each may run two git children.
inline constexpr std::size_t kStatusProbes = 16;

// One folder as space_status reports it.
struct SpaceStatus {
    std::string path;
    // "HEAD" when detached; none when git could not tell.
    std::optional<std::string> branch;
    std::uint32_t ahead = 0;
    // Changed or untracked paths (an untracked folder counts once).
    std::uint32_t dirty = 0;
    // A linked worktree rather than a main working copy.
    bool linked = false;
    bool operator==(const SpaceStatus&) const = default;
};

// {"name","path","branch","ahead","primary","active"}.
json::ordered_json write_space_json(const git::Space& space);
// {"path","branch","ahead","dirty","linked"}.
json::ordered_json space_status_json(const SpaceStatus& status);

// A count as git prints it: decimal, one leading "+" allowed; 0 for
// anything else or a value beyond 32 bits.
std::uint32_t parse_count(std::string_view text);

// Never fails: a folder git cannot read is branch none and all zero.
boost::asio::awaitable<SpaceStatus> space_folder_status(std::string path);

boost::asio::awaitable<json::ordered_json> spaces(sessions::SessionsManager& manager);
boost::asio::awaitable<GitAnswer> create_space(tabs::TabServices& services, std::string name);
boost::asio::awaitable<GitAnswer> select_space(sessions::SessionsManager& manager, events::EventSink& events,
                                               std::string path);
// The statuses in the order of `paths`, duplicates included.
boost::asio::awaitable<json::ordered_json> space_status(std::vector<std::string> paths);

}  // namespace trelvin::app::git_commands
