/*
 * Turns an approval request into the JSON that listeners receive, and orders request ids by the
 * number inside them. The ordered JSON type keeps keys in the order they are assigned, so moving
 * an assignment changes the output. Absent optional values become null rather than being left out.
 */
#include "approvals/request.hpp"

#include <charconv>

namespace trelvin::app::approvals {
namespace {

using json::or_null;

json::ordered_json preview_json(const db::WritePreview& preview) {
    json::ordered_json out = json::ordered_json::object();
    out["columns"] = preview.columns;
    out["before"] = preview.before;
    out["after"] = preview.after;
    out["truncated"] = preview.truncated;
    out["not_run"] = or_null(preview.not_run);
    return out;
}

}  // namespace

json::ordered_json request_json(const ApprovalRequest& r) {
    json::ordered_json out = json::ordered_json::object();
    out["id"] = r.id;
    out["connection"] = r.connection;
    out["sql"] = r.sql;
    out["kind"] = r.kind;
    out["session"] = or_null(r.session);
    out["touches"] = json::or_null(r.touches);
    out["preview"] = r.preview ? preview_json(*r.preview) : json::ordered_json(nullptr);
    out["undoable"] = json::or_null(r.undoable);
    out["undo_reason"] = or_null(r.undo_reason);
    out["copy"] = r.copy;
    out["decision"] = write_call_decision(r.decision);
    out["waiting_on"] = or_null(r.waiting_on);
    out["session_id"] = or_null(r.session_id);
    out["asked_by"] = r.asked_by;
    // Unlike the optional fields above, this key is missing altogether when no options were
    // offered, so readers must test for it.
    if (!r.options.empty()) {
        json::ordered_json options = json::ordered_json::array();
        for (const acp::PermissionOption& o : r.options)
            options.push_back({{"option_id", o.option_id}, {"name", o.name}, {"kind", o.kind}});
        out["options"] = std::move(options);
    }
    return out;
}

std::uint64_t approval_number(std::string_view id) {
    while (id.starts_with("ap_")) id.remove_prefix(3);
    // from_chars accepts no plus sign, so one is removed here: "ap_+7" gives 7.
    if (id.starts_with('+')) id.remove_prefix(1);
    if (id.empty()) return 0;
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), number);
    // The whole rest must be digits and fit 64 bits. "ap_12x" stops at the x and gives 0, as does
    // a number too large.
    if (error != std::errc() || end != id.data() + id.size()) return 0;
    return number;
}

bool approval_id_less(std::string_view a, std::string_view b) {
    // Ids without a usable number count as 0 and sort first, equal to one another.
    return approval_number(a) < approval_number(b);
}

}  // namespace trelvin::app::approvals
