// Reading statements and plans without a database: the index target and
// findings of one statement against a 200-line PostgreSQL plan, and the
// comparison of two schemas of 5000 tables a side after their reads.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "db/plan.hpp"
#include "sql/schema_diff.hpp"

namespace {

using namespace trelvin;

// One equality, one range, one IN list and a descending sort, so the target and the findings have
// several kinds of condition to read, with and without the alias `o`.
const std::string kStatement =
    "select * from public.orders o where o.customer_id = 7 and created_at > '2024-01-01' and status in "
    "('open', 'held') order by created_at desc";

sql::QueryResult plan_of(int lines) {
    sql::QueryResult plan;
    plan.columns = {"QUERY PLAN"};
    for (int k = 0; k < lines; ++k) {
        std::string line = k % 10 == 0 ? "  ->  Seq Scan on orders o  (cost=0.00..985.00 rows=52000 width=36)"
                                       : "        Filter: ((customer_id = 7) AND (created_at > now()))";
        plan.rows.push_back({std::move(line)});
    }
    plan.row_count = plan.rows.size();
    return plan;
}

void BM_IndexTargetAndDescribePlan(benchmark::State& state) {
    // Built once before the loop, so the time covers only the two reads.
    const sql::QueryResult plan = plan_of(200);
    for (auto _ : state) {
        auto target = db::index_target(kStatement);
        auto findings = db::describe_plan(plan, kStatement, sql::Driver::postgres);
        benchmark::DoNotOptimize(target);
        benchmark::DoNotOptimize(findings);
    }
}
BENCHMARK(BM_IndexTargetAndDescribePlan)->Unit(benchmark::kMicrosecond);

// With `other` set, names differ only in letter case: odd tables become `Table_1`, `Table_3` and
// so on, and `col_3` of each table has type `BIGINT`. Order and counts stay the same on both
// sides.
std::vector<sql::SchemaTable> schema(int tables, bool other) {
    std::vector<sql::SchemaTable> out;
    for (int t = 0; t < tables; ++t) {
        sql::SchemaTable table{(other && t % 2 ? "Table_" : "table_") + std::to_string(t), {}};
        for (int c = 0; c < 8; ++c)
            table.columns.push_back(
                {"col_" + std::to_string(c), other && c == 3 ? "BIGINT" : "bigint", c != 0});
        out.push_back(std::move(table));
    }
    return out;
}

void BM_DiffSchemas(benchmark::State& state) {
    // 5000 tables of 8 columns make 40,000 columns a side, built outside the timing; freeing each
    // `diff` falls inside it.
    const auto a = schema(5000, false), b = schema(5000, true);
    for (auto _ : state) {
        auto diff = sql::diff_schemas(a, b, true);
        benchmark::DoNotOptimize(diff);
    }
}
BENCHMARK(BM_DiffSchemas)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
