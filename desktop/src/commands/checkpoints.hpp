/*
 * Declares coroutines that take the checkpoint store as a managed state and the checkpoint's id by
 * value, so nothing in them refers back to the caller's strings. Two of them also take a CallFor,
 * which their bodies use to require a person.
 */
#pragma once
// The bodies of the checkpoint rows: the application's commands on the
// managed checkpoint store (and the session manager, for the busy check).
#include <boost/asio/awaitable.hpp>

#include <string>

#include "archive/checkpoints.hpp"
#include "ipc/call.hpp"
#include "ipc/command_binding.hpp"
#include "ipc/state_store.hpp"
#include "sessions/manager.hpp"

namespace trelvin::desktop {

using CheckpointStoreState = Managed<app::archive::CheckpointStore>;
using SessionsState = Managed<app::sessions::SessionsManager>;

boost::asio::awaitable<CommandResult> checkpoints_command(CheckpointStoreState store);
// The one command here that needs the session manager besides the store.
boost::asio::awaitable<CommandResult> restore_checkpoint_command(CheckpointStoreState store,
                                                                 SessionsState sessions, std::string id);
boost::asio::awaitable<CommandResult> forget_checkpoint_command(CallFor who, CheckpointStoreState store,
                                                                std::string id);
boost::asio::awaitable<CommandResult> clear_checkpoints_command(CheckpointStoreState store);
// Takes the same id and path as revert_checkpoint_file_command, so the file whose diff was shown
// can be reverted with the same pair.
boost::asio::awaitable<CommandResult> checkpoint_file_diff_command(CheckpointStoreState store, std::string id,
                                                                   std::string path);
boost::asio::awaitable<CommandResult> revert_checkpoint_file_command(CallFor who, CheckpointStoreState store,
                                                                     std::string id, std::string path);

}  // namespace trelvin::desktop
