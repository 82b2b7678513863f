/*
 * Thin steps between the window's commands and the approval registry: each turns its arguments
 * into calls on the approval flow and answers null on success. An agent's option that cannot be
 * settled and settings that are no object give an error instead.
 */
#include "approvals/commands.hpp"

#include "approvals/parent.hpp"

namespace trelvin::app::approvals {

std::expected<json::ordered_json, std::string> resolve_approval(Approvals& registry, const std::string& id,
                                                                bool approved, bool allow_copy,
                                                                const std::optional<std::string>& option) {
    if (option) {
        auto settled = settle_with_option(registry, id, *option);
        if (!settled) return std::unexpected(std::move(settled.error()));
        return nullptr;
    }
    // The allowance is recorded while the request is still held, before settling ends it.
    if (approved && allow_copy) remember_copy_allowance(registry, id);
    settle_approval(registry, id, approved ? kApproved : kDenied);
    return nullptr;
}

json::ordered_json escalate_approval(Approvals& registry, const std::string& id) {
    escalate_to_person(registry, id, kPersonChose);
    return nullptr;
}

std::expected<json::ordered_json, std::string> settings_changed(const json::ordered_json& body) {
    if (!body.is_object()) {
        set_parent_switches(false, true);
        return std::unexpected(std::string("settings must be an object"));
    }
    const auto on = body.find("parentApprovals");
    const auto scope = body.find("parentApprovalScope");
    // A missing or mistyped value falls to the default: {"parentApprovals": 1} is off, and a scope
    // other than "own" passes true.
    set_parent_switches(on != body.end() && on->is_boolean() && on->get<bool>(),
                        !(scope != body.end() && scope->is_string() && scope->get<std::string>() == "own"));
    // Keeping the settings for sync joins here once settings sync exists.
    return nullptr;
}

}  // namespace trelvin::app::approvals
