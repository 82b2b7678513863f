#pragma once
// The one IPC handler: runs the command an invocation names. A synchronous
// command runs at once on the calling thread (the main thread, where the
// shell delivers every call) and has answered when dispatch returns; an
// asynchronous one moves the invocation into a task of its own on the
// runtime, which reads the arguments, awaits the body and answers. The
// dispatcher holds no state and adds no lock: bodies coordinate through the
// locks of what they use.
#include "ipc/app_handle.hpp"
#include "ipc/call.hpp"
#include "ipc/command_table.hpp"

namespace trelvin::desktop {

// False when the table has no row of that name: the invocation is then left
// to the caller, unanswered. An asynchronous command's invocation is moved
// into its task.
bool dispatch_command(const CommandTable& table, const AppHandle& app, Invocation& call);

// Runs one row with the invocation, as dispatch_command does once found.
void run_command(const CommandRow& row, const AppHandle& app, Invocation& call);

}  // namespace trelvin::desktop
