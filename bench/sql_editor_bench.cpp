// The SQL editor on the state the running application assembles, against
// the PostgreSQL server of scripts/test:
// - run_sql reading SELECT * FROM a 10M-row table: its 500 rows with memory
//   growth under 10 MB, and its time over psql -c reading the same
//   statement with LIMIT 500 (counter x_psql);
// - apply_edits of 1000 edits on loopback: goal under 2 s.
// TRELVIN_DB_BENCH_SCALE multiplies the big table's rows (default 1).
// HOME points into a scratch folder for the run.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "json/written.hpp"
#include "paths/paths.hpp"
#include "process/output.hpp"
#include "sql_workspace/grid_edits.hpp"
#include "sql_workspace/run_sql.hpp"
#include "state/app_state.hpp"
#include "support/app_state.hpp"
#include "support/pg_scratch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using bench::rss_bytes;
using bench::scaled;
using json::ordered_json;

// Measures a large read and a batch of edits through the app's SQL layer against a real PostgreSQL
// server. Both benchmarks share one Editor, which creates the database, writes the connection into
// a scratch config.toml and only then starts the app state. If any of that setup reports an error,
// state stays null and both benchmarks skip with the stored message. The read is also compared
// with psql, which runs after the timed loop.
constexpr int kEdits = 1000;

// The scratch database (big and the edited table) and the app's state
// with it configured as the connection "pg".
struct Editor {
    fs::path root;
    std::unique_ptr<bench::PgScratch> pg;
    std::unique_ptr<async::Runtime> rt;
    std::shared_ptr<app::state::AppState> state;
    // Set on each early return of the constructor, and read only when state is null.
    std::string error;

    // The local static is built on the first call, so the big table is created once for both
    // benchmarks; its destructor runs at program exit.
    static Editor& get() {
        static Editor made;
        return made;
    }

    Editor() {
        // An empty TMPDIR counts as unset. The process id in the folder and database names keeps
        // runs at the same time apart.
        const char* tmp = std::getenv("TMPDIR");
        root = fs::path(tmp && *tmp ? tmp : "/tmp") / fmt::format("trelvin-sql-editor-bench-{}", ::getpid());
        fs::create_directories(root);
        ::setenv("HOME", root.c_str(), 1);
        // The edited table gets ids 1 to kEdits, the same ids the edit benchmark sends, so each
        // edit has a row to change.
        pg = bench::PgScratch::make(
            fmt::format("trelvin_editor_bench_{}", ::getpid()),
            {fmt::format("CREATE TABLE big AS SELECT g AS id, md5(g::text) AS name, g * 0.5 AS score "
                         "FROM generate_series(1, {}) g",
                         scaled(10'000'000)),
             fmt::format("CREATE TABLE edited AS SELECT g AS id, 'v' || g AS v FROM generate_series(1, {}) g",
                         kEdits),
             "ALTER TABLE edited ADD PRIMARY KEY (id)"});
        if (!pg) {
            error = bench::kPgMissing;
            return;
        }
        fs::create_directories(paths::config_dir());
        // The password isn't written here; it is handed to the app state as the secret named pg,
        // like the connection.
        std::ofstream(paths::config_dir() / "config.toml") << fmt::format(
            "[connections.pg]\ndriver = \"postgres\"\nhost = \"{}\"\nport = {}\nuser = \"{}\"\n"
            "database = \"{}\"\n",
            *pg->config().host, *pg->config().port, *pg->config().user, pg->config().database);
        rt = std::make_unique<async::Runtime>();
        auto started = bench::start_bench_state(*rt, {.secrets = {{"pg", pg->password()}}});
        if (!started) {
            error = std::move(started.error());
            return;
        }
        state = *started;
    }
    // Lets go of the state before stopping the runtime it was started on, then the database, then
    // the folder. rt is null if the constructor returned early.
    ~Editor() {
        state.reset();
        if (rt) rt->stop();
        pg.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// psql's time for the statement with LIMIT 500, in milliseconds (median of 5).
double psql_ms(const Editor& e) {
    std::string psql = "psql";
    if (auto bin = bench::env("TRELVIN_TEST_PG_BIN")) psql = *bin + "/psql";
    // libpq reads host:port:database:user:password, so the four stars match any connection. It
    // ignores the file if group or others can access it, hence the 0600 mode.
    const fs::path passfile = e.root / "pgpass";
    std::ofstream(passfile) << "*:*:*:*:" << e.pg->password() << "\n";
    ::chmod(passfile.c_str(), 0600);
    process::Command cmd;
    cmd.program = psql;
    // -X skips the user's psqlrc, and -A with -t prints bare rows, so little time goes on layout.
    cmd.args = {"-X", "-q",
                "-A", "-t",
                "-h", *e.pg->config().host,
                "-p", std::to_string(*e.pg->config().port),
                "-U", *e.pg->config().user,
                "-d", e.pg->config().database,
                "-c", "SELECT * FROM big LIMIT 500"};
    cmd.env = process::Environment::current().set("PGPASSFILE", passfile.string());
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        // Each time covers starting psql and connecting as well as the query. A failed run returns
        // 0, which the caller takes as no measurement.
        const auto start = std::chrono::steady_clock::now();
        auto out = process::output(cmd);
        if (!out || !out->status.success()) return 0;
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // With five sorted times this is index 2, the middle one.
    return times[times.size() / 2];
}

void BM_RunSqlFirst500OfTenMillion(benchmark::State& state) {
    auto& e = Editor::get();
    if (!e.state) {
        state.SkipWithError(e.error.c_str());
        return;
    }
    // Growth is counted from here, after the setup, so the memory used by the runtime and app
    // state isn't included.
    const double before = rss_bytes();
    double peak = before;
    double spent_ms = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto r = e.rt->block_on(app::sql_workspace::run_sql(*e.state->sql, "pg", "SELECT * FROM big"));
        spent_ms +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // Expanding the reply is needed for the checks below and stays out of spent_ms, though the
        // benchmark's own time includes it.
        if (r) *r = json::expand_written(std::move(*r));
        // truncated must be true: it shows that the reply stopped at 500 rows with more left in
        // the table.
        if (!r || (*r)["row_count"] != 500 || (*r)["truncated"] != true) {
            state.SkipWithError(r ? "wrong row count" : r.error().c_str());
            return;
        }
        // Sampled while the expanded reply is still held, so its memory counts.
        peak = std::max(peak, rss_bytes());
    }
    state.counters["rss_growth_MB"] = (peak - before) / (1024.0 * 1024.0);
    if (const double psql = psql_ms(e); psql > 0 && state.iterations() > 0) {
        state.counters["psql_ms"] = psql;
        // The mean time per iteration over psql's median: 60 ms in 3 iterations against 40 ms
        // gives 0.5.
        state.counters["x_psql"] = spent_ms / static_cast<double>(state.iterations()) / psql;
    }
}
BENCHMARK(BM_RunSqlFirst500OfTenMillion)->Unit(benchmark::kMillisecond);

void BM_ApplyThousandEdits(benchmark::State& state) {
    auto& e = Editor::get();
    if (!e.state) {
        state.SkipWithError(e.error.c_str());
        return;
    }
    // Goes into each new value, so row 1 gets r0-1, then r1-1, and every round changes the data
    // instead of writing the same text again.
    int round = 0;
    for (auto _ : state) {
        // Building the edits isn't part of the measurement. Each holds the key column with its
        // value, then the column to change with its new text.
        state.PauseTiming();
        std::vector<app::sql_workspace::RowEdit> edits;
        for (int id = 1; id <= kEdits; ++id)
            edits.push_back({{{"id", std::to_string(id)}}, {{"v", fmt::format("r{}-{}", round, id)}}});
        ++round;
        state.ResumeTiming();
        auto r =
            e.rt->block_on(app::sql_workspace::apply_edits(*e.state->sql, "pg", "edited", std::move(edits)));
        // The call returns how many edits were applied; anything but all 1000 ends the benchmark
        // with an error.
        if (!r || *r != kEdits) {
            state.SkipWithError(r ? "not every edit was applied" : r.error().c_str());
            return;
        }
    }
}
BENCHMARK(BM_ApplyThousandEdits)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
