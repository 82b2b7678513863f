#pragma once
// The bodies of the workflow rows that act for the person.
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "ipc/app_handle.hpp"
#include "ipc/command_binding.hpp"
#include "state/app_state.hpp"
#include "workflows/decisions.hpp"

namespace trelvin::desktop {

using WorkflowsState = Managed<app::state::AppState>;

boost::asio::awaitable<CommandResult> workflow_start_body(const AppHandle& app, CallingWindow window,
                                                          WorkflowsState state, std::string session,
                                                          std::string id, std::string note,
                                                          std::optional<std::string> reviewed);

// workflow_act: the person's action on a run in progress; answers the run.
boost::asio::awaitable<CommandResult> workflow_act_body(const AppHandle& app, CallingWindow window,
                                                        WorkflowsState state, std::string run,
                                                        app::workflows::WorkflowAction action,
                                                        std::optional<std::string> note);

}  // namespace trelvin::desktop
