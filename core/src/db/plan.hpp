#pragma once
// Planning a statement without running it, and reading the plan a database
// gives back for the tables it reads in full, with the index that would
// spare the read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "json/value.hpp"
#include "sql/dialect.hpp"
#include "sql/query_result.hpp"

namespace trelvin::db {

enum class FindingSeverity : std::uint8_t { warn, note };

// "warn", "note".
std::string_view severity_name(FindingSeverity severity);

struct PlanFinding {
    std::string message;
    std::optional<std::string> table{};       // as the plan shows it
    std::optional<std::string> suggestion{};  // a CREATE INDEX statement
    FindingSeverity severity = FindingSeverity::warn;

    bool operator==(const PlanFinding&) const = default;
};

// {"severity", "table", "message", "suggestion"}, absent ones null.
json::ordered_json plan_finding_json(const PlanFinding& finding);

// One table a plan reads in full, with the plan's row estimate if any.
// A filtered read returns fewer rows than it reads, so its estimate says
// nothing of the table's size.
struct FullScan {
    std::string table;
    std::optional<std::uint64_t> rows;
    bool filtered = false;

    bool operator==(const FullScan&) const = default;
};

// The table of a plain single-table query and the columns an index for it
// would cover: equality columns, then range columns, then ORDER BY columns,
// each once.
struct IndexTarget {
    std::string table;  // its parts joined by ".", quotes kept
    std::vector<std::string> columns;

    bool operator==(const IndexTarget&) const = default;
};

// Digits with one optional leading "+", fitting in 64 bits; none otherwise.
std::optional<std::uint64_t> unsigned_decimal(std::string_view text);

// "EXPLAIN QUERY PLAN " (SQLite) or "EXPLAIN " followed by the printed form
// of the one query, INSERT, UPDATE or DELETE of `sql`, read in the driver's
// dialect (its dollar quotes, E'' strings and backslash escapes). A given EXPLAIN is replaced by the
// statement it explains, so its options (ANALYZE among them) never reach the server.
Result<std::string> explain_statement_sql(std::string_view sql, sql::Driver driver);

// Whether `sql` is a plain EXPLAIN (no ANALYZE, which runs the statement) of
// an INSERT, UPDATE, DELETE or REPLACE that calls only known pure functions:
// planning it runs nothing, though MariaDB refuses it in a read-only
// transaction.
bool is_plain_explain_of_write(std::string_view sql, sql::Driver driver);

std::vector<FullScan> postgres_full_scans(const sql::QueryResult& plan);
std::vector<FullScan> mysql_full_scans(const sql::QueryResult& plan);
std::vector<FullScan> sqlite_full_scans(const sql::QueryResult& plan);
// DuckDB's plan in its JSON form (EXPLAIN (FORMAT JSON)).
std::vector<FullScan> duckdb_full_scans(const sql::QueryResult& plan);

// The full reads of a plan by driver, each with the plan's own estimate.
std::vector<FullScan> full_scans(const sql::QueryResult& plan, sql::Driver driver);

// One finding per scan of at least 1000 rows or of unknown size, in order.
std::vector<PlanFinding> describe_scans(std::vector<FullScan> scans, std::string_view sql,
                                        sql::Driver driver);

// One finding per full read of the plan, in plan order; `sql` is the
// statement as given, read for the index that would help. Without the
// tables' sizes, a filtered read is judged by the rows it returns.
std::vector<PlanFinding> describe_plan(const sql::QueryResult& plan, std::string_view sql,
                                       sql::Driver driver);

// The index target of a plain single-table SELECT; none for anything else.
// Read in the driver's dialect when one is given.
std::optional<IndexTarget> index_target(std::string_view sql, std::optional<sql::Driver> driver = {});

// The text two table names are compared by: the last dotted part outside
// quotes, quotes stripped from its ends, ASCII letters in lower case.
std::string table_key(std::string_view table);

// "CREATE INDEX idx_<base>_<columns> ON <table> (<columns>)"; none without
// columns. The index name loses quotes and every character other than a
// letter, digit or "_"; it and each column are quoted for the driver unless
// a plain lower-case name.
std::optional<std::string> create_index_sql(std::string_view table, const std::vector<std::string>& columns,
                                            sql::Driver driver);

}  // namespace trelvin::db
