#pragma once
// Planning a statement without running it, and reading the plan a database
// gives back for the full-table scans it reveals.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "sql/dialect.hpp"
#include "sql/query_result.hpp"

namespace trelvin::db {

struct PlanFinding {
    std::string message;
    std::string table;
    std::optional<std::string> suggestion{};  // a CREATE INDEX statement
    std::string severity = "warn";

    bool operator==(const PlanFinding&) const = default;
};

// "EXPLAIN QUERY PLAN " (SQLite) or "EXPLAIN " followed by the one query,
// INSERT, UPDATE or DELETE of `sql`; an EXPLAIN is replaced by the statement
// it explains, so its options (ANALYZE among them) never reach the server.
Result<std::string> explain_statement_sql(std::string_view sql, sql::Driver driver);

// Whether `sql` is a plain EXPLAIN (no ANALYZE, which runs the statement) of
// an INSERT, UPDATE, DELETE or REPLACE that calls only known pure functions:
// planning it runs nothing, though MariaDB refuses it in a read-only
// transaction.
bool is_plain_explain_of_write(std::string_view sql, sql::Driver driver);

// The full-table scans of a plan; scans estimated below 1000 rows are left
// out. `sql` is the planned statement, read for the columns it filters on.
std::vector<PlanFinding> describe_plan(const sql::QueryResult& plan, std::string_view sql,
                                       sql::Driver driver);

}  // namespace trelvin::db
