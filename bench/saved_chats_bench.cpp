// saved_chats over a history of 100,000 stored messages in 1,000
// conversations: a ranked full-text search, a one-letter search and the
// substring scan without a query. Goal: each under 150 ms, and each search
// at most 1.2x the FtsStatement row of the same query (the one full-text
// statement on a connection of its own, rows read, same hits).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>

#include "async/runtime.hpp"
#include "provider/message.hpp"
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

void run_search(benchmark::State& state, std::optional<std::string> query, std::size_t expected_min) {
    History& history = shared_history();
    async::Runtime rt(2, 2);
    auto manager = app::sessions::new_sessions_manager(rt, history.store,
                                                       std::make_shared<app::sessions::NullTabNeighbours>());
    for (auto _ : state) {
        auto hits = rt.block_on(app::tabs::saved_chats(*manager, query));
        if (!hits || hits->size() < expected_min) state.SkipWithError("too few hits");
        benchmark::DoNotOptimize(hits);
    }
}

// The peer: what SQLite alone takes for the statement behind a search.
void run_statement(benchmark::State& state, std::string_view match) {
    History& history = shared_history();
    auto conn = sqlite::Connection::open(session::sessions_db_path(history.dir), SQLITE_OPEN_READONLY);
    if (!conn) return state.SkipWithError(conn.error().message().c_str());
    for (auto _ : state) {
        auto stmt = conn->prepare(
            "SELECT f.session_id AS id, s.title AS title, snippet(chat_fts, 0, char(2), char(3), '\u2026', "
            "16) "
            "AS snippet FROM chat_fts f JOIN sessions s ON s.id = f.session_id WHERE chat_fts MATCH ?1 ORDER "
            "BY bm25(chat_fts) LIMIT 500");
        if (!stmt || !stmt->bind(1, match)) return state.SkipWithError("prepare");
        std::size_t rows = 0;
        while (stmt->step().value_or(false)) {
            std::string text(stmt->column_text(2));
            benchmark::DoNotOptimize(text);
            ++rows;
        }
        benchmark::DoNotOptimize(rows);
    }
}

void BM_SavedChatsFullText(benchmark::State& state) { run_search(state, "migration loop", 100); }
BENCHMARK(BM_SavedChatsFullText)->Unit(benchmark::kMillisecond);

void BM_FtsStatementFullText(benchmark::State& state) { run_statement(state, R"("migration"* "loop"*)"); }
BENCHMARK(BM_FtsStatementFullText)->Unit(benchmark::kMillisecond);

void BM_SavedChatsOneLetter(benchmark::State& state) { run_search(state, "r", 1); }
BENCHMARK(BM_SavedChatsOneLetter)->Unit(benchmark::kMillisecond);

void BM_FtsStatementOneLetter(benchmark::State& state) { run_statement(state, R"("r"*)"); }
BENCHMARK(BM_FtsStatementOneLetter)->Unit(benchmark::kMillisecond);

void BM_SavedChatsListAll(benchmark::State& state) { run_search(state, std::nullopt, kConversations); }
BENCHMARK(BM_SavedChatsListAll)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
