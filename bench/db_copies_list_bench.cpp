// The copies list's sizes for 50 ready copies on one PostgreSQL server, with
// the most connections the server saw from the measurement at once. Goal:
// under 2.5 s per list, never more than 8 of the server's connections.
//
// PostgreSQL comes from TRELVIN_TEST_PG_HOST/PORT/USER/PASSWORD; without
// them the benchmark skips (see db_copy_bench.cpp for running it with one).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "db/client.hpp"
#include "sql_workspace/copy_sizes.hpp"
#include "support/pg_scratch.hpp"

namespace {

using namespace trelvin;

std::int64_t count_of(db::ClientConnection& conn, const std::string& sql) {
    auto rows = conn.fetch(sql, 1);
    if (!rows || rows->rows.empty()) return 0;
    const auto& v = rows->rows[0][0];
    if (auto* n = std::get_if<std::int64_t>(&v)) return *n;
    return 0;
}

void BM_CopiesListSizes(benchmark::State& state) {
    auto scratch = bench::PgScratch::make(fmt::format("trelvin_copies_list_bench_{}", ::getpid()), {});
    if (!scratch) {
        state.SkipWithError(bench::kPgMissing);
        return;
    }
    auto server = scratch->config();
    server.database = "template1";
    auto watcher =
        db::connect_client(db::client_params(server, scratch->password(), std::chrono::seconds(10)));
    if (!watcher) {
        state.SkipWithError(watcher.error().message().c_str());
        return;
    }
    const std::string copy = scratch->config().database;

    std::vector<db::CopyEntry> entries;
    for (int i = 0; i < 50; ++i) {
        db::CopyEntry e;
        e.id = fmt::format("{:016x}", i);
        e.source = "pg";
        e.driver = sql::Driver::postgres;
        e.name = copy;
        e.worktree = fmt::format("/tmp/wt{}", i);
        e.space = "/tmp";
        e.agent = "bench";
        e.state = db::CopyState::Ready;
        entries.push_back(std::move(e));
    }
    auto source = scratch->config();
    source.database = "app";
    async::Runtime& rt = bench::runtime();
    auto secrets = std::make_shared<bench::OnePassword>(scratch->password());
    // Measurements connect to "postgres"; the watcher sits on template1.
    const std::string count_sql =
        "SELECT count(*)::bigint FROM pg_stat_activity WHERE datname = 'postgres' AND backend_type = 'client "
        "backend'";
    std::int64_t most = 0, unmeasured = 0;
    for (auto _ : state) {
        std::atomic<bool> done = false;
        std::atomic<std::int64_t> peak = 0;
        std::thread sampler([&] {
            while (!done) {
                peak = std::max<std::int64_t>(peak, count_of(**watcher, count_sql));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        auto views = rt.block_on(
            app::sql_workspace::estimate_copy_sizes(rt, entries, {{"pg", source}}, {}, secrets, {}));
        done = true;
        sampler.join();
        most = std::max<std::int64_t>(most, peak);
        for (const auto& v : views) unmeasured += v.size ? 0 : 1;
    }
    state.counters["max_connections"] = static_cast<double>(most);
    state.counters["unmeasured"] = static_cast<double>(unmeasured);
}

BENCHMARK(BM_CopiesListSizes)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
