#include "commands/approvals.hpp"

#include "approvals/commands.hpp"
#include "ipc/person.hpp"

namespace trelvin::desktop {

CommandResult resolve_approval(CallingWindow window, Managed<app::approvals::Approvals> registry,
                               std::string id, bool approved, bool allow_copy) {
    TRY_VOID(require_person(window));
    return app::approvals::resolve_approval(*registry, id, approved, allow_copy);
}

CommandResult escalate_approval(CallingWindow window, Managed<app::approvals::Approvals> registry,
                                std::string id) {
    TRY_VOID(require_person(window));
    return app::approvals::escalate_approval(*registry, id);
}

}  // namespace trelvin::desktop
