// saving_counts over one million savings rows in a real sessions.db, beside
// the sqlite3 command line running the same count on the same file; the
// goal is at most 1.2x (counter vs_sqlite3, the ratio of the sums over the
// iterations). The answers are compared before any time counts.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "async/runtime.hpp"
#include "error/try.hpp"
#include "process/output.hpp"
#include "session/store.hpp"
#include "sessions/manager.hpp"
#include "sessions/neighbours.hpp"
#include "sharing/savings.hpp"
#include "sqlite/sqlite.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 1'000'000;
// SQLite's two-argument MAX gives NULL when a size is NULL, and SUM skips NULLs, so rows without
// sizes are counted but cut nothing; COALESCE turns a kind with no sized row into 0 instead of
// NULL. ORDER BY fixes the line order, which the text comparison depends on.
constexpr const char* kCount =
    "SELECT kind, COUNT(*), COALESCE(SUM(MAX(before - after, 0)), 0) FROM savings WHERE at_ms >= 0 "
    "GROUP BY kind ORDER BY kind";

fs::path scratch_root() {
    // An empty TMPDIR counts as unset. The process id keeps two runs at the same time in separate
    // directories.
    const char* tmp = std::getenv("TMPDIR");
    return fs::path(tmp && *tmp ? tmp : "/tmp") / fmt::format("trelvin-savings-bench-{}", ::getpid());
}

// kRows rows over the five kinds, a third without sizes.
void fill(session::Pool& pool) {
    auto filled = pool.with([&](sqlite::Connection& c) -> Result<void> {
        // One transaction covers the million inserts; without it SQLite would commit each row on
        // its own, and filling would take far longer.
        auto tx = TRY(sqlite::Transaction::begin(c));
        auto insert = TRY(
            c.prepare("INSERT INTO savings (at_ms, session_id, kind, before, after) VALUES (?, ?, ?, ?, ?)"));
        const char* kinds[] = {"check", "child_report", "fetch_url", "merged_message", "run_query"};
        for (int i = 0; i < kRows; ++i) {
            // SQLite refuses new bindings on a statement that has been stepped and not reset, so
            // the reset comes before the binds.
            insert.reset();
            TRY_VOID(insert.bind(1, std::int64_t{1'700'000'000'000} + i));
            TRY_VOID(insert.bind(2, std::optional<std::int64_t>(i % 50)));
            TRY_VOID(insert.bind(3, std::string_view(kinds[i % 5])));
            // 3 and 5 share no factor, so each kind gets both sized and unsized rows.
            const bool sized = i % 3 != 0;
            // Some rows grow instead of shrinking, which exercises the clamp at 0: i = 1 gives
            // 1001 before and 1199 after, a cut of 0, while i = 398 gives 1398 and 802, a cut of
            // 596.
            TRY_VOID(insert.bind(4, sized ? std::optional<std::int64_t>(1000 + i % 700) : std::nullopt));
            TRY_VOID(insert.bind(5, sized ? std::optional<std::int64_t>(1200 - i % 400) : std::nullopt));
            TRY_VOID(insert.run());
        }
        return tx.commit();
    });
    if (!filled) throw std::runtime_error(filled.error().message());
}

struct Store {
    Store() {
        dir = scratch_root();
        auto opened = session::open_session_store(dir);
        if (!opened) throw std::runtime_error(opened.error().message());
        fill(*opened->pool);
        manager = std::make_unique<app::sessions::SessionsManager>(
            rt, *opened, std::make_shared<app::sessions::NullTabNeighbours>());
        file = dir / "sessions.db";
    }
    ~Store() {
        // The manager goes before the directory that holds its database is deleted. The error_code
        // overload keeps a failed removal from throwing out of the destructor.
        manager.reset();
        std::error_code ec;
        fs::remove_all(scratch_root(), ec);
    }
    async::Runtime rt;
    fs::path dir, file;
    std::unique_ptr<app::sessions::SessionsManager> manager;
};

// The sqlite3 lines as "kind|count|cut", for comparing answers.
std::string as_lines(const json::ordered_json& counts) {
    std::string out;
    // Matches the default list output of sqlite3, with bars between columns and a newline after
    // each row, so the comparison can be on plain text.
    for (const auto& c : counts)
        out += fmt::format("{}|{}|{}\n", c["kind"].get<std::string>(), c["count"].get<std::int64_t>(),
                           c["cut"].get<std::int64_t>());
    return out;
}

void BM_SavingCountsMillionRows(benchmark::State& state) {
    // Static, so the rows are written once, before the timed loop, and a repeated call reuses
    // them.
    static Store store;
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        // The 0 is the same lower bound as at_ms >= 0 in kCount; the two have to change together.
        auto counts = store.rt.block_on(app::sharing::saving_counts(*store.manager, 0));
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(took);
        ours += took;

        process::Command cmd{.program = "sqlite3",
                             .args = {store.file.string(), kCount},
                             .env = process::Environment::current()};
        // This span covers the whole sqlite3 process: its start, opening the file, the count and
        // reading its output.
        const auto plain = Clock::now();
        auto out = process::output(std::move(cmd));
        theirs += std::chrono::duration<double>(Clock::now() - plain).count();
        if (!out || !out->status.success()) {
            state.SkipWithError("sqlite3 failed");
            return;
        }
        if (!counts || as_lines(*counts) != out->out.bytes) {
            state.SkipWithError("the answers differ");
            return;
        }
    }
    state.counters["vs_sqlite3"] = theirs > 0 ? ours / theirs : 0;
}

}  // namespace

BENCHMARK(BM_SavingCountsMillionRows)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

BENCHMARK_MAIN();
