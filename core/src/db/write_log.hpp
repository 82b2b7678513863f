#pragma once
// The trace a write or ddl statement leaves: one AuditRecord handed to the
// write log, and, when the rows could be captured, an undo image kept by an
// UndoStore. Tools use the same record for file writes and commands.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "sql/statement_kind.hpp"
#include "sql/undo_image.hpp"

namespace trelvin::db {

// What became of the action, written by its name.
enum class WriteDecision : std::uint8_t { Read, Approved, Denied, ReadOnly, Escalated, Policy };

// "read", "approved", "denied", "read_only", "escalated", "policy".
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

    bool operator==(const AuditRecord&) const = default;
};

// A fresh entry made now (0 before the epoch): decision read, no rows,
// error or undo id.
AuditRecord new_write_entry(std::string origin, std::string connection, std::string sql,
                            sql::StatementKind kind);

// Where records go; the audit log is the one real implementation.
class WriteLog {
public:
    virtual ~WriteLog() = default;
    // Appends without waiting; reports nothing back.
    virtual void append_audit(const AuditRecord& record) = 0;
};

// Keeps undo images; gives the new image's id.
class UndoStore {
public:
    virtual ~UndoStore() = default;
    virtual boost::asio::awaitable<Result<std::int64_t>> store_undo_image(std::string connection,
                                                                          std::string sql,
                                                                          sql::Image image) = 0;
};

}  // namespace trelvin::db
