#include "commands/approvals.hpp"

#include "approvals/commands.hpp"
#include "approvals/questions.hpp"
#include "ipc/person.hpp"

namespace trelvin::desktop {

CommandResult resolve_approval(CallingWindow window, Managed<app::approvals::Approvals> registry,
                               std::string id, bool approved, bool allow_copy,
                               std::optional<std::string> option) {
    TRY_VOID(require_person(window));
    return app::approvals::resolve_approval(*registry, id, approved, allow_copy, option);
}

CommandResult escalate_approval(CallingWindow window, Managed<app::approvals::Approvals> registry,
                                std::string id) {
    TRY_VOID(require_person(window));
    return app::approvals::escalate_approval(*registry, id);
}

boost::asio::awaitable<CommandResult> sync_settings_changed(CallingWindow window, json::ordered_json body) {
    CO_TRY_VOID(require_person(window));
    co_return app::approvals::settings_changed(body);
}

CommandResult resolve_question(CallingWindow window, Managed<app::state::AppState> state, std::string id,
                               std::optional<std::string> answer) {
    TRY_VOID(require_person(window));
    return app::approvals::resolve_question(*state->questions, id, answer);
}

}  // namespace trelvin::desktop
