#pragma once
// Reading a plan with the sizes of the tables it filters: a filtered scan
// returns few rows from a large table, so the rows it returns hide the cost.
#include <boost/asio/awaitable.hpp>
#include <string_view>
#include <vector>

#include "db/plan.hpp"
#include "db/runner.hpp"

namespace trelvin::db {

// At most this many tables are asked for their size per plan.
inline constexpr std::size_t kMaxSizedTables = 16;

// The findings of `plan`, the answer to `plan_sql` (explain_statement_sql
// of `sql`). Each filtered read is judged by its table's size as the
// planner estimates the whole table; where that cannot be asked, by the
// rows it returns. DuckDB's plan is asked again in its JSON form.
boost::asio::awaitable<std::vector<PlanFinding>> plan_findings(const GuardedDatabase& db,
                                                               const sql::QueryResult& plan,
                                                               std::string_view plan_sql,
                                                               std::string_view sql);

}  // namespace trelvin::db
