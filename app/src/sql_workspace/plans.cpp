/*
 * Has a database plan statements and reads index suggestions out of the plans. Both calls first
 * turn the connection name into a handle, because its driver decides how a statement is parsed and
 * how its explain text is written. Plans then go through run_plan, which holds the handle to a
 * default policy and a gate that denies. explain_sql ends with the first error; suggest_indexes
 * groups its batch by wanted index, plans one statement for each group and goes on past a plan
 * that fails.
 */
#include "sql_workspace/plans.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "db/plan.hpp"
#include "db/plan_findings.hpp"
#include "db/runner.hpp"
#include "sql_workspace/run_sql.hpp"

namespace trelvin::app::sql_workspace {

namespace asio = boost::asio;

namespace {

struct ReadPlan {
    sql::QueryResult plan;
    std::vector<db::PlanFinding> findings;
};

// The plan of one statement and its findings. A plan query is a read, so
// the gate is never asked; a statement the runner cannot tell to be a read
// is refused.
asio::awaitable<Result<ReadPlan>> run_plan(const db::Connection& handle, std::string plan_sql,
                                           std::string_view sql) {
    db::GuardedDatabase db{sql::Policy{}, handle.name, handle.handle};
    db::DenyAllGate gate;
    auto plan = co_await db::run_sql_for_plan(db, plan_sql, gate, kPlanRowLimit);
    auto read = CO_TRY(std::move(plan));
    auto findings = co_await db::plan_findings(db, read, plan_sql, sql);
    co_return ReadPlan{std::move(read), std::move(findings)};
}

}  // namespace

std::vector<IndexGroup> group_index_targets(const std::vector<std::string>& statements,
                                            std::optional<sql::Driver> driver) {
    std::vector<IndexGroup> groups;
    for (const auto& statement : statements) {
        auto target = db::index_target(statement, driver);
        if (!target || target->columns.empty()) continue;
        // The columns are compared in order, so an index on (a, b) and one on (b, a) make two
        // groups.
        auto same = [&](const IndexGroup& g) {
            return g.table == target->table && g.columns == target->columns;
        };
        if (auto it = std::find_if(groups.begin(), groups.end(), same); it != groups.end()) {
            ++it->serves;
        } else {
            // The strings are moved out only after the search, which still reads them through
            // same.
            groups.push_back({std::move(target->table), std::move(target->columns), 1});
        }
    }
    // The order matters beyond display: suggest_indexes cuts the list from the end. Targets t(a),
    // u(b), u(b) give u with 2 first, then t with 1.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const IndexGroup& a, const IndexGroup& b) { return a.serves > b.serves; });
    return groups;
}

asio::awaitable<Answer> explain_sql(SqlServices& services, std::string connection, std::string sql) {
    auto found = co_await find_connection_handle(services, std::move(connection));
    auto handle = CO_TRY(std::move(found));
    const sql::Driver driver = handle.handle->driver();
    auto plan_sql = db::explain_statement_sql(sql, driver);
    if (!plan_sql) co_return std::unexpected(plan_sql.error().message());
    auto plan = co_await run_plan(handle, *plan_sql, sql);
    if (!plan) co_return std::unexpected(plan.error().message());
    json::ordered_json findings = json::ordered_json::array();
    for (const auto& f : plan->findings) findings.push_back(db::plan_finding_json(f));
    json::ordered_json out = json::ordered_json::object();
    out["explain"] = std::move(*plan_sql);
    out["plan"] = query_result_json(plan->plan);
    out["findings"] = std::move(findings);
    co_return out;
}

asio::awaitable<Answer> suggest_indexes(SqlServices& services, std::string connection,
                                        std::vector<std::string> statements) {
    auto found = co_await find_connection_handle(services, std::move(connection));
    auto handle = CO_TRY(std::move(found));
    const sql::Driver driver = handle.handle->driver();
    auto groups = group_index_targets(statements, driver);
    // With 11 groups the last three go, the ones serving fewest statements. The size is checked
    // first because resize on a shorter list would add empty groups.
    if (groups.size() > kMaxIndexGroups) groups.resize(kMaxIndexGroups);
    json::ordered_json out = json::ordered_json::array();
    for (const auto& group : groups) {
        // The statement that opened the group.
        const std::string* picked = nullptr;
        // A group keeps no statement, so the batch is parsed again with the same driver until one
        // matches. picked points into the coroutine's own parameter and stays valid across the
        // co_await.
        for (const auto& statement : statements) {
            auto target = db::index_target(statement, driver);
            if (target && target->table == group.table && target->columns == group.columns) {
                picked = &statement;
                break;
            }
        }
        if (!picked) continue;
        auto plan_sql = db::explain_statement_sql(*picked, driver);
        if (!plan_sql) continue;
        auto plan = co_await run_plan(handle, std::move(*plan_sql), *picked);
        if (!plan) continue;
        for (auto& f : plan->findings) {
            // One group can add several records or none; serves counts all statements of the group
            // although one was planned.
            if (!f.suggestion) continue;
            json::ordered_json record = json::ordered_json::object();
            record["table"] = group.table;
            record["suggestion"] = std::move(*f.suggestion);
            record["serves"] = group.serves;
            record["message"] = std::move(f.message);
            out.push_back(std::move(record));
        }
    }
    co_return out;
}

}  // namespace trelvin::app::sql_workspace
