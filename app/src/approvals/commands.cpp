#include "approvals/commands.hpp"

namespace trelvin::app::approvals {

json::ordered_json resolve_approval(Approvals& registry, const std::string& id, bool approved,
                                    bool allow_copy) {
    if (approved && allow_copy) remember_copy_allowance(registry, id);
    settle_approval(registry, id, approved ? kApproved : kDenied);
    return nullptr;
}

json::ordered_json escalate_approval(Approvals&, const std::string&) { return nullptr; }

}  // namespace trelvin::app::approvals
