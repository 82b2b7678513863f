#pragma once
// The bodies of the HR desk chat and the agent options rows: each hands its
// keys to the roster of the application (app/src/roster).
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "ipc/app_handle.hpp"
#include "ipc/call.hpp"
#include "ipc/command_binding.hpp"
#include "roster/hr_desk/persona.hpp"
#include "state/app_state.hpp"

namespace trelvin::desktop {

using HrDeskState = Managed<app::state::AppState>;

// Null once the turn is over, whatever its outcome: the outcome goes to the
// windows as "hr-chat" events.
boost::asio::awaitable<CommandResult> hr_chat(const AppHandle& app, HrDeskState state,
                                              app::roster::HrAsk ask);
boost::asio::awaitable<CommandResult> agent_options(const AppHandle& app, HrDeskState state,
                                                    std::string agent, std::optional<bool> refresh);

}  // namespace trelvin::desktop
