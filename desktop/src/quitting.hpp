#pragma once
// Quitting: an exit request waits for the person's confirmation while any
// tab is busy; the end of the loop kills the SSH tunnel children.
#include "app_handle.hpp"
#include "run_event.hpp"

namespace trelvin::desktop {

// The run-event handler; main thread.
void quit_app(const AppHandle& app, RunEvent& event);

}  // namespace trelvin::desktop
