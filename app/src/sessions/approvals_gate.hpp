#pragma once
// The agent host's permission requests held through the approvals registry:
// the tab's level, the parent agent or the person decide, with the flow's
// own time-outs and events.
#include <memory>

#include "approvals/registry.hpp"
#include "sessions/host_neighbours.hpp"

namespace trelvin::app::sessions {

std::shared_ptr<PermissionGate> approvals_gate(approvals::ApprovalsPtr registry);

}  // namespace trelvin::app::sessions
