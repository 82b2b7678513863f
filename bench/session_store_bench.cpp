// sessions.db at the sizes a long history reaches: rebuilding the search
// index for 100k messages of 2 KB (goal under 10 s with flat memory),
// load_messages of 5,000 messages totalling 50 MB (goal under 1 s) and
// list_turns over 100k rows (goal under 300 ms).
//
// TRELVIN_SESSION_BENCH_SCALE multiplies every row count (default 1), e.g.
// 0.05 for a quick run.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "error/try.hpp"
#include "session/queries.hpp"
#include "session/search_index.hpp"
#include "session/store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin::session;

std::size_t scaled(std::size_t n) {
    const char* s = std::getenv("TRELVIN_SESSION_BENCH_SCALE");
    double scale = s ? std::atof(s) : 1.0;
    if (scale <= 0) scale = 1.0;
    return std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(n) * scale));
}

// Deterministic prose, so that the index holds a realistic vocabulary. No
// character here needs a JSON escape.
class Words {
public:
    std::string text(std::size_t bytes) {
        static const char* const kWords[] = {
            "the",      "build",     "fails",  "because",  "header",   "missing", "running",  "tests",
            "database", "migration", "column", "invoice",  "retry",    "timeout", "function", "returns",
            "error",    "café",      "naïve",  "résumé",   "refactor", "module",  "pointer",  "allocation",
            "branch",   "commit",    "review", "approval", "shell",    "command", "stream",   "token"};
        std::string out;
        while (out.size() < bytes) {
            seed_ = seed_ * 6364136223846793005ULL + 1442695040888963407ULL;
            out += kWords[(seed_ >> 33) % std::size(kWords)];
            out += (seed_ >> 40) % 11 == 0 ? ". " : " ";
        }
        return out;
    }
    std::uint64_t next() {
        seed_ = seed_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return seed_ >> 33;
    }

private:
    std::uint64_t seed_ = 42;
};

// A store in a folder of its own, removed at exit.
struct BenchStore {
    fs::path dir;
    SessionStore store;

    BenchStore() {
        dir = fs::temp_directory_path() / fmt::format("trelvin-session-bench-{}-{}", ::getpid(), counter()++);
        auto s = open_session_store(dir);
        if (!s) throw std::runtime_error(s.error().message());
        store = *s;
    }
    ~BenchStore() {
        store = {};
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    static int& counter() {
        static int n = 0;
        return n;
    }

    // Runs `fill(conn)` in one transaction.
    template <typename F>
    void fill(F&& f) {
        auto r = store.pool->with([&](trelvin::sqlite::Connection& conn) -> trelvin::Result<void> {
            auto tx = TRY(trelvin::sqlite::Transaction::begin(conn));
            f(conn);
            return tx.commit();
        });
        if (!r) throw std::runtime_error(r.error().message());
    }
};

void must(const trelvin::Result<void>& r) {
    if (!r) throw std::runtime_error(r.error().message());
}

long max_rss_kb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void BM_RebuildSearchIndex(benchmark::State& state) {
    const std::size_t count = scaled(100'000);
    BenchStore b;
    Words words;
    b.fill([&](trelvin::sqlite::Connection& conn) {
        must(conn.exec("INSERT INTO sessions (id, title) VALUES (1, 'bench')"));
        auto insert = conn.prepare("INSERT INTO messages (session_id, payload) VALUES (1, ?)");
        for (std::size_t i = 0; i < count; ++i) {
            std::string payload = fmt::format(R"({{"role":"{}","content":[{{"type":"text","text":"{}"}}]}})",
                                              i % 2 ? "assistant" : "user", words.text(1950));
            must(insert->bind(1, std::string_view(payload)));
            must(insert->run());
            insert->reset();
        }
    });
    long rss_before = max_rss_kb();
    std::size_t indexed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        must(b.store.pool->with(
            [](trelvin::sqlite::Connection& conn) { return conn.exec("DELETE FROM chat_fts"); }));
        state.ResumeTiming();
        auto r =
            b.store.pool->with([](trelvin::sqlite::Connection& conn) { return rebuild_search_index(conn); });
        if (!r)
            state.SkipWithError(r.error().message().c_str());
        else
            indexed = *r;
    }
    state.counters["messages"] = static_cast<double>(indexed);
    state.counters["peak_rss_growth_MB"] = static_cast<double>(max_rss_kb() - rss_before) / 1024.0;
}
BENCHMARK(BM_RebuildSearchIndex)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LoadMessages(benchmark::State& state) {
    const std::size_t count = scaled(5'000);
    BenchStore b;
    Words words;
    std::size_t bytes = 0;
    b.fill([&](trelvin::sqlite::Connection& conn) {
        must(conn.exec("INSERT INTO sessions (id, title) VALUES (1, 'bench'), (2, 'other')"));
        auto insert = conn.prepare("INSERT INTO messages (session_id, payload) VALUES (?, ?)");
        for (std::size_t i = 0; i < count; ++i) {
            // About 10 KB each: prose, a tool call and its long result.
            std::string payload =
                i % 2 == 0
                    ? fmt::format(
                          R"({{"role":"assistant","content":[{{"type":"text","text":"{}"}},)"
                          R"({{"type":"tool_use","id":"toolu_{}","name":"run_command",)"
                          R"("input":{{"command":"cargo test --all","cwd":"/src/app","timeout_ms":60000}}}}]}})",
                          words.text(10'000), i)
                    : fmt::format(
                          R"({{"role":"user","content":[{{"type":"tool_result","tool_use_id":"toolu_{}",)"
                          R"("content":"{}","is_error":false}}]}})",
                          i - 1, words.text(10'000));
            bytes += payload.size();
            must(insert->bind(1, std::int64_t{1}));
            must(insert->bind(2, std::string_view(payload)));
            must(insert->run());
            insert->reset();
            // Another conversation interleaved, as in a real file.
            must(insert->bind(1, std::int64_t{2}));
            must(insert->bind(2, std::string_view(R"({"role":"user","content":[]})")));
            must(insert->run());
            insert->reset();
        }
    });
    for (auto _ : state) {
        auto messages = load_messages(*b.store.pool, 1);
        if (!messages || messages->size() != count) state.SkipWithError("load_messages failed");
        benchmark::DoNotOptimize(messages);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_LoadMessages)->Unit(benchmark::kMillisecond);

void BM_ListTurns(benchmark::State& state) {
    const std::size_t count = scaled(100'000);
    BenchStore b;
    Words words;
    b.fill([&](trelvin::sqlite::Connection& conn) {
        for (int s = 1; s <= 200; ++s)
            must(conn.exec(
                fmt::format("INSERT INTO sessions (id, title) VALUES ({}, 'conversation {}')", s, s)));
        static const char* const kModels[] = {"claude-sonnet-4-5", "claude-opus-4", "gpt-5-mini", "kimi-k2",
                                              "local-model"};
        auto insert = conn.prepare(
            "INSERT INTO turns (session_id, agent, provider, model, started_ms, ms, input_tokens, "
            "output_tokens, "
            "cache_read_tokens, cache_write_tokens, cost, tools, ok, tab, project, branch) VALUES "
            "(?1, 'claude', 'claude', ?2, ?3, 4000, ?4, ?5, ?6, ?7, ?8, 3, 1, 's1', 'web', 'main')");
        for (std::size_t i = 0; i < count; ++i) {
            std::uint64_t r = words.next();
            must(insert->bind(1, i % 4 == 0 ? std::optional<std::int64_t>() : std::int64_t(r % 250)));
            must(insert->bind(2, std::string_view(kModels[r % std::size(kModels)])));
            must(insert->bind(3, std::int64_t(1'700'000'000'000 + i * 1000)));
            must(insert->bind(4, std::int64_t(r % 50'000)));
            must(insert->bind(5, std::int64_t(r % 5'000)));
            must(insert->bind(6, std::int64_t(r % 200'000)));
            must(insert->bind(7, std::int64_t(r % 20'000)));
            must(insert->bind(8, i % 2 ? std::optional<double>(0.01) : std::nullopt));
            must(insert->run());
            insert->reset();
        }
    });
    for (auto _ : state) {
        auto turns = list_turns(*b.store.pool, std::nullopt, std::nullopt);
        if (!turns || turns->size() != count) state.SkipWithError("list_turns failed");
        benchmark::DoNotOptimize(turns);
    }
    state.counters["rows"] = static_cast<double>(count);
}
BENCHMARK(BM_ListTurns)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
