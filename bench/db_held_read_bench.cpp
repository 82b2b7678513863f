// What asking whether a read may act costs a read: reads through the
// statement runner on a pooled PostgreSQL connection, calling no function,
// a built-in on the pure list (lower), another built-in (md5), or reading a
// view; each timed in the same run beside the read that calls none (x_none;
// goal: at most 1.2 for built-ins, the server's own work for the function
// included) and beside itself sent straight to the database (x_direct: the
// asking alone). The catalog's answer is kept per database, so it is read
// once every few seconds, not once a read.
//
// PostgreSQL comes from TRELVIN_TEST_PG_HOST/PORT/USER/PASSWORD (as
// scripts/test sets them); without them the benchmarks skip.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "db/runner.hpp"
#include "support/pg_scratch.hpp"

namespace {

using namespace trelvin;

bench::PgScratch* scratch() {
    static std::unique_ptr<bench::PgScratch> pg = bench::PgScratch::make(
        fmt::format("trelvin_bench_held_{}", ::getpid()),
        {"CREATE TABLE small AS SELECT g AS id, md5(g::text) AS name FROM generate_series(1, 100) g",
         "CREATE VIEW v_plain AS SELECT id, upper(name) AS name FROM small"});
    return pg.get();
}

// One read, through the runner (which asks whether it may act) or straight
// to the database, in milliseconds; false when it failed.
bool timed_read(db::GuardedDatabase& g, const std::string& sql, bool through_runner, double& ms) {
    db::DenyAllGate deny;
    const auto start = std::chrono::steady_clock::now();
    auto r = through_runner ? bench::runtime().block_on(db::run_statement(g, sql, deny, db::RunOptions{}))
                            : bench::runtime().block_on(g.database->query(sql, 500));
    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return r.has_value();
}

// The read through the runner; beside it in each iteration the read that
// calls none (x_none: the time over its time) and the same read straight to
// the database (x_direct: what asking costs).
void read_beside_none(benchmark::State& state, const std::string& sql) {
    auto* pg = scratch();
    if (!pg) {
        state.SkipWithError(bench::kPgMissing);
        return;
    }
    db::GuardedDatabase g{sql::Policy{}, "bench", pg->db()};
    const std::string none = "SELECT id, name FROM small";
    double spent = 0, spent_none = 0, spent_direct = 0;
    for (auto _ : state) {
        double ms = 0, ms_none = 0, ms_direct = 0;
        if (!timed_read(g, none, true, ms_none) || !timed_read(g, sql, false, ms_direct) ||
            !timed_read(g, sql, true, ms)) {
            state.SkipWithError("the read failed");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
        spent += ms;
        spent_none += ms_none;
        spent_direct += ms_direct;
    }
    if (spent_none > 0) state.counters["x_none"] = spent / spent_none;
    if (spent_direct > 0) state.counters["x_direct"] = spent / spent_direct;
}

void BM_ReadCallingNone(benchmark::State& state) { read_beside_none(state, "SELECT id, name FROM small"); }
void BM_ReadCallingPureBuiltin(benchmark::State& state) {
    read_beside_none(state, "SELECT id, lower(name) FROM small");
}
void BM_ReadCallingOtherBuiltin(benchmark::State& state) {
    read_beside_none(state, "SELECT id, md5(name) FROM small");
}
void BM_ReadOfView(benchmark::State& state) { read_beside_none(state, "SELECT id, name FROM v_plain"); }

BENCHMARK(BM_ReadCallingNone)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCallingPureBuiltin)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCallingOtherBuiltin)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadOfView)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
