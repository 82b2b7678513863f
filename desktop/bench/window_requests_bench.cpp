// Requests from the backend to the real main page, on a private X server.
// Goals: a small command's round trip through the channel (the backend asks,
// the page invokes the command and answers) at most 1.5 times the page
// invoking the same command itself; with 1000 requests pending at once,
// each adds under 1 ms.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "support/bench_app.hpp"

namespace {

using json = nlohmann::ordered_json;
using trelvin::testing::quantile;

constexpr int kRounds = 200;

// One call of the page's own, timed by the page. The bench asks for each
// one apart, as it asks for each request through the channel, so both meet
// a page and a backend that were idle a moment before: a warm loop of calls
// one after another would be timed against lone requests.
constexpr const char* kOwnCall = R"(
const t0 = performance.now();
const r = await fetch('ipc://localhost/spend_caps', {method: 'POST',
  headers: {'Content-Type': 'application/json', 'Trelvin-Ipc-Key': window.__TRELVIN_IPC_KEY__},
  body: '{}'});
await r.text();
return performance.now() - t0;
)";

// The milliseconds the application measured for `count` requests at once.
double channel_ms(trelvin::testing::BenchApp& running, int count, benchmark::State& state) {
    auto reply = running.app->request(
        {{"op", "app_invoke"}, {"cmd", "spend_caps"}, {"args", json::object()}, {"count", count}});
    if (!reply || !(*reply)["ok"].get<bool>()) {
        state.SkipWithError(reply ? reply->dump().c_str() : reply.error().c_str());
        return -1;
    }
    return (*reply)["ms"].get<double>();
}

void BM_ChannelRoundTripAgainstThePagesOwnCall(benchmark::State& state) {
    auto running = trelvin::testing::start_bench_app(state);
    if (!running) return;
    for (auto _ : state) {
        // Taken in turn; the page's clock is coarse, so the means are compared.
        std::vector<double> own, through;
        for (int i = 0; i < kRounds; ++i) {
            auto one = running->app->eval(kOwnCall);
            if (!one) {
                state.SkipWithError(one.error().c_str());
                return;
            }
            own.push_back(one->get<double>());
            const double ms = channel_ms(*running, 1, state);
            if (ms < 0) return;
            through.push_back(ms);
        }
        double own_total = 0;
        for (double ms : own) own_total += ms;
        const double own_mean = own_total / static_cast<double>(own.size());
        double total = 0;
        for (double ms : through) total += ms;
        const double through_mean = total / static_cast<double>(through.size());
        state.SetIterationTime(through_mean / 1000.0);
        state.counters["own_mean_ms"] = own_mean;
        state.counters["channel_mean_ms"] = through_mean;
        state.counters["channel_p99_ms"] = quantile(through, 0.99);
        state.counters["ratio"] = through_mean / own_mean;
    }
}
BENCHMARK(BM_ChannelRoundTripAgainstThePagesOwnCall)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMicrosecond);

void BM_ThousandPendingAtOnce(benchmark::State& state) {
    auto running = trelvin::testing::start_bench_app(state);
    if (!running) return;
    for (auto _ : state) {
        const double one = channel_ms(*running, 1, state);
        const double all = channel_ms(*running, 1000, state);
        if (one < 0 || all < 0) return;
        state.SetIterationTime(all / 1000.0);
        state.counters["one_ms"] = one;
        state.counters["thousand_ms"] = all;
        state.counters["each_ms"] = all / 1000.0;
    }
}
BENCHMARK(BM_ThousandPendingAtOnce)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
