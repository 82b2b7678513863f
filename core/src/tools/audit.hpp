#pragma once
// The audit log as the tools see it: one record per completed file write or
// edit, per command that ran or was declined, and per database write outcome.
// The host hands the tools a sink that appends the record to audit.log.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trelvin::tools {

// What became of the action, written by its name.
enum class WriteDecision : std::uint8_t { Read, Approved, Denied, ReadOnly, Escalated, Policy };

std::string_view decision_name(WriteDecision decision);

// Fields in the order audit.log writes them.
struct AuditRecord {
    std::int64_t at = 0;  // Unix milliseconds
    std::string origin{};
    std::string connection{};
    std::string sql{};  // the statement, command or path
    std::string kind{};
    WriteDecision decision = WriteDecision::Read;
    std::optional<std::uint64_t> rows{};
    std::optional<std::string> error{};
    std::optional<std::int64_t> undo_id{};
};

// A record made now (0 before the epoch) from the origin, the connection (or
// the file access's label), the statement, command or path, the kind and how
// the action ended: 1 ran (approved), 2 the person declined it (denied).
AuditRecord new_held_call(std::string origin, std::string connection, std::string sql, std::string kind,
                          int outcome);

class AuditSink {
public:
    virtual ~AuditSink() = default;
    // Appends without waiting; reports nothing back.
    virtual void append_audit(const AuditRecord& record) = 0;
};

}  // namespace trelvin::tools
