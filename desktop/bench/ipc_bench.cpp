// IPC in the real window, on a private X server. Goals: a synchronous round
// trip (fetch, permission check, dispatch, answer) under 5 ms at p99; the
// main loop answering within 100 ms while 500 asynchronous invocations are in
// flight; 20 sources emitting an event every 16 ms each, delivered to the
// page within 50 ms at p95. A 512 MiB body over the 128 MiB bound is
// refused without the app's peak memory growing by more than the page's
// own copy of it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/bench_app.hpp"

namespace {

using json = nlohmann::ordered_json;

// Page-side helper put in front of the scripts that time commands. It resolves only once the
// response body has been read as text, so a time taken around an awaited call covers the whole
// answer, not just its headers. The key is read from the window at each call.
constexpr const char* kCallJs = R"(
const call = async (command, args = {}) => {
  const r = await fetch('ipc://localhost/' + encodeURIComponent(command), {method: 'POST',
    headers: {'Content-Type': 'application/json', 'Trelvin-Ipc-Key': window.__TRELVIN_IPC_KEY__},
    body: JSON.stringify(args)});
  return r.text();
};
)";

// Each benchmark starts its own app before its timing loop, so startup is not part of the measured
// time. Callers must test for null and return before touching the app.
std::unique_ptr<trelvin::testing::BenchApp> start(benchmark::State& state) {
    return trelvin::testing::start_bench_app(state);
}

using trelvin::testing::numbers;
using trelvin::testing::quantile;

void BM_SyncRoundTrip(benchmark::State& state) {
    auto running = start(state);
    if (!running) return;
    for (auto _ : state) {
        // Each call is awaited before the next begins, so one request is in flight at a time and
        // the samples hold no queueing behind one another. The clock runs in the page, which
        // leaves the cost of eval itself out of the samples.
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
        // Reports the mean per call in seconds: 2000 calls adding up to 3000 ms give 3.0 / 2000 =
        // 0.0015 s, shown as 1500 microseconds.
        state.SetIterationTime(total / 1000.0 / static_cast<double>(ms.size()));
        state.counters["p50_ms"] = quantile(ms, 0.50);
        state.counters["p99_ms"] = quantile(ms, 0.99);
        // Taking the last element as the maximum relies on numbers() returning the samples in
        // ascending order.
        state.counters["max_ms"] = ms.back();
    }
}
BENCHMARK(BM_SyncRoundTrip)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);

void BM_AsyncFloodWhileTheMainLoopAnswers(benchmark::State& state) {
    auto running = start(state);
    if (!running) return;
    for (auto _ : state) {
        // The 500 calls are started without awaiting them, and each lowers pending as it
        // completes. Meanwhile the loop sends one spend_caps at a time and records how long its
        // answer takes. Nothing is awaited before the first check of pending, so it still reads
        // 500 there and at least one sample is taken.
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
        // The iteration time is that of the whole flood, including the probes sent alongside it.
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
        // Must run before the sources start, or early ticks would go unrecorded. The first hook is
        // saved once and wrapped afresh in each iteration; wrapping the current hook instead would
        // record a tick twice in the second iteration and three times in the third. Adding
        // timeOrigin turns the page's clock into milliseconds since the epoch, the scale sent_ms
        // has to be on for the difference to be a latency.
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
        // Waits for 20 * 60 = 1200 ticks, giving up after 3000 waits of at least 5 ms, about 15 s.
        // On giving up it returns what has arrived, so the delivered counter shows whether ticks
        // are missing.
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
        // The list can be empty if no tick arrived in time, hence the guard before back().
        state.counters["max_ms"] = ms.empty() ? 0 : ms.back();
    }
}
BENCHMARK(BM_TwentySourcesEveryFrame)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

// The process's peak resident memory (VmHWM), in MiB.
double peak_mib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // The kernel gives this value in kB. substr(6) drops the label, and stod skips the leading
    // blanks and stops at the unit, so "VmHWM: 204800 kB" becomes 204800 / 1024 = 200 MiB.
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
    // Reached when the status file cannot be opened or has no such line.
    return 0;
}

void BM_OversizedBodyPeakMemory(benchmark::State& state) {
    auto running = start(state);
    if (!running) return;
    const pid_t pid = running->app->pid();
    for (auto _ : state) {
        // The peak is a high-water mark, so it has to be read before the request; the growth shows
        // only what rises above everything the process had used until then.
        const double before = peak_mib(pid);
        // Uses fetch directly because the shared helper sends JSON and drops the status, while
        // this needs a binary body and the status code.
        auto status = running->app->eval(
            "const r = await fetch('ipc://localhost/spend_caps', {method: 'POST', headers: "
            "{'Content-Type': 'application/octet-stream', 'Trelvin-Ipc-Key': window.__TRELVIN_IPC_KEY__}, "
            "body: new Uint8Array(512 * 1048576)}); return r.status;");
        // 413 is HTTP's "content too large". Any other status fails the benchmark, since the
        // memory figures only mean something for a refused body.
        if (!status || *status != 413) {
            state.SkipWithError(status ? ("answered " + status->dump()).c_str() : status.error().c_str());
            return;
        }
        state.counters["peak_before_mib"] = before;
        state.counters["peak_after_mib"] = peak_mib(pid);
        state.counters["growth_mib"] = peak_mib(pid) - before;
    }
}
// Runs once: a second pass would start from the peak left by the first and could hide the growth.
BENCHMARK(BM_OversizedBodyPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
