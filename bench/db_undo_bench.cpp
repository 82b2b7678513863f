// Undo images at their size cap: storing a 5,000-row, 4 MiB pre-image into
// sessions.db (goal under 100 ms), generating and running the rollback SQL
// for 5,000 rows on a SQLite file, and undoing the same image on loopback
// PostgreSQL (goal under 5 s).
//
// PostgreSQL comes from TRELVIN_TEST_PG_HOST/PORT/USER/PASSWORD (as
// scripts/test sets them); without them its benchmark skips.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "async/runtime.hpp"
#include "db/client.hpp"
#include "db/open_database.hpp"
#include "db/runner.hpp"
#include "secrets/backend.hpp"
#include "session/store.hpp"
#include "session/undo_store.hpp"
#include "sql/rollback_sql.hpp"
#include "sql/undo_image.hpp"
#include "support/pg_scratch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;

constexpr std::size_t kRows = 5000;

// 5,000 rows of id, name, note; every tenth note SQL NULL and every tenth
// name the text NULL, about 4 MiB of value text in all.
sql::Image big_image() {
    sql::Image image;
    image.table = "items";
    image.pk_cols = {"id"};
    image.columns = {"id", "name", "note"};
    const std::string filler(820, 'x');
    for (std::size_t i = 0; i < kRows; ++i) {
        sql::ImageRow row;
        row.emplace_back(std::to_string(i + 1));
        row.emplace_back(i % 10 == 3 ? std::string("NULL") : fmt::format("name {}", i));
        if (i % 10 == 7)
            row.emplace_back(std::nullopt);
        else
            row.emplace_back(fmt::format("{} {}", i, filler));
        image.rows.push_back(std::move(row));
    }
    return image;
}

class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "trelvin-undo-bench.XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

void BM_StoreImage(benchmark::State& state) {
    TempDir dir;
    auto store = session::open_session_store(dir.path / "config");
    if (!store) {
        state.SkipWithError(store.error().message().c_str());
        return;
    }
    const sql::Image image = big_image();
    if (auto why = sql::capture_viable(image)) {
        state.SkipWithError(why->c_str());
        return;
    }
    std::int64_t now = 1'700'000'000'000;
    for (auto _ : state) {
        auto id = session::store_undo_image(*store->pool, "main", "UPDATE items SET note = ''", image, ++now);
        if (!id) {
            state.SkipWithError(id.error().message().c_str());
            return;
        }
        benchmark::DoNotOptimize(*id);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(sql::image_to_json(image).size()));
}
BENCHMARK(BM_StoreImage)->Unit(benchmark::kMillisecond);

void BM_RollbackSqlGenerate(benchmark::State& state) {
    const sql::Image image = big_image();
    for (auto _ : state) {
        auto sql = sql::rollback_sql(image, sql::Driver::sqlite);
        benchmark::DoNotOptimize(sql);
    }
}
BENCHMARK(BM_RollbackSqlGenerate)->Unit(benchmark::kMillisecond);

// The statements run one by one, as the undo of a write runs them.
void BM_RollbackSqliteRun(benchmark::State& state) {
    TempDir dir;
    sqlite3* db = nullptr;
    if (sqlite3_open((dir.path / "app.sqlite").c_str(), &db) != SQLITE_OK) {
        state.SkipWithError("cannot open the SQLite file");
        return;
    }
    sqlite3_exec(db,
                 "PRAGMA journal_mode = WAL;"
                 "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, note TEXT);"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
                 "INSERT INTO items SELECT i, 'changed', 'changed' FROM n;",
                 nullptr, nullptr, nullptr);
    const sql::Image image = big_image();
    for (auto _ : state) {
        auto statements = sql::rollback_sql(image, sql::Driver::sqlite);
        if (!statements) {
            state.SkipWithError(statements.error().c_str());
            break;
        }
        for (const auto& sql : *statements) {
            if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
                state.SkipWithError(sqlite3_errmsg(db));
                break;
            }
        }
    }
    sqlite3_close(db);
}
BENCHMARK(BM_RollbackSqliteRun)->Unit(benchmark::kMillisecond);

using bench::runtime;

// A scratch database holding the 5,000 rows of items.
struct PgUndo {
    std::unique_ptr<bench::PgScratch> pg;

    static PgUndo* get() {
        static std::unique_ptr<PgUndo> bench = make();
        return bench.get();
    }

    static std::unique_ptr<PgUndo> make() {
        auto pg = bench::PgScratch::make(
            fmt::format("trelvin_undo_bench_{}", ::getpid()),
            {"CREATE TABLE items (id int PRIMARY KEY, name text, note text)",
             "INSERT INTO items SELECT g, 'changed', 'changed' FROM generate_series(1, 5000) g"});
        if (!pg) return nullptr;
        auto b = std::make_unique<PgUndo>();
        b->pg = std::move(pg);
        return b;
    }

    std::string first_value(const std::string& sql) {
        auto r = runtime().block_on(pg->db()->query(sql, 1));
        if (!r || r->rows.empty() || r->rows[0].empty()) return "";
        return r->rows[0][0];
    }
};

// The undo of a write as the SQL workspace runs it: the restoring
// statements one by one, values bound, each committed when it matched one
// row.
boost::asio::awaitable<std::optional<std::string>> undo(const db::GuardedDatabase& guarded,
                                                        const sql::Image& image) {
    auto statements = sql::rollback_bound(image, guarded.database->driver());
    if (!statements) co_return statements.error();
    for (auto& statement : *statements) {
        auto r =
            co_await guarded.database->update_one_row(std::move(statement.sql), std::move(statement.values));
        if (!r) co_return r.error().message();
        if (*r != 1) co_return "a restoring statement matched " + std::to_string(*r) + " rows";
    }
    co_return std::nullopt;
}

void BM_RollbackPostgresRun(benchmark::State& state) {
    auto* b = PgUndo::get();
    if (!b) {
        state.SkipWithError(bench::kPgMissing);
        return;
    }
    const sql::Image image = big_image();
    const db::GuardedDatabase guarded{sql::Policy{}, "bench", b->pg->db()};
    for (auto _ : state) {
        state.PauseTiming();
        b->pg->admin("UPDATE items SET name = 'changed', note = 'changed'");
        state.ResumeTiming();
        if (auto failed = runtime().block_on(undo(guarded, image))) {
            state.SkipWithError(failed->c_str());
            return;
        }
    }
    // Every row as captured: 500 SQL NULL notes, 500 names of the text NULL.
    if (b->first_value("SELECT count(*) FROM items WHERE name = 'changed' OR note = 'changed'") != "0" ||
        b->first_value("SELECT count(*) FROM items WHERE note IS NULL") != "500" ||
        b->first_value("SELECT count(*) FROM items WHERE name = 'NULL'") != "500")
        state.SkipWithError("the rows were not restored as captured");
}
BENCHMARK(BM_RollbackPostgresRun)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
