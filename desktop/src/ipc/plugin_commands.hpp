#pragma once
// Commands of the shell's plugins ("plugin:<plugin>|<command>"), reached
// once the permission check let them through. The event plugin's `emit` and
// `emit_to` are built in; the other plugins add their handlers when the
// shell sets them up. A command no plugin handles answers that it is not
// built.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "ipc/app_handle.hpp"
#include "ipc/call.hpp"
#include "ipc/command_table.hpp"

namespace trelvin::desktop {

// Answers the call (now or later) and returns true, or returns false when
// the plugin has no such command.
using PluginCommandHandler = std::function<bool(const AppHandle&, std::string_view command, Invocation&)>;

// Managed state: the handlers by plugin name; filled at start, then read.
class PluginCommands {
public:
    void add(std::string plugin, PluginCommandHandler handler);
    const PluginCommandHandler* find(std::string_view plugin) const;

private:
    mutable std::mutex mutex_;  // "plugin commands"; held for the lookup only
    std::map<std::string, PluginCommandHandler, std::less<>> handlers_;
};

// Adds a plugin's handler to the application's table, creating it on first use.
void add_plugin_commands(const AppHandle& app, std::string plugin, PluginCommandHandler handler);
// The same for a plugin whose commands are rows of a static table.
void add_plugin_commands(const AppHandle& app, std::string plugin, CommandTable table);

void run_plugin_command(const AppHandle& app, Invocation& call);

}  // namespace trelvin::desktop
