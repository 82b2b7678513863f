// Undo images at their size cap: storing a 5,000-row, 4 MiB pre-image into
// sessions.db (goal under 100 ms), and generating and running the rollback
// SQL for 5,000 rows on a SQLite file.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/rollback_sql.hpp"
#include "db/undo_image.hpp"
#include "session/store.hpp"
#include "session/undo_store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;

constexpr std::size_t kRows = 5000;

// 5,000 rows of id, name, note; every tenth note SQL NULL and every tenth
// name the text NULL, about 4 MiB of value text in all.
db::Image big_image() {
    db::Image image;
    image.table = "items";
    image.pk_cols = {"id"};
    image.columns = {"id", "name", "note"};
    const std::string filler(820, 'x');
    for (std::size_t i = 0; i < kRows; ++i) {
        db::ImageRow row;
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
    const db::Image image = big_image();
    if (auto why = db::capture_viable(image)) {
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
                            static_cast<std::int64_t>(db::image_to_json(image).size()));
}
BENCHMARK(BM_StoreImage)->Unit(benchmark::kMillisecond);

void BM_RollbackSqlGenerate(benchmark::State& state) {
    const db::Image image = big_image();
    for (auto _ : state) {
        auto sql = db::rollback_sql(image, db::Driver::sqlite);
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
    const db::Image image = big_image();
    for (auto _ : state) {
        auto statements = db::rollback_sql(image, db::Driver::sqlite);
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

}  // namespace

BENCHMARK_MAIN();
