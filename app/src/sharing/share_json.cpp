/*
 * Moves the strings of a ShareOut, taken by value, into an ordered JSON object, one entry per
 * finding in the order found.
 */
#include "sharing/share_json.hpp"

#include <utility>

namespace trelvin::app::sharing {

json::ordered_json write_scrub_result_json(ShareOut result) {
    json::ordered_json changes = json::ordered_json::array();
    for (auto& change : result.changes) {
        json::ordered_json entry = json::ordered_json::object();
        // A finding without a step still gets the key, holding null, so all entries have the same
        // shape.
        entry["step"] = change.step ? json::ordered_json(*change.step) : json::ordered_json(nullptr);
        entry["field"] = std::move(change.field);
        entry["what"] = std::move(change.what);
        entry["placeholder"] = change.placeholder;
        changes.push_back(std::move(entry));
    }
    json::ordered_json out = json::ordered_json::object();
    out["text"] = std::move(result.text);
    out["changes"] = std::move(changes);
    out["file"] = std::move(result.file);
    return out;
}

}  // namespace trelvin::app::sharing
