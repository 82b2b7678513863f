/*
 * Splits a plugin command's name at the bar and runs the event plugin's row for it, or answers
 * with the not-built error.
 */
#include "plugin_commands.hpp"

#include <optional>
#include <string>

#include "command_table.hpp"
#include "dispatcher.hpp"

namespace trelvin::desktop {
namespace {

using namespace marks;
constexpr CommandKind sync = CommandKind::Sync;

CommandResult emit(const AppHandle& app, std::string event, std::optional<json::ordered_json> payload) {
    // An omitted payload is sent as JSON null, which is what a default-constructed value holds.
    app.emit_all(std::move(event), payload ? std::move(*payload) : json::ordered_json());
    return nullptr;
}

CommandResult emit_to(const AppHandle& app, std::string target, std::string event,
                      std::optional<json::ordered_json> payload) {
    app.emit_to(std::move(target), std::move(event), payload ? std::move(*payload) : json::ordered_json());
    return nullptr;
}

constexpr StaticCommandTable event_plugin{std::array{
    command<body<&emit>>("emit", sync, app, "event", "payload"),
    command<body<&emit_to>>("emit_to", sync, app, "target", "event", "payload"),
}};

}  // namespace

void run_plugin_command(const AppHandle& app, Invocation& call) {
    std::string_view name = call.command;
    // The prefix is cut off without being compared, so the caller must already have matched it.
    name.remove_prefix(plugin_command_prefix.size());
    const auto bar = name.find('|');
    // "event|emit" has its bar at 5 and gives "event" and "emit". Without a bar the whole name is
    // the plugin and the command stays empty.
    const std::string_view plugin = name.substr(0, bar);
    const std::string_view command =
        bar == std::string_view::npos ? std::string_view() : name.substr(bar + 1);
    static constexpr CommandTable events = event_plugin.table();
    if (plugin == "event")
        if (const CommandRow* row = events.find(command)) return run_command(*row, app, call);
    call.responder.respond(std::unexpected(std::string(command_not_built)));
}

}  // namespace trelvin::desktop
