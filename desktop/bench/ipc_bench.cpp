// IPC in the real window, on a private X server. Goals: a synchronous round
// trip (fetch, permission check, dispatch, answer) under 5 ms at p99; the
// main loop answering within 100 ms while 500 asynchronous invocations are in
// flight; 20 sources emitting an event every 16 ms each, delivered to the
// page within 50 ms at p95.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/app_under_test.hpp"
#include "support/x_server.hpp"
#include "testing/test_home.hpp"

namespace {

using trelvin::testing::AppUnderTest;
using trelvin::testing::XServer;
using json = nlohmann::ordered_json;

constexpr const char* kCallJs = R"(
const call = async (command, args = {}) => {
  const r = await fetch('ipc://localhost/' + encodeURIComponent(command), {method: 'POST',
    headers: {'Content-Type': 'application/json', 'Trelvin-Ipc-Key': window.__TRELVIN_IPC_KEY__},
    body: JSON.stringify(args)});
  return r.text();
};
)";

// One application for a benchmark: started, loaded, and ended with it.
struct Running {
    std::unique_ptr<XServer> x;
    std::unique_ptr<trelvin::testing::TestHome> home;
    std::unique_ptr<AppUnderTest> app;

    ~Running() {
        if (app) {
            (void)app->request({{"op", "exit"}, {"code", 0}});
            app->wait(std::chrono::seconds(10));
        }
    }
};

std::unique_ptr<Running> start(benchmark::State& state) {
#if !TRELVIN_TEST_HOOKS
    state.SkipWithError("needs a build configured with -DTRELVIN_TEST_HOOKS=ON");
    return nullptr;
#endif
    auto r = std::make_unique<Running>();
    auto x = XServer::start();
    if (!x) {
        state.SkipWithError(x.error().c_str());
        return nullptr;
    }
    r->x = std::move(*x);
    r->home = std::make_unique<trelvin::testing::TestHome>();
    auto app = AppUnderTest::start(r->x->display(), r->home->root());
    if (!app || !(*app)->wait_loaded()) {
        state.SkipWithError("the application did not start");
        return nullptr;
    }
    r->app = std::move(*app);
    return r;
}

// Milliseconds at the quantile q of `values` (sorted here).
double quantile(std::vector<double>& values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1));
    return values[at];
}

std::vector<double> numbers(const json& array) {
    std::vector<double> out;
    if (array.is_array())
        for (const auto& v : array) out.push_back(v.get<double>());
    return out;
}

void BM_SyncRoundTrip(benchmark::State& state) {
    auto running = start(state);
    if (!running) return;
    for (auto _ : state) {
        auto latencies = running->app->eval(std::string(kCallJs) +
                                            "const out = [];"
                                            "for (let i = 0; i < 2000; i++) {"
                                            "  const t = performance.now(); await call('spend_caps');"
                                            "  out.push(performance.now() - t); }"
                                            "return out;");
        if (!latencies) {
            state.SkipWithError(latencies.error().c_str());
            return;
        }
        auto ms = numbers(*latencies);
        double total = 0;
        for (double v : ms) total += v;
        state.SetIterationTime(total / 1000.0 / static_cast<double>(ms.size()));
        state.counters["p50_ms"] = quantile(ms, 0.50);
        state.counters["p99_ms"] = quantile(ms, 0.99);
        state.counters["max_ms"] = ms.back();
    }
}
BENCHMARK(BM_SyncRoundTrip)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);

void BM_AsyncFloodWhileTheMainLoopAnswers(benchmark::State& state) {
    auto running = start(state);
    if (!running) return;
    for (auto _ : state) {
        auto result = running->app->eval(std::string(kCallJs) +
                                         "const t0 = performance.now();"
                                         "let pending = 500;"
                                         "const flood = [];"
                                         "for (let i = 0; i < 500; i++)"
                                         "  flood.push(call('acp_agents').then(() => { pending--; }));"
                                         "const sync = [];"
                                         "while (pending > 0) {"
                                         "  const t = performance.now(); await call('spend_caps');"
                                         "  sync.push(performance.now() - t); }"
                                         "await Promise.all(flood);"
                                         "return {all_ms: performance.now() - t0, sync};");
        if (!result || !result->is_object()) {
            state.SkipWithError("the flood did not finish");
            return;
        }
        auto sync = numbers((*result)["sync"]);
        state.SetIterationTime((*result)["all_ms"].get<double>() / 1000.0);
        state.counters["answers_while_busy"] = static_cast<double>(sync.size());
        state.counters["max_main_loop_answer_ms"] = sync.empty() ? 0 : quantile(sync, 1.0);
    }
}
BENCHMARK(BM_AsyncFloodWhileTheMainLoopAnswers)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

void BM_TwentySourcesEveryFrame(benchmark::State& state) {
    auto running = start(state);
    if (!running) return;
    constexpr int sources = 20, count = 60;
    for (auto _ : state) {
        auto armed = running->app->eval(
            "window.__lat = [];"
            "window.__original_hook = window.__original_hook || window.__TRELVIN_EVENTS__;"
            "const previous = window.__original_hook;"
            "window.__TRELVIN_EVENTS__ = batch => {"
            "  const now = performance.timeOrigin + performance.now();"
            "  for (const e of batch) if (e.event === 'tick') window.__lat.push(now - e.payload.sent_ms);"
            "  if (previous) previous(batch); };"
            "return null;");
        auto started = running->app->request({{"op", "emit_sources"},
                                              {"event", "tick"},
                                              {"sources", sources},
                                              {"every_ms", 16},
                                              {"count", count}});
        if (!armed || !started) {
            state.SkipWithError("the sources did not start");
            return;
        }
        auto latencies = running->app->eval("for (let i = 0; i < 3000 && window.__lat.length < " +
                                            std::to_string(sources * count) +
                                            "; i++) await new Promise(r => setTimeout(r, 5));"
                                            "return window.__lat;");
        if (!latencies) {
            state.SkipWithError(latencies.error().c_str());
            return;
        }
        auto ms = numbers(*latencies);
        state.SetIterationTime(quantile(ms, 0.95) / 1000.0);
        state.counters["delivered"] = static_cast<double>(ms.size());
        state.counters["p50_ms"] = quantile(ms, 0.50);
        state.counters["p95_ms"] = quantile(ms, 0.95);
        state.counters["max_ms"] = ms.empty() ? 0 : ms.back();
    }
}
BENCHMARK(BM_TwentySourcesEveryFrame)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
