#pragma once
// The bodies of the schedule rows. Saving, running and deleting are the
// person's own actions: a saved prompt and allow list run later with nobody
// watching, so they come only from a person's window, and they skip the rule
// that keeps a tab to the schedules it made. All of them reach jobs.json on
// the blocking pool, never on the main thread.
#include <boost/asio/awaitable.hpp>

#include <string>

#include "ipc/app_handle.hpp"
#include "ipc/command_binding.hpp"
#include "schedules/jobs.hpp"
#include "state/app_state.hpp"

namespace trelvin::desktop {

using SchedulesState = Managed<app::state::AppState>;

boost::asio::awaitable<CommandResult> delete_schedule_body(const AppHandle& app, CallingWindow window,
                                                           SchedulesState state, std::string id);
boost::asio::awaitable<CommandResult> schedules_body(SchedulesState state);
boost::asio::awaitable<CommandResult> save_schedule_body(CallingWindow window, SchedulesState state,
                                                         app::schedules::Job job);
boost::asio::awaitable<CommandResult> run_schedule_body(CallingWindow window, SchedulesState state,
                                                        std::string id);

}  // namespace trelvin::desktop
