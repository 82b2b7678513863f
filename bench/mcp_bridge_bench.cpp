// The tool bridge's round trip: one tools/call of a trivial tool over
// loopback HTTP, as an agent makes it (goal: p99 under 5 ms), and 20 tabs
// calling at once, each with its own token and session.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <vector>

#include "bridge/bridge_fixture.hpp"
#include "http/client.hpp"
#include "json/reader.hpp"

namespace {

namespace asio = boost::asio;
using namespace trelvin;
using app::bridge::testing::TestApp;

struct Bench {
    async::Runtime rt{4, 2};
    std::shared_ptr<TestApp> app = std::make_shared<TestApp>(rt, "/nonexistent-bench-data");
    app::bridge::ToolBridge bridge =
        app::bridge::start_tool_bridge(rt.executor(), std::make_shared<app::bridge::AppToolsets>(app));
    ~Bench() { app::bridge::stop_tool_bridge(bridge); }
};

http::Request post(const Bench& b, const std::string& token, const std::string& session, std::string body) {
    http::Request r;
    r.method = "POST";
    r.url = *b.bridge.url;
    r.body = std::move(body);
    r.headers.add("Authorization", "Bearer " + token);
    r.headers.add("Content-Type", "application/json");
    if (!session.empty()) r.headers.add("Mcp-Session-Id", session);
    return r;
}

// A tab's session: initialize, then `calls` calls of whoami; the time of each.
asio::awaitable<std::vector<double>> tab_calls(Bench& b, std::shared_ptr<http::Client> client,
                                               std::string tab, int calls) {
    b.app->open_tab(tab, std::nullopt);
    std::string token = b.bridge.tokens->token_for(tab);
    auto init = co_await client->send(
        post(b, token, "",
             R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})"));
    std::string session(init->headers().get("mcp-session-id").value_or(""));
    (void)co_await init->read_all();
    std::vector<double> times;
    for (int i = 0; i < calls; ++i) {
        auto start = std::chrono::steady_clock::now();
        auto r = co_await client->send(
            post(b, token, session,
                 R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"whoami"}})"));
        auto body = co_await r->read_all();
        if (!body || body->find(tab) == std::string::npos) throw std::runtime_error("wrong answer");
        times.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    co_return times;
}

void percentiles(benchmark::State& state, std::vector<double> times) {
    std::sort(times.begin(), times.end());
    state.counters["p50_us"] = times[times.size() / 2];
    state.counters["p99_us"] = times[times.size() * 99 / 100];
}

void BM_BridgeRoundTrip(benchmark::State& state) {
    Bench b;
    auto client = http::http_client();
    std::vector<double> all;
    for (auto _ : state) {
        auto times = b.rt.block_on(tab_calls(b, client, "tab", 200));
        all.insert(all.end(), times.begin(), times.end());
    }
    percentiles(state, std::move(all));
}
BENCHMARK(BM_BridgeRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BridgeTwentyTabsAtOnce(benchmark::State& state) {
    Bench b;
    std::vector<double> all;
    for (auto _ : state) {
        std::vector<std::future<std::vector<double>>> tabs;
        for (int t = 0; t < 20; ++t)
            tabs.push_back(asio::co_spawn(b.rt.make_strand(),
                                          tab_calls(b, http::http_client(), "tab-" + std::to_string(t), 50),
                                          asio::use_future));
        for (auto& f : tabs) {
            auto times = f.get();
            all.insert(all.end(), times.begin(), times.end());
        }
    }
    percentiles(state, std::move(all));
}
BENCHMARK(BM_BridgeTwentyTabsAtOnce)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
