#pragma once
// The bodies of the discussion rows: the list, the person's words and stop
// (only from a person's window) and resuming after a restart.
#include <boost/asio/awaitable.hpp>

#include <string>

#include "ipc/command_binding.hpp"
#include "state/app_state.hpp"

namespace trelvin::desktop {

using DiscussionsState = Managed<app::state::AppState>;

boost::asio::awaitable<CommandResult> discussions_list(DiscussionsState state);
boost::asio::awaitable<CommandResult> discussion_say(CallingWindow window, DiscussionsState state,
                                                     std::string id, std::string text);
boost::asio::awaitable<CommandResult> discussion_stop(CallingWindow window, DiscussionsState state,
                                                      std::string id);
boost::asio::awaitable<CommandResult> discussions_resume(DiscussionsState state);

}  // namespace trelvin::desktop
