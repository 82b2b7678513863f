#include "db/write_log.hpp"

#include <algorithm>

#include "util/clock.hpp"

namespace trelvin::db {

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

AuditRecord new_write_entry(std::string origin, std::string connection, std::string sql,
                            sql::StatementKind kind) {
    AuditRecord record;
    record.at = std::max<std::int64_t>(0, util::now_ms());
    record.origin = std::move(origin);
    record.connection = std::move(connection);
    record.sql = std::move(sql);
    record.kind = std::string(sql::kind_name(kind));
    return record;
}

}  // namespace trelvin::db
