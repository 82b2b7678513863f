#pragma once
// The bodies of the local web server's rows. Starting it opens a port to
// the network, so only a person's window may.
#include <boost/asio/awaitable.hpp>

#include "ipc/command_binding.hpp"
#include "state/app_state.hpp"

namespace trelvin::desktop {

boost::asio::awaitable<CommandResult> remote_start(CallingWindow window, Managed<app::state::AppState> state);
boost::asio::awaitable<CommandResult> remote_status(Managed<app::state::AppState> state);
boost::asio::awaitable<CommandResult> remote_stop(Managed<app::state::AppState> state);

}  // namespace trelvin::desktop
