/*
 * Reads the front-end's settings from a command and exports them as one backup text together with
 * what the application state supplies.
 */
#include "commands/sync_bodies.hpp"

#include <utility>

#include "settings_backup/export.hpp"

namespace trelvin::desktop {

// Anything but an object, such as [1] or null, is an error and leaves out unchanged.
json::ReadResult<void> read_value(const json::Node& node, UiSettings& out) {
    if (!node->is_object()) return std::unexpected(node.invalid_type("a map"));
    out.value = node.value();
    return {};
}

boost::asio::awaitable<CommandResult> settings_export_body(const AppHandle&, BackupState state,
                                                           UiSettings ui) {
    app::settings_backup::BackupServices services;
    services.runtime = state->runtime;
    services.secrets = state->secrets;
    // Without sessions the callback stays unset. The lambda keeps its own copy of the pointer.
    if (auto sessions = state->sessions)
        services.current_caps = [sessions] { return sessions->neighbours().current_caps(); };
    auto text = co_await app::settings_backup::settings_export(services, std::move(ui.value));
    if (!text) co_return std::unexpected(std::move(text.error()));
    co_return json::ordered_json(std::move(*text));
}

}  // namespace trelvin::desktop
