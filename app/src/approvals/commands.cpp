#include "approvals/commands.hpp"

namespace trelvin::app::approvals {

std::expected<json::ordered_json, std::string> resolve_approval(Approvals& registry, const std::string& id,
                                                                bool approved, bool allow_copy,
                                                                const std::optional<std::string>& option) {
    if (option) {
        auto settled = settle_with_option(registry, id, *option);
        if (!settled) return std::unexpected(std::move(settled.error()));
        return nullptr;
    }
    if (approved && allow_copy) remember_copy_allowance(registry, id);
    settle_approval(registry, id, approved ? kApproved : kDenied);
    return nullptr;
}

json::ordered_json escalate_approval(Approvals&, const std::string&) { return nullptr; }

}  // namespace trelvin::app::approvals
