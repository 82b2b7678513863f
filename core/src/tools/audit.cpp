#include "tools/audit.hpp"

#include <algorithm>

#include "util/clock.hpp"

namespace trelvin::tools {

std::string_view decision_name(WriteDecision decision) {
    switch (decision) {
        case WriteDecision::Read:
            return "read";
        case WriteDecision::Approved:
            return "approved";
        case WriteDecision::Denied:
            return "denied";
        case WriteDecision::ReadOnly:
            return "read_only";
        case WriteDecision::Escalated:
            return "escalated";
        case WriteDecision::Policy:
            return "policy";
    }
    return "read";
}

AuditRecord new_held_call(std::string origin, std::string connection, std::string sql, std::string kind,
                          int outcome) {
    AuditRecord record;
    record.at = std::max<std::int64_t>(0, util::now_ms());
    record.origin = std::move(origin);
    record.connection = std::move(connection);
    record.sql = std::move(sql);
    record.kind = std::move(kind);
    record.decision = outcome == 2   ? WriteDecision::Denied
                      : outcome == 1 ? WriteDecision::Approved
                                     : WriteDecision::Read;
    return record;
}

}  // namespace trelvin::tools
