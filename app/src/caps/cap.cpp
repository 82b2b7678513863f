/*
 * Converts a cap from and to JSON under the same two member names.
 */
#include "caps/cap.hpp"

namespace trelvin::app::caps {

json::ReadResult<void> read_value(const json::Node& node, Cap& out) {
    // Filled first and copied out only on success, so a refused record leaves the caller's cap
    // unchanged.
    Cap cap;
    TRY_VOID(json::read_record(node, "struct Cap",
                               {json::optional("tokens", cap.tokens), json::optional("usd", cap.usd)}));
    out = cap;
    return {};
}

json::ordered_json cap_to_value(const Cap& cap) {
    json::ordered_json out = json::ordered_json::object();
    out["tokens"] = cap.tokens;
    out["usd"] = cap.usd;  // the writers put a non-finite number as null
    return out;
}

}  // namespace trelvin::app::caps
