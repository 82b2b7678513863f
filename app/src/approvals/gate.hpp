#pragma once
// The agent host's permission requests held through the approvals registry:
// the tab's level, the parent agent or the person decide, with the flow's
// own time-outs and events.
#include <memory>

#include "approvals/registry.hpp"
#include "sessions/host_neighbours.hpp"

namespace trelvin::app::approvals {

std::shared_ptr<sessions::PermissionGate> approvals_gate(ApprovalsPtr registry);

}  // namespace trelvin::app::approvals
