#pragma once
// The bodies of the rows that end an archived tab: reopened as the active
// tab, or deleted with its worktree, its branch and its database copies.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "archive/reopen.hpp"
#include "commands/archive_bodies.hpp"
#include "ipc/app_handle.hpp"

namespace trelvin::desktop {

// The application handle is the rows' mark: the events reach the window
// through the state.
// The reopened tab's TabInfo.
boost::asio::awaitable<CommandResult> archive_restore_command(const AppHandle& app, ArchiveState state,
                                                              std::string id);
// Null; each database copy left behind is a warning line on stderr.
boost::asio::awaitable<CommandResult> archive_delete_command(const AppHandle& app, ArchiveState state,
                                                             std::string id, bool force);

// Resuming a saved chat: the first archived tab that showed it, reopened.
boost::asio::awaitable<std::optional<app::archive::Reopened>> reopen_archived_chat(
    std::shared_ptr<app::state::AppState> state, std::int64_t saved_id);

}  // namespace trelvin::desktop
