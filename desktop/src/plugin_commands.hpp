#pragma once
// Commands of the shell's plugins ("plugin:<plugin>|<command>"), reached
// once the permission check let them through. Of them, the event plugin's
// `emit` and `emit_to` exist: a page sends an event to the application's
// listeners, C++ and JavaScript alike. Every other plugin command answers
// that it is not built.
#include "app_handle.hpp"
#include "ipc_call.hpp"

namespace trelvin::desktop {

void run_plugin_command(const AppHandle& app, Invocation& call);

}  // namespace trelvin::desktop
