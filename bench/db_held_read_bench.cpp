// What asking whether a read may act costs a read: reads through the
// statement runner on a pooled PostgreSQL connection, calling no function,
// a built-in on the pure list (lower), another built-in (md5), or reading a
// view; each timed in the same run beside the read that calls none (x_none;
// goal: at most 1.2 for built-ins, the server's own work for the function
// included) and beside itself sent straight to the database (x_direct: the
// asking alone). The catalog's answer is kept per database, so it is read
// once every few seconds, not once a read.
//
// SELECT 1 through the runner against the same statement through the
// client library alone on a connection of its own (libpq, MariaDB
// Connector/C), batches of each in turn, on PostgreSQL and MariaDB
// (x_library, the ratio of the medians; goal at most 1.25), and against
// the library sending the runner's own steps (x_floor: what the runner,
// the pool and the drivers add to them). Reads follow each other at once,
// so a connection is lent without the test's round trip.
//
// The catalog's question on a database of 2,000 views: asked again while
// the catalog is unchanged (after every write the app runs, it is), when it
// answers with its stamp alone; and read whole (catalog_ms).
//
// PostgreSQL comes from TRELVIN_TEST_PG_HOST/PORT/USER/PASSWORD (as
// scripts/test sets them); without them the benchmarks skip.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <libpq-fe.h>
#include <mysql.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/function_catalog.hpp"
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

double median(std::vector<double> xs) {
    std::nth_element(xs.begin(), xs.begin() + static_cast<std::ptrdiff_t>(xs.size() / 2), xs.end());
    return xs[xs.size() / 2];
}

// Batches of `ours`, `theirs` and `floor` in turn, each a round of kBatch
// calls; the iteration time is ours, x_library its ratio to theirs (the
// library sending the statement alone) and x_floor to floor (the library
// sending the same steps as ours: the read-only transaction around it and
// the session made ready for the next borrower), ratios of the medians.
constexpr int kSelectBatch = 50;

void beside_library(benchmark::State& state, const std::function<bool()>& ours,
                    const std::function<bool()>& theirs, const std::function<bool()>& floor) {
    constexpr int kBatch = kSelectBatch;
    std::vector<double> ours_ms, theirs_ms, floor_ms;
    auto batch = [&](const std::function<bool()>& one, std::vector<double>& into) {
        const auto start = std::chrono::steady_clock::now();
        bool ok = true;
        for (int i = 0; i < kBatch && ok; ++i) ok = one();
        into.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
            kBatch);
        return ok;
    };
    int turn = 0;
    for (auto _ : state) {
        bool ok = true;
        for (int k = 0; k < 3 && ok; ++k) {
            switch ((turn + k) % 3) {
                case 0:
                    ok = batch(ours, ours_ms);
                    break;
                case 1:
                    ok = batch(theirs, theirs_ms);
                    break;
                default:
                    ok = batch(floor, floor_ms);
                    break;
            }
        }
        ++turn;
        if (!ok) {
            state.SkipWithError("a read failed");
            return;
        }
        state.SetIterationTime(ours_ms.back() / 1000.0);
    }
    if (ours_ms.empty() || theirs_ms.empty() || floor_ms.empty()) return;
    state.counters["ours_ms"] = median(ours_ms);
    state.counters["library_ms"] = median(theirs_ms);
    state.counters["floor_ms"] = median(floor_ms);
    state.counters["x_library"] = median(ours_ms) / median(theirs_ms);
    state.counters["x_floor"] = median(ours_ms) / median(floor_ms);
}

// SELECT 1 through the runner, in a task of the runtime as the app's
// commands run it, the task entered once per batch; `*left` counts down
// the batch, and each call runs the whole rest of it at once.
boost::asio::awaitable<bool> select_batch(const db::GuardedDatabase& g) {
    db::DenyAllGate deny;
    for (int i = 0; i < kSelectBatch; ++i) {
        std::string sql = "SELECT 1";
        db::RunOptions options;
        auto r = co_await db::run_statement(g, std::move(sql), deny, std::move(options));
        const bool one = r && r->rows.size() == 1 && r->rows[0].size() == 1 && r->rows[0][0] == "1";
        if (!one) co_return false;
    }
    co_return true;
}

bool runner_select_one(const db::GuardedDatabase& g, int* left) {
    if (*left > 0) {
        --*left;
        return true;
    }
    *left = kSelectBatch - 1;
    return bench::runtime().block_on(select_batch(g));
}

void BM_PostgresSelectOneOverLibpq(benchmark::State& state) {
    auto* pg = scratch();
    if (!pg) {
        state.SkipWithError(bench::kPgMissing);
        return;
    }
    const auto& c = pg->config();
    const std::string port = std::to_string(c.port.value_or(5432));
    const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
    const char* values[] = {c.host->c_str(),        port.c_str(),       c.user->c_str(),
                            pg->password().c_str(), c.database.c_str(), nullptr};
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdbParams(keys, values, 0), PQfinish);
    if (!conn || PQstatus(conn.get()) != CONNECTION_OK) {
        state.SkipWithError("libpq could not connect");
        return;
    }
    db::GuardedDatabase g{sql::Policy{}, "bench", pg->db()};
    beside_library(
        state, [&, left = 0]() mutable { return runner_select_one(g, &left); },
        [&] {
            PGresult* r = PQexec(conn.get(), "SELECT 1");
            const bool ok = r && PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
            PQclear(r);
            return ok;
        },
        [&, prepared = false]() mutable {
            // The runner's read in one pipeline: begin, bound, cursor,
            // fetch, roll-back, locks released; its own four steps
            // prepared once on the session and run by name.
            static const char* names[] = {"floor_begin", "floor_limit", "floor_rollback", "floor_unlock"};
            static const char* own[] = {"BEGIN READ ONLY", "SET LOCAL statement_timeout = 60000", "ROLLBACK",
                                        "SELECT pg_advisory_unlock_all()"};
            PGconn* c = conn.get();
            for (std::size_t k = 0; !prepared && k < std::size(names); ++k) {
                PGresult* r = PQprepare(c, names[k], own[k], 0, nullptr);
                const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
                PQclear(r);
                if (!ok) return false;
            }
            prepared = true;
            if (!PQenterPipelineMode(c)) return false;
            auto by_name = [&](const char* name) {
                return PQsendQueryPrepared(c, name, 0, nullptr, nullptr, nullptr, 0) == 1;
            };
            auto by_text = [&](const char* text) {
                return PQsendQueryParams(c, text, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
            };
            bool ok = by_name(names[0]) && by_name(names[1]) &&
                      by_text("DECLARE trelvin_read NO SCROLL CURSOR FOR SELECT 1") &&
                      by_text("FETCH FORWARD 501 FROM trelvin_read") && by_name(names[2]) &&
                      by_name(names[3]) && PQpipelineSync(c);
            constexpr std::size_t kSteps = 6;
            int rows = 0;
            for (std::size_t done = 0; ok && done < kSteps;) {
                PGresult* r = PQgetResult(c);
                if (!r) {
                    ++done;
                    continue;
                }
                const auto status = PQresultStatus(r);
                ok = status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK;
                if (status == PGRES_TUPLES_OK) rows += PQntuples(r);
                PQclear(r);
            }
            PGresult* sync = PQgetResult(c);
            ok = ok && sync && PQresultStatus(sync) == PGRES_PIPELINE_SYNC;
            PQclear(sync);
            return PQexitPipelineMode(c) && ok && rows == 2;
        });
}

bench::PgScratch* mariadb_scratch() {
    static std::unique_ptr<bench::PgScratch> my =
        bench::PgScratch::make(fmt::format("trelvin_bench_held_{}", ::getpid()), {}, sql::Driver::mysql);
    return my.get();
}

// One statement; `rows` rows expected from a query, none from a command.
bool mysql_one(MYSQL* m, const std::string& sql, std::uint64_t rows) {
    if (mysql_real_query(m, sql.data(), sql.size()) != 0) return false;
    MYSQL_RES* r = mysql_store_result(m);
    const bool ok = r ? mysql_num_rows(r) == rows : rows == 0 && mysql_field_count(m) == 0;
    if (r) mysql_free_result(r);
    return ok;
}

void BM_MariaDbSelectOneOverConnector(benchmark::State& state) {
    auto* my = mariadb_scratch();
    if (!my) {
        state.SkipWithError("MariaDB is not running here (scripts/test sets TRELVIN_TEST_MYSQL_*)");
        return;
    }
    const auto& c = my->config();
    std::unique_ptr<MYSQL, decltype(&mysql_close)> conn(mysql_init(nullptr), mysql_close);
    if (!conn || !mysql_real_connect(conn.get(), c.host->c_str(), c.user->c_str(), my->password().c_str(),
                                     c.database.c_str(), c.port.value_or(3306), nullptr, 0)) {
        state.SkipWithError("the connector could not connect");
        return;
    }
    db::GuardedDatabase g{sql::Policy{}, "bench", my->db()};
    beside_library(
        state, [&, left = 0]() mutable { return runner_select_one(g, &left); },
        [&] { return mysql_one(conn.get(), "SELECT 1", 1); },
        [&] {
            // The runner's read step by step: the read-only transaction,
            // the query with its bounds, and the session reset for the next
            // borrower, which rolls the transaction back. (A connection
            // back from use a moment ago is lent without a test.)
            MYSQL* m = conn.get();
            return mysql_one(m, "START TRANSACTION READ ONLY", 0) &&
                   mysql_one(m,
                             "SET STATEMENT max_statement_time = 60.000, sql_select_limit = 501 FOR "
                             "SELECT 1",
                             1) &&
                   mysql_reset_connection(m) == 0;
        });
}

bench::PgScratch* many_views() {
    static std::unique_ptr<bench::PgScratch> pg = [] {
        std::vector<std::string> setup = {
            "CREATE TABLE small AS SELECT g AS id, md5(g::text) AS name FROM generate_series(1, 100) g",
            "CREATE FUNCTION twice(int) RETURNS int LANGUAGE sql AS 'SELECT $1 * 2'",
            "DO $$ BEGIN FOR i IN 1..2000 LOOP EXECUTE format('CREATE VIEW v_%s AS SELECT id, twice(id) AS "
            "t, "
            "upper(name) AS n FROM small WHERE id > %s', i, i % 100); END LOOP; END $$"};
        return bench::PgScratch::make(fmt::format("trelvin_bench_views_{}", ::getpid()), setup);
    }();
    return pg.get();
}

// A read after the app ran a write, which makes the catalog be asked again:
// unchanged, it answers with its stamp alone. x_direct: over the read alone.
void BM_CatalogUnchanged2000Views(benchmark::State& state) {
    auto* pg = many_views();
    if (!pg) {
        state.SkipWithError(bench::kPgMissing);
        return;
    }
    db::GuardedDatabase g{sql::Policy{}, "bench", pg->db()};
    const std::string sql = "SELECT id, name FROM small";
    double spent = 0, spent_direct = 0, ms = 0, ms_direct = 0;
    if (!timed_read(g, sql, true, ms)) {
        state.SkipWithError("the read failed");
        return;
    }
    for (auto _ : state) {
        pg->db()->function_catalog().changed();
        if (!timed_read(g, sql, true, ms) || !timed_read(g, sql, false, ms_direct)) {
            state.SkipWithError("the read failed");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
        spent += ms;
        spent_direct += ms_direct;
    }
    if (spent_direct > 0) state.counters["x_direct"] = spent / spent_direct;
}

// The whole catalog read, as after a change.
void BM_CatalogWhole2000Views(benchmark::State& state) {
    auto* pg = many_views();
    if (!pg) {
        state.SkipWithError(bench::kPgMissing);
        return;
    }
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto r = bench::runtime().block_on(db::read_catalog(*pg->db()));
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        if (!r || r->own_relations.size() < 2000) {
            state.SkipWithError(r ? "the views were not all seen" : r.error().message().c_str());
            return;
        }
        state.SetIterationTime(spent.count());
    }
}

BENCHMARK(BM_PostgresSelectOneOverLibpq)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MariaDbSelectOneOverConnector)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatalogUnchanged2000Views)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatalogWhole2000Views)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
