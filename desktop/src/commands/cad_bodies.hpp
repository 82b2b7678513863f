#pragma once
// The bodies of the CAD add-on's rows: installing, describing and removing
// the add-on, and reading a model file for the window, answered as raw bytes.
#include <boost/asio/awaitable.hpp>

#include <string>

#include "ipc/command_binding.hpp"
#include "state/app_state.hpp"

namespace trelvin::desktop {

using CadState = Managed<app::state::AppState>;

boost::asio::awaitable<CommandResult> cad_addon_install_body(const AppHandle& app, CadState state);
boost::asio::awaitable<CommandResult> cad_addon_status_body(CadState state);
boost::asio::awaitable<CommandResult> cad_addon_remove_body(CadState state);
boost::asio::awaitable<CommandResult> cad_read_model_body(CadState state, std::string path);

}  // namespace trelvin::desktop
