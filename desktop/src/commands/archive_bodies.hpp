#pragma once
// The bodies of the archive rows: the archived tabs and the worktrees found
// on disk, from the archive and the open tabs of the application state.
#include <boost/asio/awaitable.hpp>

#include "ipc/command_binding.hpp"
#include "state/app_state.hpp"

namespace trelvin::desktop {

using ArchiveState = Managed<app::state::AppState>;

// The rows newest first, as one compact array.
boost::asio::awaitable<CommandResult> archived_command(ArchiveState state);
// The build output of the application's worktrees (build_output_bodies.cpp).
boost::asio::awaitable<CommandResult> build_output_command(ArchiveState state);
boost::asio::awaitable<CommandResult> free_build_output_command(ArchiveState state);

}  // namespace trelvin::desktop
