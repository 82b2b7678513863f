#pragma once
// Sorting one SQL statement into read, write or ddl before it runs, with
// the refusals that come first (several statements, no statement, DuckDB
// extensions and URLs).
#include <cstdint>
#include <optional>
#include <string_view>

#include "error/error.hpp"
#include "sql/dialect.hpp"
#include "sql/parser.hpp"

namespace trelvin::sql {

// read returns rows and changes nothing; write changes rows; ddl is every
// other statement the system knows (structure, settings, sessions,
// transactions, grants), treated as a write that cannot be undone.
enum class StatementKind : std::uint8_t { read, write, ddl };

// "read", "write", "ddl".
std::string_view kind_name(StatementKind kind);

// The kind of the one statement in `sql`, or CoreError SqlRejected.
// A statement that reads as SQL but whose shape is not understood is a
// write, so that it waits for approval.
Result<StatementKind> classify_statement(std::string_view sql, Driver driver);

// Whether the query in tokens [first, last) changes data: a data-modifying
// common table expression, SELECT … INTO, a DML body. None when its shape is
// not understood.
std::optional<bool> query_writes(const ParsedSql& sql, std::uint32_t first, std::uint32_t last);

// The kind of one statement of a parsed text, without the refusals.
StatementKind statement_kind(const ParsedSql& sql, StatementRange statement);

}  // namespace trelvin::sql
