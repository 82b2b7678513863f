/*
 * Turns a JSON word into a ParentDecision and builds the matching schema, both from one word list
 * so that they stay in step.
 */
#include "approvals/parent_decision.hpp"

#include <array>
#include <string_view>

#include "json/schema.hpp"

namespace trelvin::app::approvals {

namespace {

// Same order as ParentDecision's enumerators, since read_value casts the index: "deny" at 1
// becomes Deny.
constexpr std::array<std::string_view, 3> kDecisionWords = {"approve", "deny", "ask_human"};

}  // namespace

json::ReadResult<void> read_value(const json::Node& node, ParentDecision& out) {
    std::size_t index = TRY(json::read_word(node, kDecisionWords));
    out = static_cast<ParentDecision>(index);
    return {};
}

json::ordered_json parent_decision_schema() {
    return json::order_schema({{"type", "string"},
                               {"enum", kDecisionWords},
                               {"description", "What a parent agent says to a child's request."}});
}

}  // namespace trelvin::app::approvals
