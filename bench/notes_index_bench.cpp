// The notes index over the 20,000-note vault: a search beside the same FTS5
// statement run by Debian's `sqlite3` on the same file (goal: at most 1.2
// times) and, as the command runs it, beside the statement on an open
// connection (goal: at most 1.0x), the second, unchanged refresh beside `rg -c ''` over the same
// notes (goal: at most 1.5 times), and the first refresh without embedding,
// with its time per note. Warm cache; HOME is moved below the bench folder.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "notes/notes_index.hpp"
#include "notes/search.hpp"
#include "notes/sync.hpp"
#include "process/output.hpp"
#include "support/notes_vault.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using bench::have;
using bench::run;

constexpr const char* kQuery = "little more";

// No model files and no hub: nothing is embedded, and nothing is fetched.
notes::SyncModel no_model() {
    static notes::EmbeddingModel* model =
        new notes::EmbeddingModel(notes::e5_small_source(), bench::folder() / "no-model");
    return {model, "http://127.0.0.1:9", {}, {}};
}

// The app's runtime: its walk pool reads the vault beside the refresh.
async::Runtime& app_runtime() {
    static async::Runtime* rt = new async::Runtime();
    return *rt;
}

void use_bench_home() {
    static const bool done = [] {
        const fs::path home = bench::folder() / "home";
        fs::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        return true;
    }();
    (void)done;
}

// The vault indexed, every row marked embedded so a refresh has nothing to embed.
notes::NotesDb& indexed() {
    static notes::NotesDb* db = [] {
        use_bench_home();
        auto opened = notes::open_notes_db(bench::vault());
        if (!opened) std::abort();
        (void)notes::sync_vault(*opened, no_model(), &app_runtime());
        if (!opened->conn.exec("UPDATE notes SET embedded = hash WHERE embedded IS NOT hash")) std::abort();
        return new notes::NotesDb(std::move(*opened));
    }();
    return *db;
}

void BM_NotesSearch(benchmark::State& state) {
    const fs::path vault = bench::vault();
    indexed();
    std::size_t hits = 0;
    for (auto _ : state) {
        // As the command does: the index opened for the call.
        auto db = notes::open_notes_db(vault);
        auto found = db ? notes::search_notes(*db, kQuery) : std::unexpected(db.error());
        hits = found ? found->size() : 0;
        benchmark::DoNotOptimize(hits);
    }
    if (hits != notes::kMaxSearchHits) state.SkipWithError("the search found too little");
}

// notes_search as the command runs it (on the blocking pool, through the
// index it keeps open, the answer written as JSON) beside the same FTS5
// statement prepared, bound and stepped on a connection already open, in
// batches taken in turn once their answers are found the same. Goal: at
// most 1.0x. Arg 0: a word in no note; 1: kQuery, 30 hits.
void BM_SearchCommandBesideOpenStatement(benchmark::State& state) {
    indexed();
    const std::string vault = bench::vault().string();
    const std::string query = state.range(0) == 0 ? "xyzzyquux" : kQuery;
    auto& rt = app_runtime();
    auto ours = [&] { return rt.block_on(app::notes::search_vault(rt, vault, query)); };
    auto open = notes::open_notes_db(bench::vault());
    if (!open) return state.SkipWithError(open.error().message().c_str());
    const std::string match = notes::match_expression(query);
    auto theirs = [&] {
        std::vector<std::pair<std::string, std::string>> rows;
        auto stmt = open->conn.prepare(notes::kSearchStatement);
        if (!stmt || !stmt->bind(1, std::string_view(match))) return rows;
        while (stmt->step().value_or(false))
            rows.emplace_back(std::string(stmt->column_text(0)), std::string(stmt->column_text(1)));
        return rows;
    };
    auto first = ours();
    if (!first) return state.SkipWithError(first.error().c_str());
    const auto rows = theirs();
    std::vector<std::pair<std::string, std::string>> answered;
    for (const auto& hit : *first) answered.emplace_back(hit["path"], hit["snippet"]);
    if (answered != rows || rows.size() != (state.range(0) == 0 ? 0u : notes::kMaxSearchHits))
        return state.SkipWithError("the answers differ");
    constexpr int kBatch = 50;
    using Clock = std::chrono::steady_clock;
    std::vector<double> ours_ms, theirs_ms, opened_ms;
    for (auto _ : state) {
        // The batch runs on the runtime, as the command's task does.
        auto batch = [&]() -> boost::asio::awaitable<void> {
            for (int i = 0; i < kBatch; ++i) {
                auto hits = co_await app::notes::search_vault(rt, vault, query);
                benchmark::DoNotOptimize(hits);
            }
        };
        auto start = Clock::now();
        rt.block_on(batch());
        const double a = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kBatch;
        start = Clock::now();
        for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(theirs());
        const double b = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kBatch;
        // As the command ran before it kept its index: opened for each call.
        start = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            auto db = notes::open_notes_db(bench::vault());
            if (db) benchmark::DoNotOptimize(notes::search_notes(*db, query));
        }
        const double c = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kBatch;
        state.SetIterationTime(a / 1000);
        ours_ms.push_back(a);
        theirs_ms.push_back(b);
        opened_ms.push_back(c);
    }
    std::ranges::sort(opened_ms);
    state.counters["opened_each_call_ms"] = opened_ms[opened_ms.size() / 2];
    std::ranges::sort(ours_ms);
    std::ranges::sort(theirs_ms);
    const double a = ours_ms[ours_ms.size() / 2], b = theirs_ms[theirs_ms.size() / 2];
    state.counters["ours_ms"] = a;
    state.counters["open_statement_ms"] = b;
    state.counters["x_open_statement"] = a / b;
}
BENCHMARK(BM_SearchCommandBesideOpenStatement)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(21)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_Sqlite3Search(benchmark::State& state) {
    if (!have("sqlite3")) return state.SkipWithError("sqlite3 is not installed");
    indexed();
    const std::string file = notes::notes_db_file(bench::vault()).string();
    std::string sql(notes::kSearchStatement);
    sql.replace(sql.find('?'), 1, "'" + notes::match_expression(kQuery) + "'");
    for (auto _ : state) benchmark::DoNotOptimize(run("sqlite3", {file, sql}));
}

void BM_UnchangedRefresh(benchmark::State& state) {
    auto& db = indexed();
    for (auto _ : state) {
        auto report = notes::sync_vault(db, no_model(), &app_runtime());
        if (!report || report->embedded != 0) return state.SkipWithError("the refresh was not a quiet one");
        benchmark::DoNotOptimize(report->notes);
    }
}

void BM_RgCount(benchmark::State& state) {
    if (!have("rg")) return state.SkipWithError("rg is not installed");
    const fs::path& v = bench::vault();
    for (auto _ : state) benchmark::DoNotOptimize(run("rg", {"-c", "", v.string()}));
}

void BM_FirstRefresh(benchmark::State& state) {
    use_bench_home();
    const fs::path& v = bench::vault();
    std::uint64_t notes_seen = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A vault of its own name, so the kept index of the others stays.
        const fs::path first = bench::folder() / "first" / "vault";
        if (!fs::exists(first)) {
            fs::create_directories(first.parent_path());
            fs::create_directory_symlink(v, first);
        }
        fs::remove(notes::notes_db_file(first));
        auto db = notes::open_notes_db(first);
        state.ResumeTiming();
        // The embedding step fails without a model; the notes are stored first.
        (void)notes::sync_vault(*db, no_model(), &app_runtime());
        state.PauseTiming();
        auto stmt = db->conn.prepare("SELECT count(*) FROM notes");
        notes_seen =
            stmt && stmt->step().value_or(false) ? static_cast<std::uint64_t>(stmt->column_int64(0)) : 0;
        state.ResumeTiming();
    }
    if (notes_seen != 20000) return state.SkipWithError("the first refresh did not store every note");
    state.counters["per_note"] =
        benchmark::Counter(static_cast<double>(notes_seen),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_NotesSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite3Search)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnchangedRefresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RgCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstRefresh)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
