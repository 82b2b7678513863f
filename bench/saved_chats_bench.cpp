// saved_chats over a history of 100,000 stored messages in 1,000
// conversations: a ranked search of two words, of one letter, of a prefix
// and of a word nowhere, and the substring scan without a query. Goal: each
// under 150 ms, and each search at most 1.2x (x_statement) the one
// full-text statement on a connection of its own, timed beside it in the
// same run, with the same hits and snippets.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <utility>
#include <vector>

#include "async/runtime.hpp"
#include "error/try.hpp"
#include "provider/message.hpp"
#include "session/search_hits.hpp"
#include "session/search_index.hpp"
#include "session/store.hpp"
#include "sessions/manager.hpp"
#include "sessions/neighbours.hpp"
#include "sqlite/sqlite.hpp"
#include "tabs/saved_chats.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;

constexpr int kConversations = 1000;
constexpr int kMessagesEach = 100;

struct History {
    History() {
        dir = fs::temp_directory_path() / fmt::format("trelvin-saved-chats-bench-{}", ::getpid());
        auto opened = session::open_session_store(dir);
        if (!opened) throw std::runtime_error(opened.error().message());
        store = *opened;
        auto filled = store.pool->with([&](sqlite::Connection& c) -> Result<void> {
            auto tx = TRY(sqlite::Transaction::begin(c));
            auto conversation = TRY(c.prepare("INSERT INTO sessions (title) VALUES (?)"));
            auto message = TRY(c.prepare("INSERT INTO messages (session_id, payload) VALUES (?, ?)"));
            for (int t = 0; t < kConversations; ++t) {
                conversation.reset();
                TRY_VOID(conversation.bind(1, std::string_view(fmt::format("conversation {}", t))));
                TRY_VOID(conversation.run());
                const std::int64_t id = c.last_insert_rowid();
                for (int m = 0; m < kMessagesEach; ++m) {
                    // One word in fifty is rare, so a search has a few hundred hits.
                    const std::string rare = (t * kMessagesEach + m) % 50 == 0 ? " migration" : "";
                    provider::Message msg{
                        m % 2 ? provider::Role::Assistant : provider::Role::User,
                        {provider::Text{fmt::format(
                            "step {} of {}: read the handler, fix the loop{} and run the tests {}", m, t,
                            rare, std::string(200, 'x'))}}};
                    message.reset();
                    TRY_VOID(message.bind(1, id));
                    TRY_VOID(message.bind(2, std::string_view(provider::write_message(msg))));
                    TRY_VOID(message.run());
                }
            }
            TRY_VOID(tx.commit());
            TRY(session::rebuild_search_index(c));
            return {};
        });
        if (!filled) throw std::runtime_error(filled.error().message());
    }
    ~History() {
        store = {};
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
    session::SessionStore store;
};

History& shared_history() {
    static History history;
    return history;
}

// The statement the app stands for: the one full-text statement on a
// connection of its own, its rows taken as the app takes them.
Result<std::vector<session::SearchHit>> statement_hits(sqlite::Connection& conn, std::string_view match) {
    auto stmt = TRY(conn.prepare(
        "SELECT f.session_id AS id, s.title AS title, snippet(chat_fts, 0, char(2), char(3), '\u2026', 16) "
        "AS snippet FROM chat_fts f JOIN sessions s ON s.id = f.session_id WHERE chat_fts MATCH ?1 ORDER BY "
        "bm25(chat_fts) LIMIT 500"));
    TRY_VOID(stmt.bind(1, match));
    std::vector<session::SearchHit> rows;
    while (TRY(stmt.step()))
        rows.push_back(
            {stmt.column_int64(0), std::string(stmt.column_text(1)), std::string(stmt.column_text(2))});
    return session::collect_search_hits(std::move(rows));
}

// The app's hits with their snippets, in its order.
std::vector<std::pair<std::int64_t, std::string>> app_hits(const json::ordered_json& answer) {
    std::vector<std::pair<std::int64_t, std::string>> out;
    for (const auto& hit : answer)
        out.emplace_back(hit.at("id").get<std::int64_t>(), hit.value("snippet", ""));
    return out;
}

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// saved_chats with `query` (the time reported) and, beside it in each
// iteration and in turns first and second, the statement with `match`
// (x_statement: the median over the iterations of the app's time over the
// statement's, so one pair a busy machine delays does not decide it). The
// answers are compared once before any timing: the same conversations in
// the same order with the same snippets. x_statement_on_runtime is the same
// ratio to the statement run as the app must run any statement on
// sessions.db: from a task on its runtime, on the blocking pool.
void search_beside_statement(benchmark::State& state, std::string query, std::string match,
                             std::size_t expected_min) {
    History& history = shared_history();
    async::Runtime rt(2, 2);
    auto manager = app::sessions::new_sessions_manager(rt, history.store,
                                                       std::make_shared<app::sessions::NullTabNeighbours>());
    auto conn = sqlite::Connection::open(session::sessions_db_path(history.dir), SQLITE_OPEN_READONLY);
    if (!conn) return state.SkipWithError(conn.error().message().c_str());
    auto ours = [&] { return rt.block_on(app::tabs::saved_chats(*manager, query)); };

    auto first = ours();
    auto peer = statement_hits(*conn, match);
    if (!first || !peer) return state.SkipWithError("a search failed");
    std::vector<std::pair<std::int64_t, std::string>> expected;
    for (const session::SearchHit& hit : *peer) expected.emplace_back(hit.id, hit.snippet);
    if (app_hits(*first) != expected) return state.SkipWithError("the answers differ");
    if (expected.size() < expected_min) return state.SkipWithError("too few hits");

    auto on_runtime = [&] {
        auto task = [&]() -> boost::asio::awaitable<Result<std::vector<session::SearchHit>>> {
            co_return co_await rt.run_blocking([&] { return statement_hits(*conn, match); });
        };
        return rt.block_on(task());
    };
    double spent_statement = 0;
    std::vector<double> ratios, runtime_ratios;
    int lead = 0;
    for (auto _ : state) {
        // ours, the statement, the statement on the runtime; each first in turn.
        double ms[3] = {0, 0, 0};
        for (int turn = 0; turn < 3; ++turn) {
            const int which = (lead + turn) % 3;
            const auto start = std::chrono::steady_clock::now();
            bool ok = true;
            if (which == 0) {
                auto hits = ours();
                ok = hits.has_value();
                benchmark::DoNotOptimize(hits);
            } else {
                auto hits = which == 1 ? statement_hits(*conn, match) : on_runtime();
                ok = hits.has_value();
                benchmark::DoNotOptimize(hits);
            }
            ms[which] = ms_since(start);
            if (!ok) return state.SkipWithError(which == 0 ? "the search failed" : "the statement failed");
        }
        lead = (lead + 1) % 3;
        state.SetIterationTime(ms[0] / 1000.0);
        spent_statement += ms[1];
        if (ms[1] > 0) ratios.push_back(ms[0] / ms[1]);
        if (ms[2] > 0) runtime_ratios.push_back(ms[0] / ms[2]);
    }
    state.SetLabel("goal: x_statement <= 1.2, under 150 ms");
    state.counters["hits"] = static_cast<double>(expected.size());
    auto median = [](std::vector<double>& xs) {
        std::nth_element(xs.begin(), xs.begin() + xs.size() / 2, xs.end());
        return xs[xs.size() / 2];
    };
    if (!ratios.empty()) {
        state.counters["statement_ms"] = spent_statement / static_cast<double>(state.iterations());
        state.counters["x_statement"] = median(ratios);
        state.counters["x_statement_on_runtime"] = median(runtime_ratios);
    }
}

void BM_SavedChatsFullText(benchmark::State& state) {
    search_beside_statement(state, "migration loop", R"("migration"* "loop"*)", 100);
}
void BM_SavedChatsOneLetter(benchmark::State& state) { search_beside_statement(state, "r", R"("r"*)", 1); }
void BM_SavedChatsPrefix(benchmark::State& state) {
    search_beside_statement(state, "migr", R"("migr"*)", 100);
}
void BM_SavedChatsNoHit(benchmark::State& state) {
    search_beside_statement(state, "zebra", R"("zebra"*)", 0);
}
BENCHMARK(BM_SavedChatsFullText)->UseManualTime()->MinTime(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SavedChatsOneLetter)->UseManualTime()->MinTime(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SavedChatsPrefix)->UseManualTime()->MinTime(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SavedChatsNoHit)->UseManualTime()->MinTime(3)->Unit(benchmark::kMillisecond);

void BM_SavedChatsListAll(benchmark::State& state) {
    History& history = shared_history();
    async::Runtime rt(2, 2);
    auto manager = app::sessions::new_sessions_manager(rt, history.store,
                                                       std::make_shared<app::sessions::NullTabNeighbours>());
    for (auto _ : state) {
        auto hits = rt.block_on(app::tabs::saved_chats(*manager, std::nullopt));
        if (!hits || hits->size() < static_cast<std::size_t>(kConversations))
            return state.SkipWithError("too few hits");
        benchmark::DoNotOptimize(hits);
    }
    state.SetLabel("goal: under 150 ms");
}
BENCHMARK(BM_SavedChatsListAll)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
