#pragma once
// The entries of the tab commands: each hands the managed tab services to
// its body in the application library.
#include <boost/asio/awaitable.hpp>

#include "ipc/call.hpp"
#include "ipc/state_store.hpp"
#include "tabs/create_agent.hpp"
#include "tabs/services.hpp"

namespace trelvin::desktop {

inline boost::asio::awaitable<CommandResult> list_agents_command(Managed<app::tabs::TabServices> tabs) {
    co_return co_await app::tabs::list_agents(*tabs);
}

}  // namespace trelvin::desktop
