#pragma once
// The bodies of the settings backup rows.
#include <boost/asio/awaitable.hpp>

#include "ipc/command_binding.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "state/app_state.hpp"

namespace trelvin::desktop {

using BackupState = Managed<app::state::AppState>;

// The front-end's stored settings: a JSON object, nothing else.
struct UiSettings {
    json::ordered_json value = json::ordered_json::object();
};
json::ReadResult<void> read_value(const json::Node& node, UiSettings& out);

boost::asio::awaitable<CommandResult> settings_export_body(const AppHandle&, BackupState state,
                                                           UiSettings ui);

}  // namespace trelvin::desktop
