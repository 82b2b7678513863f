/*
 * Hands start, status and stop of the local web server to app::remote. All three work on the one
 * state->lan_slot, and start also gets the runtime's executor and the handles built from the
 * state.
 */
#include "commands/remote_bodies.hpp"

#include "ipc/person.hpp"
#include "remote/lan_commands.hpp"
#include "state/remote_service.hpp"

namespace trelvin::desktop {

boost::asio::awaitable<CommandResult> remote_start(CallingWindow window,
                                                   Managed<app::state::AppState> state) {
    // Must stay ahead of the start: a window that require_person refuses ends the command here,
    // before the slot is used.
    CO_TRY_VOID(require_person(window));
    co_return co_await app::remote::remote_start(*state->lan_slot, state->runtime->executor(),
                                                 app::state::lan_handles(*state));
}

boost::asio::awaitable<CommandResult> remote_status(Managed<app::state::AppState> state) {
    co_return co_await app::remote::remote_status(*state->lan_slot);
}

boost::asio::awaitable<CommandResult> remote_stop(Managed<app::state::AppState> state) {
    co_return co_await app::remote::remote_stop(*state->lan_slot);
}

}  // namespace trelvin::desktop
