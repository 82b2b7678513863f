#include "ipc/plugin_commands.hpp"

#include <optional>
#include <string>

#include "ipc/command_table.hpp"
#include "ipc/dispatcher.hpp"

namespace trelvin::desktop {
namespace {

using namespace marks;
constexpr CommandKind sync = CommandKind::Sync;

CommandResult emit(const AppHandle& app, std::string event, std::optional<json::ordered_json> payload) {
    app.emit_all(std::move(event), payload ? std::move(*payload) : json::ordered_json());
    return nullptr;
}

CommandResult emit_to(const AppHandle& app, std::string target, std::string event,
                      std::optional<json::ordered_json> payload) {
    app.emit_to(std::move(target), std::move(event), payload ? std::move(*payload) : json::ordered_json());
    return nullptr;
}

constexpr StaticCommandTable kEventPlugin{std::array{
    command<body<&emit>>("emit", sync, app, "event", "payload"),
    command<body<&emit_to>>("emit_to", sync, app, "target", "event", "payload"),
}};

}  // namespace

void PluginCommands::add(std::string plugin, PluginCommandHandler handler) {
    std::lock_guard lock(mutex_);
    handlers_[std::move(plugin)] = std::move(handler);
}

const PluginCommandHandler* PluginCommands::find(std::string_view plugin) const {
    std::lock_guard lock(mutex_);
    auto it = handlers_.find(plugin);
    // Handlers are added at start only, so the pointer stays valid.
    return it == handlers_.end() ? nullptr : &it->second;
}

void add_plugin_commands(const AppHandle& app, std::string plugin, PluginCommandHandler handler) {
    app.state().manage(std::make_shared<PluginCommands>());
    app.state().get<PluginCommands>()->add(std::move(plugin), std::move(handler));
}

void add_plugin_commands(const AppHandle& app, std::string plugin, CommandTable table) {
    add_plugin_commands(app, std::move(plugin),
                        [table](const AppHandle& app, std::string_view name, Invocation& call) {
                            const CommandRow* row = table.find(name);
                            if (row == nullptr) return false;
                            run_command(*row, app, call);
                            return true;
                        });
}

void run_plugin_command(const AppHandle& app, Invocation& call) {
    std::string_view name = call.command;
    name.remove_prefix(kPluginCommandPrefix.size());
    const auto bar = name.find('|');
    const std::string_view plugin = name.substr(0, bar);
    const std::string_view command =
        bar == std::string_view::npos ? std::string_view() : name.substr(bar + 1);
    static constexpr CommandTable events = kEventPlugin.table();
    if (plugin == "event")
        if (const CommandRow* row = events.find(command)) return run_command(*row, app, call);
    if (auto table = app.state().get<PluginCommands>())
        if (const PluginCommandHandler* handler = table->find(plugin))
            if ((*handler)(app, command, call)) return;
    call.responder.respond(std::unexpected(std::string(kCommandNotBuilt)));
}

}  // namespace trelvin::desktop
