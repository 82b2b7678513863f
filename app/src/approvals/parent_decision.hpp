#pragma once
// What a parent agent says to a child's request, as its answer tool takes
// it: one of the words "approve", "deny" and "ask_human".
#include <cstdint>

#include "json/record.hpp"
#include "json/value.hpp"

namespace trelvin::app::approvals {

enum class ParentDecision : std::uint8_t { Approve, Deny, AskHuman };

json::ReadResult<void> read_value(const json::Node& node, ParentDecision& out);

json::ordered_json parent_decision_schema();

}  // namespace trelvin::app::approvals
