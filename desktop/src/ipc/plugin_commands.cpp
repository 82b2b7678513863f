/*
 * Finds the handler of a plugin command and runs it. run_plugin_command splits the name and asks
 * PluginCommands for the row, which comes from the constant built-in tables or from those added at
 * run time. The added tables live in one PluginCommands object in the application's state, guarded
 * by its mutex. The built-in handlers pass the calling window's label on with each request.
 */
#include "ipc/plugin_commands.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "ipc/command_table.hpp"
#include "ipc/dispatcher.hpp"
#include "ipc/page_listeners.hpp"
#include "ipc/resources.hpp"

namespace trelvin::desktop {
namespace {

using namespace marks;
constexpr CommandKind sync = CommandKind::Sync;

// The C++ listeners are told which page spoke, so a page cannot answer in
// another's name.
CommandResult emit(const AppHandle& app, CallingWindow window, std::string event,
                   std::optional<json::ordered_json> payload) {
    // A missing payload is sent as JSON null, so listeners get a value either way.
    app.events().emit_all(std::move(event), payload ? std::move(*payload) : json::ordered_json(),
                          std::move(window.label));
    return nullptr;
}

CommandResult emit_to(const AppHandle& app, CallingWindow window, std::string target, std::string event,
                      std::optional<json::ordered_json> payload) {
    app.events().emit_to(std::move(target), std::move(event),
                         payload ? std::move(*payload) : json::ordered_json(), std::move(window.label));
    return nullptr;
}

CommandResult listen(const AppHandle& app, CallingWindow window, std::string event,
                     std::optional<std::string> target, std::uint32_t handler) {
    // An empty target means the same as no target, so the listener is registered without one.
    if (target && target->empty()) target.reset();
    auto id = page_listeners(app)->listen(window.label, {std::move(event), std::move(target), handler});
    if (!id) return std::unexpected(std::move(id.error()));
    return *id;
}

CommandResult unlisten(const AppHandle& app, CallingWindow window, std::string event, PageListenerId id) {
    return null_or_error(page_listeners(app)->unlisten(window.label, event, id));
}

CommandResult close_resource(const AppHandle& app, CallingWindow window, ResourceId rid) {
    return null_or_error(resource_table(app)->close(window.label, rid));
}

constexpr StaticCommandTable kEventPlugin{std::array{
    command<body<&emit>>("emit", sync, app | window, "event", "payload"),
    command<body<&emit_to>>("emit_to", sync, app | window, "target", "event", "payload"),
    command<body<&listen>>("listen", sync, app | window, "event", "target", "handler"),
    command<body<&unlisten>>("unlisten", sync, app | window, "event", "eventId"),
}};

constexpr StaticCommandTable resources_plugin{std::array{
    command<body<&close_resource>>("close", sync, app | window, "rid"),
}};

// The plugins built into the IPC layer.
const std::array<std::pair<std::string_view, CommandTable>, 2>& built_in() {
    // Static because the function returns a reference, which has to outlive the call.
    static constexpr std::array<std::pair<std::string_view, CommandTable>, 2> tables{{
        {"event", kEventPlugin.table()},
        {"resources", resources_plugin.table()},
    }};
    return tables;
}

}  // namespace

void PluginCommands::add(std::string plugin, CommandTable table) {
    std::lock_guard lock(mutex_);
    // Adding a plugin a second time replaces its whole table; the two are not merged.
    tables_.insert_or_assign(std::move(plugin), table);
}

const CommandRow* PluginCommands::find(std::string_view plugin, std::string_view command) const {
    // A built-in name ends the search even when the command is not in its table, so a table added
    // under "event" or "resources" is never used by this lookup.
    for (const auto& [name, table] : built_in())
        if (name == plugin) return table.find(command);
    // The caller uses the returned row after this lock is released, so the rows of an added table
    // must stay alive and in place while calls can still run.
    std::lock_guard lock(mutex_);
    auto it = tables_.find(plugin);
    return it == tables_.end() ? nullptr : it->second.find(command);
}

std::vector<std::string> PluginCommands::names() const {
    std::vector<std::string> out;
    auto list = [&out](std::string_view plugin, const CommandTable& table) {
        for (const auto& row : table.rows())
            out.push_back(std::string(kPluginCommandPrefix) + std::string(plugin) + "|" +
                          std::string(row.name));
    };
    for (const auto& [name, table] : built_in()) list(name, table);
    {
        std::lock_guard lock(mutex_);
        for (const auto& [name, table] : tables_) list(name, table);
    }
    // The lists come plugin by plugin in table order, the built-in ones first; sorting the full
    // names merges them.
    std::sort(out.begin(), out.end());
    return out;
}

void add_plugin_commands(const AppHandle& app, std::string plugin, CommandTable table) {
    // Uses the same get_or_make as run_plugin_command, so both reach one object whichever runs
    // first.
    app.state().get_or_make<PluginCommands>()->add(std::move(plugin), table);
}

void run_plugin_command(const AppHandle& app, Invocation& call) {
    std::string_view name = call.command;
    // The command must already start with the prefix, which route_ipc_call checks; remove_prefix
    // does not check the length itself.
    name.remove_prefix(kPluginCommandPrefix.size());
    // "plugin:window|close" leaves "window|close", with the bar at 6, giving "window" and "close".
    // Without a bar the whole rest is the plugin and the command is empty.
    const auto bar = name.find('|');
    const std::string_view plugin = name.substr(0, bar);
    const std::string_view command =
        bar == std::string_view::npos ? std::string_view() : name.substr(bar + 1);
    if (const CommandRow* row = app.state().get_or_make<PluginCommands>()->find(plugin, command))
        return run_command(*row, app, call);
    call.responder.respond(std::unexpected(std::string(kCommandNotBuilt)));
}

}  // namespace trelvin::desktop
