#pragma once
// The bodies of the approvals and questions rows: a person's window only,
// then the registry's own answer.
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "approvals/registry.hpp"
#include "ipc/command_binding.hpp"
#include "state/app_state.hpp"

namespace trelvin::desktop {

CommandResult resolve_approval(CallingWindow window, Managed<app::approvals::Approvals> registry,
                               std::string id, bool approved, bool allow_copy,
                               std::optional<std::string> option);
CommandResult escalate_approval(CallingWindow window, Managed<app::approvals::Approvals> registry,
                                std::string id);
// The window's settings as the approval flow takes them (a person's window
// only: they switch parent approvals for every tab), then the synced ones
// kept in settings.json.
boost::asio::awaitable<CommandResult> sync_settings_changed(CallingWindow window,
                                                            Managed<app::state::AppState> state,
                                                            json::ordered_json body);
// Answers a question put to the person; null whether or not one waited.
CommandResult resolve_question(CallingWindow window, Managed<app::state::AppState> state, std::string id,
                               std::optional<std::string> answer);

}  // namespace trelvin::desktop
