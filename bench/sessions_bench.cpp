// The session manager at the sizes a busy workspace reaches:
// list_tab_infos over 200 tabs (goal under 10 ms), restoring 50 tabs whose
// conversations hold 2,000 messages each (goal under 2 s), and 10,000 text
// chunks streamed over one second becoming at most about 30 "agent-event"s.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "async/runtime.hpp"
#include "provider/message.hpp"
#include "session/store.hpp"
#include "sessions/agent_events.hpp"
#include "sessions/neighbours.hpp"
#include "sessions/start.hpp"
#include "sessions/tab_info.hpp"
#include "sqlite/sqlite.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using namespace trelvin::app::sessions;

void must(const Result<void>& r) {
    if (!r) throw std::runtime_error(r.error().message());
}

class CountingEvents final : public app::events::EventSink {
public:
    std::atomic<std::size_t> sent{0};
    void emit(const std::string&, const json::ordered_json&) override { ++sent; }
};

void BM_ListTabInfos(benchmark::State& state) {
    async::Runtime rt(2, 1);
    auto manager = new_sessions_manager(rt, std::nullopt, std::make_shared<NullTabNeighbours>());
    rt.block_on([&]() -> boost::asio::awaitable<void> {
        for (int i = 0; i < 200; ++i) {
            auto tab = co_await add_tab(*manager, fmt::format("space {}", i % 7),
                                        fs::path(fmt::format("/home/ann/project-{}", i)), std::nullopt,
                                        fmt::format("tab {}", i));
            auto s = co_await tab->state.write();
            s->hosted_prefs = {{"model", "claude-sonnet-4-5"}, {"mode", "default"}};
            s->spend = Spend{today_local(), 12'345, 1.5, false};
        }
    }());
    for (auto _ : state) {
        auto infos = rt.block_on(list_tab_infos(*manager));
        if (infos.size() != 200) state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(infos);
    }
}
BENCHMARK(BM_ListTabInfos)->Unit(benchmark::kMillisecond);

void BM_Restore50TabsOf2000Messages(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / fmt::format("trelvin-sessions-bench-{}", ::getpid());
    auto opened = session::open_session_store(dir);
    if (!opened) throw std::runtime_error(opened.error().message());
    session::SessionStore store = *opened;

    std::vector<TabSnapshot> stored;
    must(store.pool->with([&](sqlite::Connection& c) -> Result<void> {
        auto tx = TRY(sqlite::Transaction::begin(c));
        auto conversation = TRY(c.prepare("INSERT INTO sessions (title) VALUES (?)"));
        auto message = TRY(c.prepare("INSERT INTO messages (session_id, payload) VALUES (?, ?)"));
        for (int t = 0; t < 50; ++t) {
            conversation.reset();
            TRY_VOID(conversation.bind(1, std::string_view("bench")));
            TRY_VOID(conversation.run());
            const std::int64_t id = c.last_insert_rowid();
            for (int m = 0; m < 2000; ++m) {
                provider::Message msg{
                    m % 2 ? provider::Role::Assistant : provider::Role::User,
                    {provider::Text{fmt::format("message {} of tab {}: {}", m, t, std::string(300, 'x'))}}};
                if (m % 2)
                    msg.content.push_back(provider::ToolUse{"u", "read_file", {{"path", "src/main.cpp"}}});
                message.reset();
                TRY_VOID(message.bind(1, id));
                TRY_VOID(message.bind(2, std::string_view(provider::write_message(msg))));
                TRY_VOID(message.run());
            }
            TabSnapshot s;
            s.title = fmt::format("tab {}", t);
            s.group = "bench";
            s.agent_name = fmt::format("worker-{}", t);
            s.store_id = id;
            stored.push_back(std::move(s));
        }
        return tx.commit();
    }));

    async::Runtime rt(2, 4);
    for (auto _ : state) {
        auto manager = new_sessions_manager(rt, store, std::make_shared<NullTabNeighbours>());
        rt.block_on(restore_rail(*manager, stored, "claude"));
        if (rt.block_on(list_sessions(*manager)).size() != 50) state.SkipWithError("wrong count");
    }
    store = {};
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_Restore50TabsOf2000Messages)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TenThousandChunksInOneSecond(benchmark::State& state) {
    async::Runtime rt(2, 1);
    auto sink = std::make_shared<CountingEvents>();
    auto events = std::make_shared<AgentEvents>(rt, sink);
    constexpr int kChunks = 10'000;
    for (auto _ : state) {
        sink->sent = 0;
        const auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < kChunks; ++i) {
            events->send_agent_event("s1", agent_event::TextDelta{"tok "});
            std::this_thread::sleep_until(begin + std::chrono::microseconds(100) * (i + 1));
        }
        events->emit_agent_event("s1", std::nullopt);
        state.counters["events"] = static_cast<double>(sink->sent.load());
    }
}
BENCHMARK(BM_TenThousandChunksInOneSecond)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
