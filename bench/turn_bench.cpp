// The turn's hot paths with many tabs at once: 20 tabs streaming answers
// through the agent events keep each tab's order (the run fails otherwise),
// and persist_messages with 10 tabs writing at once (goal: p99 of one call
// under 20 ms, reported as the p99_ms counter).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "async/runtime.hpp"
#include "session/store.hpp"
#include "sessions/agent_events.hpp"
#include "sessions/manager.hpp"
#include "tabs/persist.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using json::ordered_json;

// Drops the events, so the persist figures carry no cost of delivering them.
class NoEvents final : public app::events::EventSink {
public:
    void emit(const std::string&, const ordered_json&) override {}
};

// Each tab's texts and tool calls in the order the windows got them.
class OrderSink final : public app::events::EventSink {
public:
    // Events of different tabs may arrive on different threads, hence the lock around the shared
    // map. A tool call is stored as "#" plus its id, so it can't be mistaken for a piece of text,
    // which here is digits and commas.
    void emit(const std::string&, const ordered_json& payload) override {
        std::lock_guard lock(mutex_);
        auto& seen = seen_[payload.value("session", "")];
        if (payload.value("kind", "") == "tool_call") seen.push_back("#" + payload.value("id", ""));
        if (payload.value("kind", "") == "text_delta") seen.push_back(payload.value("text", ""));
    }
    // Swaps in an empty map under the lock, so each pass of the benchmark judges only its own
    // events.
    std::map<std::string, std::vector<std::string>> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(seen_, {});
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::vector<std::string>> seen_;
};

// Keeps the base class's constructors and answers each request for the config with a fresh copy of
// the defaults, so no config file of the machine plays a part.
class Services final : public app::tabs::TabServices {
public:
    using TabServices::TabServices;
    boost::asio::awaitable<std::shared_ptr<const config::Config>> config() override {
        co_return std::make_shared<const config::Config>(config::default_config());
    }
};

// One thread per tab sends numbered pieces and, after every fiftieth, a tool call. What the sink
// received is then joined per tab and compared with the one correct sequence.
void StreamingTabsKeepTheirOrder(benchmark::State& state) {
    constexpr int kTabs = 20;
    constexpr int kPieces = 200;
    async::Runtime runtime(4, 2);
    auto sink = std::make_shared<OrderSink>();
    auto events = std::make_shared<app::sessions::AgentEvents>(runtime, sink);
    for (auto _ : state) {
        std::vector<std::thread> tabs;
        for (int t = 0; t < kTabs; ++t)
            tabs.emplace_back([&, t] {
                const std::string id = fmt::format("s{}", t + 1);
                for (int i = 0; i < kPieces; ++i) {
                    events->send_agent_event(id,
                                             app::sessions::agent_event::TextDelta{fmt::format("{},", i)});
                    // True for i = 49, 99, 149 and 199, so each tab sends four tool calls, each
                    // right behind the text piece of the same number.
                    if (i % 50 == 49)
                        events->send_agent_event(
                            id, app::sessions::agent_event::ToolCall{fmt::format("c{}", i), "Run", nullptr});
                }
                // Sent last, with no event of its own. The sink is read straight after the joins,
                // so all of the tab's text must have reached it by the time this returns.
                events->emit_agent_event(id, std::nullopt);
            });
        for (auto& t : tabs) t.join();
        const auto seen = sink->take();
        // Deltas may arrive merged, so the number of pieces says nothing. Joining them makes
        // "48,49," and "48," plus "49," equal, while a tool call that overtook its text still
        // shows.
        for (const auto& [tab, pieces] : seen) {
            // Merged text runs and tool calls, read back in order.
            std::string joined;
            for (const auto& p : pieces) joined += p;
            std::string expected;
            for (int i = 0; i < kPieces; ++i) {
                expected += fmt::format("{},", i);
                // Around the first call the expected text reads "48,49,#c4950,": the id follows
                // its piece directly and the next piece follows the id.
                if (i % 50 == 49) expected += fmt::format("#c{}", i);
            }
            if (joined != expected) state.SkipWithError(("tab " + tab + " lost its order").c_str());
        }
    }
}
// Real time, because the work happens on the tab threads and the CPU time of the main thread would
// miss it.
BENCHMARK(StreamingTabsKeepTheirOrder)->Unit(benchmark::kMillisecond)->UseRealTime();

void PersistWithTenTabsAtOnce(benchmark::State& state) {
    constexpr int kTabs = 10;
    constexpr int kMessages = 20;
    const fs::path dir = fs::temp_directory_path() / fmt::format("trelvin-turn-bench-{}", ::getpid());
    auto store = session::open_session_store(dir);
    if (!store) {
        state.SkipWithError(store.error().message().c_str());
        return;
    }
    async::Runtime runtime(4, 4);
    auto manager = app::sessions::new_sessions_manager(runtime, *store,
                                                       std::make_shared<app::sessions::NullTabNeighbours>());
    Services services(manager, std::make_shared<NoEvents>(), app::tabs::HostWiring{});
    std::vector<app::sessions::SessionPtr> tabs;
    // The tabs are opened before the loop, so opening them is in no sample.
    for (int t = 0; t < kTabs; ++t)
        tabs.push_back(
            runtime.block_on(app::sessions::add_tab(*manager, "main", std::nullopt, std::nullopt, "t")));
    // Shared by all writers and kept across passes: each pass adds 10 x 20 = 200 samples, and the
    // percentile is taken over all of them.
    std::vector<double> ms;
    std::mutex ms_mutex;
    const std::string text(2000, 'x');
    for (auto _ : state) {
        std::vector<std::thread> writers;
        for (auto& tab : tabs)
            writers.emplace_back([&, tab] {
                for (int i = 0; i < kMessages; ++i) {
                    const auto start = std::chrono::steady_clock::now();
                    // Blocks this writer until its message is handled, so one tab has one call
                    // under way at a time and up to ten run at once across the tabs.
                    runtime.block_on(app::tabs::persist_messages(
                        services, *tab, app::tabs::text_message(provider::Role::Assistant, text), "p"));
                    const std::chrono::duration<double, std::milli> took =
                        std::chrono::steady_clock::now() - start;
                    // The clock has already been read here, so waiting for this lock isn't counted
                    // as persist time.
                    std::lock_guard lock(ms_mutex);
                    ms.push_back(took.count());
                }
            });
        for (auto& w : writers) w.join();
    }
    std::sort(ms.begin(), ms.end());
    // The index is rounded down: with 200 samples it is 198, the second slowest call. The check
    // for an empty list keeps size() - 1 from wrapping around.
    if (!ms.empty()) state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    std::error_code ec;
    // With an error code a failed cleanup is ignored instead of throwing.
    fs::remove_all(dir, ec);
}
BENCHMARK(PersistWithTenTabsAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
