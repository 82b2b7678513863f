/*
 * Produces the findings for a plan, running a few more EXPLAIN and catalog queries where the plan
 * alone doesn't tell enough. On DuckDB the plan is fetched again as JSON; the other drivers use
 * the rows passed in. On PostgreSQL and DuckDB, filtered scans then have their estimate replaced
 * by the size of the table, and this must happen before describe_scans drops the scans with few
 * rows. A query that fails costs detail but never raises an error of its own.
 */
#include "db/plan_findings.hpp"

#include <optional>
#include <string>

#include "sql/sql_text.hpp"

namespace trelvin::db {

namespace {

constexpr std::uint64_t kPlanRows = 500;
constexpr std::string_view kExplain = "EXPLAIN ";

// Takes `sql` by value so that the text lives in the coroutine while it is suspended. `db` is a
// reference and must outlive the call. A failure becomes an empty result, which callers treat as
// "not known".
boost::asio::awaitable<std::optional<sql::QueryResult>> read_plan(const GuardedDatabase& db,
                                                                  std::string sql) {
    DenyAllGate gate;
    auto plan = co_await run_sql_for_plan(db, std::move(sql), gate, kPlanRows);
    if (!plan) co_return std::nullopt;
    co_return std::move(*plan);
}

// `EXPLAIN SELECT 1` becomes `EXPLAIN (FORMAT JSON) SELECT 1`. Without removing the prefix the
// word would appear twice.
std::string json_plan_sql(std::string_view plan_sql) {
    if (plan_sql.starts_with(kExplain)) plan_sql.remove_prefix(kExplain.size());
    return "EXPLAIN (FORMAT JSON) " + std::string(plan_sql);
}

// The table's size: on PostgreSQL its catalog count, else (and on DuckDB)
// the planner's estimate of a plain scan of it.
boost::asio::awaitable<std::optional<std::uint64_t>> table_size(const GuardedDatabase& db, sql::Driver driver,
                                                                const std::string& name) {
    // `name` is pasted in as SQL, so it must already be quoted where needed.
    const std::string whole = "SELECT * FROM " + name;
    if (driver == sql::Driver::duckdb) {
        auto plan = co_await read_plan(db, json_plan_sql(whole));
        if (!plan) co_return std::nullopt;
        auto scans = duckdb_full_scans(*plan);
        // A view over several tables, for example, can show more than one scan, and then no single
        // count is the size of `name`.
        if (scans.size() != 1) co_return std::nullopt;
        co_return scans.front().rows;
    }
    // The catalog's count once the table was analysed; before that an empty
    // file is an empty table (the planner would guess ten pages of rows).
    auto catalog = co_await read_plan(
        db,
        "SELECT CASE WHEN c.reltuples >= 0 THEN c.reltuples::bigint WHEN pg_relation_size(c.oid) = 0 "
        "THEN 0 END FROM pg_class c WHERE c.oid = to_regclass(" +
            sql::sql_literal(std::string_view(name), driver) + ")");
    if (!catalog || catalog->rows.empty()) co_return std::nullopt;
    if (auto counted = read_row_estimate(*catalog)) co_return counted;
    auto plan = co_await read_plan(db, std::string(kExplain) + whole);
    if (!plan || plan->rows.empty() || plan->rows.front().empty()) co_return std::nullopt;
    std::string_view top = plan->rows.front().front();
    auto at = top.find("rows=");
    if (at == std::string_view::npos) co_return std::nullopt;
    // From `Seq Scan on t  (cost=0.00..35.50 rows=2550 width=4)` this keeps `2550`; the 5 is the
    // length of `rows=`.
    top.remove_prefix(at + 5);
    co_return unsigned_decimal(top.substr(0, top.find(' ')));
}

}  // namespace

boost::asio::awaitable<std::vector<PlanFinding>> plan_findings(const GuardedDatabase& db,
                                                               const sql::QueryResult& plan,
                                                               std::string_view plan_sql,
                                                               std::string_view sql) {
    const sql::Driver driver = db.database->driver();
    std::vector<FullScan> scans;
    if (driver == sql::Driver::duckdb) {
        // The drawn plan is for people; the same plan as JSON is read.
        if (auto json_plan = co_await read_plan(db, json_plan_sql(plan_sql)))
            scans = duckdb_full_scans(*json_plan);
    } else {
        scans = full_scans(plan, driver);
    }
    if (driver == sql::Driver::postgres || driver == sql::Driver::duckdb) {
        const auto target = index_target(sql, driver);
        std::vector<std::pair<std::string, std::optional<std::uint64_t>>> sized;
        for (auto& scan : scans) {
            // An unfiltered scan's estimate already describes the whole table.
            if (!scan.filtered) continue;
            const std::string key = table_key(scan.table);
            auto known =
                std::find_if(sized.begin(), sized.end(), [&](const auto& s) { return s.first == key; });
            if (known == sized.end()) {
                // Skips this scan but goes on, because a later scan may be of a table that has
                // been sized already.
                if (sized.size() >= kMaxSizedTables) continue;
                // The statement's own name finds a table outside the search path.
                std::string name = target && table_key(target->table) == key ? target->table
                                   : driver == sql::Driver::duckdb ? sql::quote_identifier(scan.table, driver)
                                                                   : scan.table;
                auto size = co_await table_size(db, driver, name);
                // The insert can move the vector's storage, so `known` is set anew. An unknown
                // size is stored as well, which avoids asking twice.
                known = sized.insert(sized.end(), {key, size});
            }
            // A filtered scan expected to return 5 rows from a table of 2000000 would fall below
            // the limit; with the table's size it is reported. If no size was found, the plan's
            // estimate stays.
            if (known->second) scan.rows = known->second;
        }
    }
    co_return describe_scans(std::move(scans), sql, driver);
}

}  // namespace trelvin::db
