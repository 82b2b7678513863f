#include "approvals/remote.hpp"

namespace trelvin::app::approvals {

bool answer_approval_remotely(Approvals& registry, const std::string& id, bool approved,
                              const std::string& origin) {
    std::optional<HeldEntry> entry;
    {
        // The mark goes in under the same lock that takes the request out,
        // so only the caller that decides ever marks it: a racing answer
        // that loses can neither leave a mark nor take the winner's away.
        std::lock_guard held(registry.held_mutex);
        auto it = registry.held.find(id);
        if (it == registry.held.end()) return false;
        if (approved) {
            std::lock_guard marks(registry.parent_approved_mutex);
            registry.parent_approved.insert(id);
        }
        entry = std::move(it->second);
        registry.held.erase(it);
    }
    // Sent after the lock is released, as settle_approval does.
    entry->answer.send(approved ? kApproved : kDenied);
    emit_approval_resolved(registry, id);
    if (registry.audit_hook)
        registry.audit_hook(new_held_call(
            origin, entry->request.connection, entry->request.sql, std::string(kRemoteApprovalKind),
            approved ? db::WriteDecision::Approved : db::WriteDecision::Denied));
    return true;
}

}  // namespace trelvin::app::approvals
