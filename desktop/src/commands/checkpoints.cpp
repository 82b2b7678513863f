/*
 * Turns the checkpoint calls into the application's own commands on the managed store and answers
 * with what those return. Forgetting a checkpoint and reverting a single file ask for a person
 * first.
 */
#include "commands/checkpoints.hpp"

#include "ipc/person.hpp"
#include "tabs/checkpoints.hpp"

namespace trelvin::desktop {

namespace asio = boost::asio;

asio::awaitable<CommandResult> checkpoints_command(CheckpointStoreState store) {
    co_return co_await app::tabs::checkpoints(*store);
}

// Both states are by-value parameters, so their handles stay in this frame until the awaited
// restore has finished with the references.
asio::awaitable<CommandResult> restore_checkpoint_command(CheckpointStoreState store, SessionsState sessions,
                                                          std::string id) {
    co_return co_await app::tabs::restore_checkpoint(*store, *sessions, std::move(id));
}

asio::awaitable<CommandResult> forget_checkpoint_command(CallFor who, CheckpointStoreState store,
                                                         std::string id) {
    // Comes before the store is touched, so a refused call forgets nothing.
    CO_TRY_VOID(require_person(who));
    co_return co_await app::tabs::forget_checkpoint(*store, std::move(id));
}

asio::awaitable<CommandResult> clear_checkpoints_command(CheckpointStoreState store) {
    co_return co_await app::tabs::clear_checkpoints(*store);
}

asio::awaitable<CommandResult> checkpoint_file_diff_command(CheckpointStoreState store, std::string id,
                                                            std::string path) {
    co_return co_await app::tabs::checkpoint_file_diff(*store, std::move(id), std::move(path));
}

asio::awaitable<CommandResult> revert_checkpoint_file_command(CallFor who, CheckpointStoreState store,
                                                              std::string id, std::string path) {
    // A refusal ends the call here, before the file is written. The check accepts a CallFor as
    // well as the CallingWindow used by the channel commands.
    CO_TRY_VOID(require_person(who));
    co_return co_await app::tabs::revert_checkpoint_file(*store, std::move(id), std::move(path));
}

}  // namespace trelvin::desktop
