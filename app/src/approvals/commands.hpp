#pragma once
// The person's answers to held calls, as the IPC commands run them. The
// caller checks first that a person's window sent them. Both answer null,
// also for an unknown or already decided id.
#include <expected>
#include <optional>
#include <string>

#include "approvals/registry.hpp"
#include "json/value.hpp"

namespace trelvin::app::approvals {

// With `approved` and `allow_copy` both set, later writes of the asking tab
// to the same database copy pass without asking. With `option`, one of the
// agent's own answers decides instead (settle_with_option); one it did not
// offer is refused.
std::expected<json::ordered_json, std::string> resolve_approval(Approvals& registry, const std::string& id,
                                                                bool approved, bool allow_copy,
                                                                const std::optional<std::string>& option);

// The person takes over a request that a parent agent holds; a request that
// waits on no parent is left alone.
json::ordered_json escalate_approval(Approvals& registry, const std::string& id);

// The window's settings reach the approval flow: parent approvals are on
// only for `parentApprovals` true, and the parent's scope is its own level
// only for `parentApprovalScope` "own". A body that is not an object turns
// parent approvals off and is refused.
std::expected<json::ordered_json, std::string> settings_changed(const json::ordered_json& body);

}  // namespace trelvin::app::approvals
