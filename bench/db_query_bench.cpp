// Reading the first rows of big tables through the connection layer:
// SELECT * FROM big (2M rows) with limit 500 on PostgreSQL (goal under 100
// ms and under 5 MB of memory growth; per statement on a pooled connection
// at most 1.5x the server's own time for the 501 rows, printed as
// x_server; the server's time comes from pg_stat_statements, loaded by
// scripts/lib/services.sh; and at most 1.25x its floor, libpq alone sending
// the same round trips, printed as x_floor), timed beside psql reading the
// same 500 rows in the same run;
// and DuckDB over a 10M-row Parquet file with limit 500 (goal under 50 ms).
//
// PostgreSQL comes from TRELVIN_TEST_PG_HOST/PORT/USER/PASSWORD (as
// scripts/test sets them; its benchmarks skip without). psql is looked for
// in TRELVIN_TEST_PG_BIN, then on PATH. TRELVIN_DB_BENCH_SCALE multiplies
// the row counts (default 1).
#include <benchmark/benchmark.h>
#include <duckdb.h>
#include <fmt/format.h>
#include <libpq-fe.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "async/runtime.hpp"
#include "db/client.hpp"
#include "db/drivers/duck.hpp"
#include "db/open_database.hpp"
#include "db/value.hpp"
#include "process/output.hpp"
#include "secrets/backend.hpp"
#include "support/pg_scratch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;

using bench::env;
using bench::rss_bytes;
using bench::runtime;
using bench::scaled;

// The table big on a scratch database, and a folder for psql's password file.
struct PgBench {
    std::unique_ptr<bench::PgScratch> pg;
    fs::path folder;

    static PgBench* get() {
        static std::unique_ptr<PgBench> bench = make();
        return bench.get();
    }

    static std::unique_ptr<PgBench> make() {
        auto pg = bench::PgScratch::make(
            fmt::format("trelvin_bench_{}", ::getpid()),
            {fmt::format("CREATE TABLE big AS SELECT g AS id, md5(g::text) AS name, g * 0.5 AS score, "
                         "now() AS at FROM generate_series(1, {}) g",
                         scaled(2'000'000))});
        if (!pg) return nullptr;
        auto b = std::make_unique<PgBench>();
        b->pg = std::move(pg);
        b->folder = fs::temp_directory_path() / fmt::format("trelvin-db-bench-{}", ::getpid());
        fs::create_directories(b->folder);
        return b;
    }

    ~PgBench() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

// The server's own time for the rows a limited read takes (the limit and
// one more), in milliseconds: what pg_stat_statements counts for the plain
// statement (execution with turning the rows into text and sending them),
// its mean over runs spread through the benchmark's own, so that both see
// the same load. Without that extension, the median of EXPLAIN ANALYZE's
// planning and execution, which leave out the rows' output; `full` tells
// which.
class ServerClock {
public:
    static std::optional<ServerClock> start(const bench::PgScratch& pg) {
        auto c = db::connect_client(db::client_params(pg.config(), pg.password(), std::chrono::seconds(10)));
        if (!c) return std::nullopt;
        ServerClock clock(std::move(*c));
        clock.full_ = clock.conn_->command("CREATE EXTENSION IF NOT EXISTS pg_stat_statements") &&
                      clock.conn_->command("SELECT pg_stat_statements_reset()");
        if (!clock.sample()) return std::nullopt;
        return clock;
    }

    bool full() const { return full_; }

    // A few more runs of the plain statement.
    bool sample() {
        constexpr int kRuns = 5;
        for (int i = 0; i < kRuns; ++i) {
            if (full_) {
                if (!conn_->fetch("SELECT * FROM big LIMIT 501", db::kAllRows)) return false;
                continue;
            }
            auto plan =
                conn_->fetch("EXPLAIN (ANALYZE, TIMING OFF) SELECT * FROM big LIMIT 501", db::kAllRows);
            if (!plan) return false;
            double ms = 0;
            for (const auto& row : plan->rows) {
                std::string line = db::render_value(row, 0);
                for (std::string_view label : {"Planning Time: ", "Execution Time: "})
                    if (line.starts_with(label)) ms += std::atof(line.c_str() + label.size());
            }
            plans_.push_back(ms);
        }
        return true;
    }

    std::optional<double> ms() {
        if (!full_) {
            if (plans_.empty()) return std::nullopt;
            std::nth_element(plans_.begin(), plans_.begin() + plans_.size() / 2, plans_.end());
            return plans_[plans_.size() / 2];
        }
        auto mean = conn_->fetch(
            "SELECT mean_exec_time FROM pg_stat_statements WHERE query = 'SELECT * FROM big LIMIT $1'",
            db::kAllRows);
        if (!mean || mean->rows.size() != 1) return std::nullopt;
        return std::atof(db::render_value(mean->rows[0], 0).c_str());
    }

private:
    explicit ServerClock(std::unique_ptr<db::ClientConnection> conn) : conn_(std::move(conn)) {}

    std::unique_ptr<db::ClientConnection> conn_;
    bool full_ = false;
    std::vector<double> plans_;
};

// The time per read over the server's own, as the counter x_server
// (x_plan when the server's time leaves out the rows' output).
void report_server_ratio(benchmark::State& state, ServerClock& server, double per_read_ms) {
    auto ms = server.ms();
    if (!ms || *ms <= 0) return;
    state.counters[server.full() ? "server_ms" : "plan_ms"] = *ms;
    state.counters[server.full() ? "x_server" : "x_plan"] = per_read_ms / *ms;
}

// Counts one batch of reads and samples the server's time beside it;
// false when the benchmark must stop.
bool count_batch(benchmark::State& state, ServerClock& server, double batch_ms, int batch, double& spent_ms) {
    spent_ms += batch_ms;
    state.SetIterationTime(batch_ms / 1000.0 / batch);
    if (server.sample()) return true;
    state.SkipWithError("the server's own time could not be read");
    return false;
}

// Reads one after another inside one task, as a caller in the app makes
// them; the peak memory as they run, when asked for.
boost::asio::awaitable<Result<void>> reads_in_task(db::OpenDatabase& db, int count, double* peak) {
    for (int i = 0; i < count; ++i) {
        auto r = co_await db.query("SELECT * FROM big", 500);
        if (!r) co_return std::unexpected(std::move(r).error());
        if (r->row_count != 500 || !r->truncated)
            co_return std::unexpected(CoreError::database("wrong row count"));
        if (peak) *peak = std::max(*peak, rss_bytes());
    }
    co_return Result<void>{};
}

void BM_PostgresFirst500(benchmark::State& state) {
    auto* b = PgBench::get();
    if (!b) {
        state.SkipWithError(bench::kPgMissing);
        return;
    }
    auto server = ServerClock::start(*b->pg);
    if (!server) {
        state.SkipWithError("the server's own time could not be read");
        return;
    }
    constexpr int kBatch = 50;
    double before = rss_bytes();
    double peak = before;
    double spent_ms = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto r = runtime().block_on(reads_in_task(*b->pg->db(), kBatch, &peak));
        const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
        if (!r) {
            state.SkipWithError(r.error().message().c_str());
            break;
        }
        if (!count_batch(state, *server, spent.count(), kBatch, spent_ms)) break;
    }
    if (state.iterations() > 0)
        report_server_ratio(state, *server, spent_ms / static_cast<double>(state.iterations()) / kBatch);
    state.counters["rss_growth_MB"] = (peak - before) / (1024.0 * 1024.0);
}
BENCHMARK(BM_PostgresFirst500)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same read on one connection of its own: the difference to the pooled
// read is what the pool adds (its test of the connection, the hops to the
// blocking pool and back).
void BM_PostgresConnectionFirst500(benchmark::State& state) {
    auto* b = PgBench::get();
    if (!b) {
        state.SkipWithError(bench::kPgMissing);
        return;
    }
    auto c =
        db::connect_client(db::client_params(b->pg->config(), b->pg->password(), std::chrono::seconds(10)));
    auto server = ServerClock::start(*b->pg);
    if (!c || !server) {
        state.SkipWithError(c ? "the server's own time could not be read" : c.error().message().c_str());
        return;
    }
    constexpr int kBatch = 50;
    double spent_ms = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) {
            auto r = db::read_result(**c, "SELECT * FROM big", 500);
            if (!r || r->row_count != 500 || !r->truncated) {
                state.SkipWithError(r ? "wrong row count" : r.error().message().c_str());
                return;
            }
        }
        const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
        if (!count_batch(state, *server, spent.count(), kBatch, spent_ms)) return;
    }
    if (state.iterations() > 0)
        report_server_ratio(state, *server, spent_ms / static_cast<double>(state.iterations()) / kBatch);
}
BENCHMARK(BM_PostgresConnectionFirst500)->UseManualTime()->Unit(benchmark::kMillisecond);

// The floor of a pooled read: libpq alone on one connection, sending what
// the pool and the driver send (the test round trip, then the read's steps
// in one pipeline) and keeping the 500 rows' texts.
class LibpqFloor {
public:
    static std::unique_ptr<LibpqFloor> connect(const bench::PgScratch& pg) {
        const auto& c = pg.config();
        const std::string port = std::to_string(*c.port);
        const char* keys[] = {"host", "port", "user", "password", "dbname", "sslmode", nullptr};
        const char* values[] = {c.host->c_str(),    port.c_str(), c.user->c_str(), pg.password().c_str(),
                                c.database.c_str(), "prefer",     nullptr};
        PGconn* conn = PQconnectdbParams(keys, values, 0);
        if (!conn || PQstatus(conn) != CONNECTION_OK) {
            PQfinish(conn);
            return nullptr;
        }
        return std::unique_ptr<LibpqFloor>(new LibpqFloor(conn));
    }
    ~LibpqFloor() { PQfinish(conn_); }

    // The rows' texts, or none when a step failed.
    std::optional<std::vector<std::vector<std::string>>> read() {
        if (!round_trip("SELECT 1")) return std::nullopt;
        static const std::string steps[] = {
            "BEGIN READ ONLY",
            fmt::format("SET LOCAL statement_timeout = {}", db::kReadTimeout.count()),
            "DECLARE trelvin_read NO SCROLL CURSOR FOR SELECT * FROM big",
            "FETCH FORWARD 501 FROM trelvin_read",
            "ROLLBACK",
            "SELECT pg_advisory_unlock_all()"};
        if (!PQenterPipelineMode(conn_)) return std::nullopt;
        for (const auto& step : steps)
            if (!PQsendQueryParams(conn_, step.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0))
                return std::nullopt;
        if (!PQpipelineSync(conn_)) return std::nullopt;
        std::vector<std::vector<std::string>> rows;
        bool ok = true;
        for (std::size_t i = 0; i < std::size(steps); ++i) {
            while (PGresult* r = PQgetResult(conn_)) {
                const auto status = PQresultStatus(r);
                ok = ok && (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK);
                if (i == 3 && status == PGRES_TUPLES_OK) {
                    const int n = PQnfields(r);
                    const int keep = std::min(PQntuples(r), 500);
                    rows.reserve(static_cast<std::size_t>(keep));
                    for (int row = 0; row < keep; ++row) {
                        std::vector<std::string> texts;
                        texts.reserve(static_cast<std::size_t>(n));
                        for (int col = 0; col < n; ++col)
                            texts.emplace_back(PQgetvalue(r, row, col),
                                               static_cast<std::size_t>(PQgetlength(r, row, col)));
                        rows.push_back(std::move(texts));
                    }
                }
                PQclear(r);
            }
        }
        PGresult* sync = PQgetResult(conn_);
        ok = ok && sync && PQresultStatus(sync) == PGRES_PIPELINE_SYNC;
        PQclear(sync);
        if (!PQexitPipelineMode(conn_) || !ok) return std::nullopt;
        return rows;
    }

private:
    explicit LibpqFloor(PGconn* conn) : conn_(conn) {}

    bool round_trip(const char* sql) {
        if (!PQsendQueryParams(conn_, sql, 0, nullptr, nullptr, nullptr, nullptr, 0)) return false;
        bool ok = false;
        while (PGresult* r = PQgetResult(conn_)) {
            ok = ok || PQresultStatus(r) == PGRES_TUPLES_OK;
            PQclear(r);
        }
        return ok;
    }

    PGconn* conn_;
};

// The pooled read beside its floor, batches of each taken in turn in one
// run; the iteration time is the pooled read's, x_floor the ratio of the
// two medians (goal: at most 1.25x). The answers are compared first.
void BM_PostgresPooledOverLibpq(benchmark::State& state) {
    auto* b = PgBench::get();
    if (!b) {
        state.SkipWithError(bench::kPgMissing);
        return;
    }
    auto floor = LibpqFloor::connect(*b->pg);
    if (!floor) {
        state.SkipWithError("libpq could not connect");
        return;
    }
    {
        auto ours = runtime().block_on(b->pg->db()->query("SELECT * FROM big", 500));
        auto theirs = floor->read();
        if (!ours || !theirs || ours->rows != *theirs || !ours->truncated) {
            state.SkipWithError("the pooled read and libpq's differ");
            return;
        }
    }
    constexpr int kBatch = 20;
    std::vector<double> ours_ms, floor_ms;
    bool ours_first = true;
    for (auto _ : state) {
        auto time_ours = [&] {
            const auto start = std::chrono::steady_clock::now();
            auto r = runtime().block_on(reads_in_task(*b->pg->db(), kBatch, nullptr));
            const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
            ours_ms.push_back(spent.count() / kBatch);
            return r.has_value();
        };
        auto time_floor = [&] {
            const auto start = std::chrono::steady_clock::now();
            bool ok = true;
            for (int i = 0; i < kBatch && ok; ++i) ok = floor->read().has_value();
            const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
            floor_ms.push_back(spent.count() / kBatch);
            return ok;
        };
        const bool ok = ours_first ? time_ours() && time_floor() : time_floor() && time_ours();
        ours_first = !ours_first;
        if (!ok) {
            state.SkipWithError("a read failed");
            return;
        }
        state.SetIterationTime(ours_ms.back() / 1000.0);
    }
    auto median = [](std::vector<double> xs) {
        std::nth_element(xs.begin(), xs.begin() + xs.size() / 2, xs.end());
        return xs[xs.size() / 2];
    };
    if (ours_ms.empty()) return;
    state.counters["ours_ms"] = median(ours_ms);
    state.counters["floor_ms"] = median(floor_ms);
    state.counters["x_floor"] = median(ours_ms) / median(floor_ms);
}
// A fixed count: each iteration is a batch of each, its time one pooled read.
BENCHMARK(BM_PostgresPooledOverLibpq)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

// psql reading the same 500 rows, for comparison.
void BM_PsqlFirst500(benchmark::State& state) {
    auto* b = PgBench::get();
    if (!b) {
        state.SkipWithError(bench::kPgMissing);
        return;
    }
    std::string psql = "psql";
    if (auto bin = env("TRELVIN_TEST_PG_BIN")) psql = *bin + "/psql";
    // The password reaches psql in a 0600 file, not its environment.
    fs::path passfile = b->folder / "pgpass";
    {
        std::ofstream out(passfile);
        out << "*:*:*:*:" << b->pg->password() << "\n";
    }
    ::chmod(passfile.c_str(), 0600);
    process::Command cmd;
    cmd.program = psql;
    cmd.args = {"-X", "-q",
                "-A", "-t",
                "-h", *b->pg->config().host,
                "-p", std::to_string(*b->pg->config().port),
                "-U", *b->pg->config().user,
                "-d", b->pg->config().database,
                "-c", "SELECT * FROM big LIMIT 500"};
    cmd.env = process::Environment::current().set("PGPASSFILE", passfile.string());
    for (auto _ : state) {
        auto out = process::output(cmd);
        if (!out || !out->status.success()) {
            state.SkipWithError(out ? "psql failed" : out.error().message().c_str());
            break;
        }
    }
}
BENCHMARK(BM_PsqlFirst500)->Unit(benchmark::kMillisecond);

// A folder holding big.parquet, served as a view.
struct DuckBench {
    fs::path folder;
    db::DuckRef db;

    static DuckBench& get() {
        static DuckBench bench;
        return bench;
    }

    DuckBench() {
        folder = fs::temp_directory_path() / fmt::format("trelvin-duck-bench-{}", ::getpid());
        fs::create_directories(folder);
        duckdb_database raw;
        duckdb_connection conn;
        duckdb_open(nullptr, &raw);
        duckdb_connect(raw, &conn);
        duckdb_result r;
        std::string sql = fmt::format(
            "COPY (SELECT range AS id, range * 2 AS v, 'name ' || range AS s FROM range({})) TO '{}' (FORMAT "
            "PARQUET)",
            scaled(10'000'000), (folder / "big.parquet").string());
        if (duckdb_query(conn, sql.c_str(), &r) == DuckDBError)
            throw std::runtime_error(duckdb_result_error(&r));
        duckdb_destroy_result(&r);
        duckdb_disconnect(&conn);
        duckdb_close(&raw);
        auto opened = runtime().block_on(db::open_duckdb_async(runtime(), folder.string(), false));
        if (!opened) throw std::runtime_error(opened.error().message());
        db = *opened;
    }
    ~DuckBench() {
        db.reset();
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

void BM_DuckParquetFirst500(benchmark::State& state) {
    auto& b = DuckBench::get();
    for (auto _ : state) {
        auto r = runtime().block_on(db::run_duck_statement(runtime(), b.db, "SELECT * FROM big", 500));
        if (!r || r->row_count != 500) {
            state.SkipWithError(r ? "wrong row count" : r.error().message().c_str());
            break;
        }
    }
}
BENCHMARK(BM_DuckParquetFirst500)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
