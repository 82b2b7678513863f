#pragma once
// The bodies of the archive rows: the archived tabs and the worktrees found
// on disk, from the archive and the open tabs of the application state.
#include <boost/asio/awaitable.hpp>

#include <string>

#include "ipc/command_binding.hpp"
#include "state/app_state.hpp"

namespace trelvin::desktop {

using ArchiveState = Managed<app::state::AppState>;

// The rows newest first, as one compact array.
boost::asio::awaitable<CommandResult> archived_command(ArchiveState state);
// The build output of the application's worktrees (build_output_bodies.cpp).
boost::asio::awaitable<CommandResult> build_output_command(ArchiveState state);
boost::asio::awaitable<CommandResult> free_build_output_command(ArchiveState state);

// What an archived branch changed, one file's diff, and whether deleting it
// loses work; they only read.
boost::asio::awaitable<CommandResult> archive_changes_command(ArchiveState state, std::string id);
boost::asio::awaitable<CommandResult> archive_file_diff_command(ArchiveState state, std::string id,
                                                                std::string file);
boost::asio::awaitable<CommandResult> archive_facts_command(ArchiveState state, std::string id);

}  // namespace trelvin::desktop
