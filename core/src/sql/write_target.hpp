#pragma once
// The one table of a single-table UPDATE or DELETE, and what follows from
// it: the row-count query, and the plan for reading the rows before the
// write so that it can be undone.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql/dialect.hpp"
#include "sql/sql_text.hpp"
#include "sql/statement_kind.hpp"

namespace trelvin::sql {

struct WriteTarget {
    // The table as the statement writes it, followed by its alias when it
    // has one: t AS x, public."Users".
    std::string table;
    // The WHERE condition as written (comments dropped); absent without one.
    std::optional<std::string> where;
    bool is_delete = false;
    // The table itself, parts resolved (no alias).
    TableName name;
};

struct UndoPlan {
    std::string table;   // as in WriteTarget
    std::string select;  // the pre-image query
    bool is_delete = false;
    // The table for the undo image, each part quoted: "public"."users".
    std::string image_table;
    // Every name in the SET targets of an UPDATE (t.col gives t and col).
    std::vector<std::string> assigned;
};

// Nothing on any failure to read the text, several statements, or a
// statement of another shape (FROM or USING clauses, joins, several tables,
// WITH in front, WHERE CURRENT OF).
std::optional<WriteTarget> single_write_target(std::string_view sql, Driver driver);

// "SELECT COUNT(*) FROM {table} [WHERE {where}]" for a single-table write.
std::optional<std::string> count_rows_sql(std::string_view sql, Driver driver);

// How to read the rows a write is about to change, or the reason it cannot
// be undone.
std::expected<UndoPlan, std::string> undo_plan(std::string_view sql, Driver driver, StatementKind kind,
                                               std::optional<std::uint64_t> rows);

// Once the table's key is known: the reason the plan cannot be undone when
// the write assigns a key column (the restore finds rows by their old key),
// else nothing.
std::optional<std::string> undo_key_conflict(const UndoPlan& plan, const std::vector<std::string>& pk_cols);

// Rows above which no undo image is kept.
inline constexpr std::uint64_t kUndoRowLimit = 5000;

}  // namespace trelvin::sql
