// SELECT path FROM notes ORDER BY cosine(embedding, ?) DESC LIMIT 8 over
// 100,000 stored vectors of 384 floats, beside numpy reading the same blobs
// with Python's sqlite3 module and computing the same cosines
// (bench/notes_cosine/rank.py; goal: at most 1.5 times its time; the 8 paths
// are compared first). The database is made once in
// $TMPDIR/trelvin-cosine-bench and kept.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "notes/notes_db.hpp"
#include "notes/sql_functions.hpp"
#include "process/output.hpp"
#include "sqlite/sqlite.hpp"
#include "testing/run_child.hpp"
#include "error/try.hpp"
#include "util/fs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;

// Times a top-8 cosine query in SQLite and sets it against a Python peer that reads the same
// database file. The database is filled once and kept between runs, and the query vector reaches
// the peer as query.bin beside it. BM_CosineTop8 has to run first, because it leaves its median
// and its paths in two globals. BM_NumpyTop8 compares the paths with its own answer and only then
// stores the ratio of the times.
constexpr int kRows = 100000;
constexpr char kRank[] = "SELECT path FROM notes ORDER BY cosine(embedding, ?) DESC LIMIT 8";

// An unset or empty TMPDIR gives /tmp. The path is worked out once, so a later change of the
// variable has no effect.
const fs::path& folder() {
    static const fs::path dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        return fs::path(tmp && *tmp ? tmp : "/tmp") / "trelvin-cosine-bench";
    }();
    return dir;
}

// Each call moves the caller's generator on, so rows differ from one another while a fixed seed
// repeats the same series of vectors.
std::string random_vector(std::mt19937& rng) {
    std::normal_distribution<float> normal;
    std::vector<float> v(384);
    for (float& x : v) x = normal(rng);
    return notes::vector_bytes(v);
}

// Has a generator of its own, apart from the one for the rows. The vector is thus the same in a
// run that finds the database ready, and still matches the query.bin written earlier.
const std::string& query() {
    static const std::string q = [] {
        std::mt19937 rng(7);
        return random_vector(rng);
    }();
    return q;
}

// The notes table as the index has it, filled once.
Result<fs::path> database() {
    const fs::path file = folder() / "notes.db";
    // The marker is written last, so finding it means the rows were committed and query.bin
    // exists. Without it the folder is wiped and made again. A change to kRows or the schema is
    // not noticed here: the folder must be deleted by hand.
    if (fs::exists(folder() / ".complete")) return file;
    fs::remove_all(folder());
    fs::create_directories(folder());
    notes::register_notes_sql_functions();
    auto conn = TRY(sqlite::Connection::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
    TRY_VOID(conn.exec(std::string(notes::kNotesSchema)));
    // One transaction for all rows; otherwise SQLite would commit after each of the 100,000
    // inserts.
    auto tx = TRY(sqlite::Transaction::begin(conn));
    std::mt19937 rng(1);
    for (int i = 0; i < kRows; ++i) {
        auto insert =
            TRY(conn.prepare_cached("INSERT INTO notes (path, title, body, hash, modified, embedding) VALUES "
                                    "(?, ?, '', 'h', '', ?)"));
        const std::string path = fmt::format("notes/{:06}.md", i);
        TRY_VOID(insert.bind(1, std::string_view(path)));
        TRY_VOID(insert.bind(2, std::string_view(path)));
        TRY_VOID(insert.bind_blob(3, random_vector(rng)));
        TRY_VOID(insert.run());
    }
    TRY_VOID(tx.commit());
    TRY_VOID(util::write_atomic_with_mode(folder() / "query.bin", query(), 0644));
    TRY_VOID(util::write_atomic_with_mode(folder() / ".complete", "done\n", 0644));
    return file;
}

// Returns the paths best first, as the statement orders them. The bound bytes belong to a static
// string, so they outlive the statement.
Result<std::vector<std::string>> rank(sqlite::Connection& conn) {
    auto stmt = TRY(conn.prepare_cached(kRank));
    TRY_VOID(stmt.bind_blob(1, query()));
    std::vector<std::string> out;
    while (TRY(stmt.step())) out.emplace_back(stmt.column_text(0));
    return out;
}

double g_ours_ms = 0;
std::vector<std::string> g_ours;

void BM_CosineTop8(benchmark::State& state) {
    auto file = database();
    if (!file) return state.SkipWithError(file.error().message().c_str());
    // database() returns early when the folder is complete, before its own registration, and
    // cosine is not a function SQLite brings along.
    notes::register_notes_sql_functions();
    auto conn = sqlite::Connection::open(*file, SQLITE_OPEN_READWRITE);
    if (!conn) return state.SkipWithError(conn.error().message().c_str());
    (void)rank(*conn);  // warm-up: the file in the page cache, as for the peer
    std::vector<double> times;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto best = rank(*conn);
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!best) return state.SkipWithError(best.error().message().c_str());
        g_ours = std::move(*best);
    }
    std::sort(times.begin(), times.end());
    // With 9 rounds this is index 4, the middle one.
    g_ours_ms = times[times.size() / 2];
}

void BM_NumpyTop8(benchmark::State& state) {
    for (auto _ : state) {
        process::Command cmd;
        cmd.program = "/usr/bin/python3";
        cmd.args = {testing::source_path("bench/notes_cosine/rank.py").string(),
                    (folder() / "notes.db").string(), (folder() / "query.bin").string(), "9"};
        cmd.env = process::Environment::current();
        process::RunOptions options;
        options.max_output_bytes = std::size_t{1} << 20;
        auto done = process::output(std::move(cmd), options);
        if (!done || !done->status.success())
            return state.SkipWithError(
                fmt::format("the numpy peer failed: {}", done ? done->err.bytes : done.error().message())
                    .c_str());
        auto answer = nlohmann::json::parse(done->out.bytes);
        const double numpy_ms = answer["median_ms"].get<double>();
        // The peer's own median is reported, so starting Python is not counted. The library wants
        // seconds: 250 ms is passed as 0.25.
        state.SetIterationTime(numpy_ms / 1000);
        // The order counts as well as the names. If BM_CosineTop8 has not filled g_ours, the empty
        // list fails here too.
        if (answer["best"].get<std::vector<std::string>>() != g_ours)
            return state.SkipWithError("the 8 best paths differ from ours");
        state.counters["numpy_compute_ms"] = answer["compute_ms"].get<double>();
        if (g_ours_ms > 0) state.counters["ours_to_numpy"] = g_ours_ms / numpy_ms;
    }
}

}  // namespace

BENCHMARK(BM_CosineTop8)->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(BM_NumpyTop8)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK_MAIN();
