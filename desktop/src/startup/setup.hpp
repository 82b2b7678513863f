#pragma once
// Setup's steps that need no window: the application state put in place,
// the leftovers of the previous run repaired and the background tasks
// started. The executable's setup hook runs them on the main thread around
// the window steps (focus, the menu-bar item, the capture shortcut).
#include <expected>
#include <memory>
#include <string>

#include "ipc/app_handle.hpp"
#include "state/app_state.hpp"

namespace trelvin::desktop {

// Starts the session manager on the runtime and waits for it, holding no
// lock (never from a runtime thread); then manages AppState and the open
// tabs (a state already managed stays) and fills the handle slot. The
// manager's failure is the only one that stops start-up. The start waits on
// no keyring, FIFO, child or network, so the window shows without them.
std::expected<std::shared_ptr<app::state::AppState>, std::string> put_app_state_in_place(
    const AppHandle& app, std::shared_ptr<const app::state::AppServices> services);

// Starts, in order: the marking of the database copies a previous run left
// unfinished as failed (on the blocking pool), the channel-files clean-up,
// the listeners for "app-invoke-result" and "manager", the connection-state
// watcher, the MCP servers' connection, the sign-in watcher, the forwarders
// of the UI events, the relay when it is switched on, the settings-sync
// loop, the supervisor and the skill catalogue refresh. Waits for none of
// them.
void start_background_tasks(const AppHandle& app, const std::shared_ptr<app::state::AppState>& state);

// The workspace edition's part, in order: the schedule runs of the previous
// process repaired, the scheduler loop, the workflow runs it left going
// marked interrupted, the agent-update checks.
void start_desktop_edition_tasks(const AppHandle& app, const std::shared_ptr<app::state::AppState>& state);

}  // namespace trelvin::desktop
