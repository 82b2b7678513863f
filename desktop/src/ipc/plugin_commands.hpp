#pragma once
// Commands of the shell's plugins ("plugin:<plugin>|<command>"), reached
// once the permission check let them through. The event plugin (emit,
// emit_to, listen, unlisten) and the resources plugin (close) are built in;
// the other plugins add their handlers when the shell sets them up. A
// command no plugin handles answers that it is not built.
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/app_handle.hpp"
#include "ipc/call.hpp"
#include "ipc/command_table.hpp"

namespace trelvin::desktop {

// Managed state: each plugin's command table by plugin name; filled at
// start, then read.
class PluginCommands {
public:
    void add(std::string plugin, CommandTable table);
    // The row of `command` in the plugin's table, or null.
    const CommandRow* find(std::string_view plugin, std::string_view command) const;
    // Every command as the pages name it ("plugin:window|close"), the
    // built-in ones with them, in order.
    std::vector<std::string> names() const;

private:
    mutable std::mutex mutex_;  // "plugin commands"; held for the lookup only
    std::map<std::string, CommandTable, std::less<>> tables_;
};

// Adds a plugin's commands to the application's table, creating it on first use.
void add_plugin_commands(const AppHandle& app, std::string plugin, CommandTable table);

void run_plugin_command(const AppHandle& app, Invocation& call);

}  // namespace trelvin::desktop
