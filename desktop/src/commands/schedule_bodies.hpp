#pragma once
// The bodies of the schedule rows. Deleting is the person's own action: it
// comes only from a person's window and skips the rule that keeps a tab to
// the schedules it made.
#include <boost/asio/awaitable.hpp>

#include <string>

#include "ipc/app_handle.hpp"
#include "ipc/command_binding.hpp"
#include "state/app_state.hpp"

namespace trelvin::desktop {

using SchedulesState = Managed<app::state::AppState>;

boost::asio::awaitable<CommandResult> delete_schedule_body(const AppHandle& app, CallingWindow window,
                                                           SchedulesState state, std::string id);

}  // namespace trelvin::desktop
