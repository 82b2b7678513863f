#pragma once
// What happens to every call the shell receives: the permission check
// first, then the shell's plugins for "plugin:" names and the IPC handler
// (the dispatcher) for every other name; a name the handler does not know is
// answered "Command {} not found".
#include <functional>

#include "ipc/app_handle.hpp"
#include "ipc/call.hpp"
#include "ipc/permissions.hpp"

namespace trelvin::desktop {

// dispatch_command bound to a table; false for an unknown name.
using CommandHandler = std::function<bool(Invocation& call)>;

void route_ipc_call(const PermissionAuthority& permissions, const AppHandle& app,
                    const CommandHandler& handler, Invocation call);

}  // namespace trelvin::desktop
