#pragma once
// The bodies of the approvals rows: a person's window only, then the
// registry's own answer.
#include <string>

#include "approvals/registry.hpp"
#include "ipc/command_binding.hpp"

namespace trelvin::desktop {

CommandResult resolve_approval(CallingWindow window, Managed<app::approvals::Approvals> registry,
                               std::string id, bool approved, bool allow_copy);
CommandResult escalate_approval(CallingWindow window, Managed<app::approvals::Approvals> registry,
                                std::string id);

}  // namespace trelvin::desktop
