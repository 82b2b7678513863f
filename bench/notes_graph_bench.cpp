// notes_graph's work over 5,000 notes with 384-float vectors (in clusters,
// so near edges are found), beside numpy reading the same blobs with
// Python's sqlite3 module, computing all pairs' cosines and each note's
// three best (bench/notes_graph/near.py; goal: at most 2 times its time;
// the numbers of near pairs are compared first). Then note_links on a
// 20,000-note index (goal: under 100 ms), with its similar-notes statement
// timed apart. The databases are made once in $TMPDIR/trelvin-graph-bench
// and kept.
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

#include "async/runtime.hpp"
#include "error/try.hpp"
#include "notes/graph.hpp"
#include "notes/links.hpp"
#include "notes/notes_db.hpp"
#include "notes/sql_functions.hpp"
#include "process/output.hpp"
#include "sqlite/sqlite.hpp"
#include "testing/run_child.hpp"
#include "util/fs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;

// Times building the notes graph and looking up one note's links on databases generated here, with
// a Python peer for the graph. database() makes one file per row count, once, and open() connects
// to it for each benchmark that runs in this process. BM_Graph5000 leaves its median and its
// number of near edges in globals, so it has to run before BM_NumpyNear5000, which checks the
// number and then stores the ratio. The peer also reads the 5,000-note file that BM_Graph5000
// makes. The two benchmarks on 20,000 notes share a second file and need no other result.
const fs::path& folder() {
    static const fs::path dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        return fs::path(tmp && *tmp ? tmp : "/tmp") / "trelvin-graph-bench";
    }();
    return dir;
}

// `rows` notes in clusters of ten around random centres; every note's body
// names "Kiwi Fruit" and links the next note.
Result<fs::path> database(int rows) {
    const fs::path file = folder() / fmt::format("notes-{}.db", rows);
    // File and marker both carry the row count, so the 5,000 and 20,000 note databases are kept
    // side by side and finished separately.
    const fs::path done = folder() / fmt::format(".complete-{}", rows);
    if (fs::exists(done)) return file;
    fs::create_directories(folder());
    // Drops what an interrupted run may have left, so the schema goes into an empty file. A
    // missing file is no error.
    fs::remove(file);
    notes::register_notes_sql_functions();
    auto conn = TRY(sqlite::Connection::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
    TRY_VOID(conn.exec(std::string(notes::kNotesSchema)));
    auto tx = TRY(sqlite::Transaction::begin(conn));
    std::mt19937 rng(1);
    std::normal_distribution<float> normal;
    std::vector<float> centre(384), v(384);
    for (int i = 0; i < rows; ++i) {
        // Notes 0 to 9 share one centre, note 10 draws the next, and so on.
        if (i % 10 == 0)
            for (float& x : centre) x = normal(rng);
        // The noise has a variance of 0.36 against the centre's 1, so two notes of one cluster
        // have a cosine of about 1 / 1.36 = 0.74, while notes of different clusters come out near
        // 0.
        for (std::size_t k = 0; k < v.size(); ++k) v[k] = centre[k] + 0.6f * normal(rng);
        const std::string path = fmt::format("notes/{:06}.md", i);
        // Only note 0 has this title, and every body contains the words in lower case, so note 0
        // is the one the other notes mention.
        const std::string title = i == 0 ? "Kiwi Fruit" : path;
        // The last note links one past the end: with 5,000 rows, note 4999 names notes/005000.md,
        // which has no row.
        const std::string body = fmt::format("about kiwi fruit [[notes/{:06}.md]]", i + 1);
        auto insert = TRY(conn.prepare_cached(
            "INSERT INTO notes (path, title, body, hash, modified, embedding) VALUES (?, ?, ?, 'h', '', ?)"));
        TRY_VOID(insert.bind(1, std::string_view(path)));
        TRY_VOID(insert.bind(2, std::string_view(title)));
        TRY_VOID(insert.bind(3, std::string_view(body)));
        TRY_VOID(insert.bind_blob(4, notes::vector_bytes(v)));
        TRY_VOID(insert.run());
        // The text index and the links table are filled by hand in the same transaction, so all
        // three tables hold the same notes or none.
        auto fts = TRY(conn.prepare_cached("INSERT INTO notes_fts (path, title, body) VALUES (?, ?, ?)"));
        TRY_VOID(fts.bind(1, std::string_view(path)));
        TRY_VOID(fts.bind(2, std::string_view(title)));
        TRY_VOID(fts.bind(3, std::string_view(body)));
        TRY_VOID(fts.run());
        auto link = TRY(conn.prepare_cached("INSERT INTO links (src, dst) VALUES (?, ?)"));
        // The same path the body links to: note 41 gives notes/000042.md.
        const std::string next = fmt::format("notes/{:06}.md", i + 1);
        TRY_VOID(link.bind(1, std::string_view(path)));
        TRY_VOID(link.bind(2, std::string_view(next)));
        TRY_VOID(link.run());
    }
    TRY_VOID(tx.commit());
    // Written only after the commit, so a run that fails earlier leaves no marker and the next one
    // starts the file anew.
    TRY_VOID(util::write_atomic_with_mode(done, "done\n", 0644));
    return file;
}

// Registers the SQL functions again because database() skips that when the file is already
// complete. The connection moves into the returned NotesDb.
Result<notes::NotesDb> open(const fs::path& file) {
    notes::register_notes_sql_functions();
    auto conn = TRY(sqlite::Connection::open(file, SQLITE_OPEN_READWRITE));
    return notes::NotesDb{file, std::move(conn)};
}

// Median graph time in milliseconds, 0 until BM_Graph5000 has finished.
double g_graph_ms = 0;
// Near edges in the last graph built, which the peer's number must equal.
std::size_t g_near = 0;

// Takes a copy to sort and needs at least one value. Five rounds give index 2.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_Graph5000(benchmark::State& state) {
    auto file = database(5000);
    if (!file) return state.SkipWithError(file.error().message().c_str());
    auto db = open(*file);
    if (!db) return state.SkipWithError(db.error().message().c_str());
    async::Runtime runtime;
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto graph = notes::note_graph(*db, std::nullopt, 2, &runtime);
        // The clock stops before the error check and the count of edges, so neither is part of the
        // result.
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!graph) return state.SkipWithError(graph.error().message().c_str());
        g_near = std::count_if(graph->edges.begin(), graph->edges.end(),
                               [](const auto& e) { return e.kind == notes::EdgeKind::Near; });
    }
    g_graph_ms = median(times);
    state.counters["near_edges"] = double(g_near);
}

void BM_NumpyNear5000(benchmark::State& state) {
    for (auto _ : state) {
        process::Command cmd;
        cmd.program = "/usr/bin/python3";
        cmd.args = {testing::source_path("bench/notes_graph/near.py").string(),
                    (folder() / "notes-5000.db").string(), "5"};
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
        // The script's own median stands in for the round's time, so starting Python and loading
        // numpy stay out of it. 800 ms is passed as 0.8 seconds.
        state.SetIterationTime(numpy_ms / 1000);
        // Only the number of pairs is compared, not which pairs they are.
        if (answer["chosen"].get<std::size_t>() != g_near)
            return state.SkipWithError("the near pairs differ in number from ours");
        state.counters["numpy_compute_ms"] = answer["compute_ms"].get<double>();
        if (g_graph_ms > 0) state.counters["ours_to_numpy"] = g_graph_ms / numpy_ms;
    }
}

void BM_Links20000(benchmark::State& state) {
    auto file = database(20000);
    if (!file) return state.SkipWithError(file.error().message().c_str());
    auto db = open(*file);
    if (!db) return state.SkipWithError(db.error().message().c_str());
    for (auto _ : state) {
        // Note 0 is asked for because its title occurs in the other bodies, which gives the search
        // for mentions something to find.
        auto links = notes::note_links(*db, "notes/000000.md");
        // A round counts only with exactly 8 similar notes and at least one mention, so a quick
        // but empty answer cannot pass as a good time.
        if (!links || links->similar.size() != 8 || links->mentions.empty())
            return state.SkipWithError("the links came out wrong");
    }
}

void BM_Similar20000(benchmark::State& state) {
    auto file = database(20000);
    if (!file) return state.SkipWithError(file.error().message().c_str());
    auto db = open(*file);
    if (!db) return state.SkipWithError(db.error().message().c_str());
    for (auto _ : state) {
        // Prepared anew in each round, so the time covers compiling the statement as well as
        // running it. The note's path fills both parameters.
        auto stmt = db->conn.prepare(notes::kSimilarStatement);
        if (!stmt || !stmt->bind(1, std::string_view("notes/000000.md")) ||
            !stmt->bind(2, std::string_view("notes/000000.md")))
            return state.SkipWithError("prepare failed");
        int n = 0;
        while (stmt->step().value_or(false)) ++n;
        // Keeps the count in use, so the compiler cannot drop it as unneeded.
        benchmark::DoNotOptimize(n);
    }
}

}  // namespace

BENCHMARK(BM_Graph5000)->Unit(benchmark::kMillisecond)->Iterations(5);
// One round is enough, since the script reports a median itself. It stays below BM_Graph5000,
// whose file and globals it uses.
BENCHMARK(BM_NumpyNear5000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_Links20000)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Similar20000)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_MAIN();
