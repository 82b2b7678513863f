#pragma once
// The bodies of the workflow rows that act for the person.
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "ipc/app_handle.hpp"
#include "ipc/command_binding.hpp"
#include "state/app_state.hpp"

namespace trelvin::desktop {

using WorkflowsState = Managed<app::state::AppState>;

boost::asio::awaitable<CommandResult> workflow_start_body(const AppHandle& app, CallingWindow window,
                                                          WorkflowsState state, std::string session,
                                                          std::string id, std::string note,
                                                          std::optional<std::string> reviewed);

}  // namespace trelvin::desktop
