#include "ipc/dispatcher.hpp"

namespace trelvin::desktop {

bool dispatch_command(const CommandTable& table, const AppHandle& app, Invocation& call) {
    const CommandRow* row = table.find(call.command);
    if (row == nullptr) return false;
    run_command(*row, app, call);
    return true;
}

void run_command(const CommandRow& row, const AppHandle& app, Invocation& call) {
    if (row.kind == CommandKind::Sync)
        row.sync_entry(row, call, app);
    else
        app.runtime().spawn(row.async_entry(&row, std::move(call), app));
}

}  // namespace trelvin::desktop
