/*
 * Fills in audit records for the tools and labels their origin.
 */
#include "tools/audit.hpp"

#include <algorithm>

#include "util/clock.hpp"

namespace trelvin::tools {

AuditRecord new_held_call(std::string_view origin, std::string connection, std::string sql, std::string kind,
                          int outcome) {
    AuditRecord record;
    record.at = std::max<std::int64_t>(0, util::now_ms());
    record.origin = std::string(origin);
    record.connection = std::move(connection);
    record.sql = std::move(sql);
    record.kind = std::move(kind);
    // An outcome other than 1 or 2 is recorded as Read.
    record.decision = outcome == 2   ? WriteDecision::Denied
                      : outcome == 1 ? WriteDecision::Approved
                                     : WriteDecision::Read;
    return record;
}

std::string agent_origin(calls::CallContext context) {
    // The context is taken by value, so the caller's own keeps its origin while the label is made
    // for an agent.
    context.origin = calls::Origin::Agent;
    return calls::origin_label(context);
}

}  // namespace trelvin::tools
