// The see_app description in the real window on a private X server, with
// a right panel holding 1 MB of text sprinkled with secrets. No program a
// person would use instead does this, so the goal is absolute: collecting
// and writing the description, masking included, under 20 ms in the page.
// Counters: describe_p50_ms and describe_p95_ms (the page's handler, timed
// in the page), round_trip_ms (the backend's request through the window
// channel and back, once), panel_chars (text in the panel).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/bench_app.hpp"
#include "testing/run_child.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using trelvin::testing::numbers;
using trelvin::testing::quantile;
using trelvin::testing::TestHome;
using trelvin::testing::until_frames;

void prepare(const TestHome& home) {
    fs::create_directories(home.config() / "trelvin");
    std::ofstream(home.root() / "scenario.txt")
        << "on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n";
    trelvin::testing::write_fake_agent_config(home);
}

// The Jobs panel open, filled with 1 MB of lines, some with secrets.
const std::string kFill =
    "document.querySelector('.tool-jobs').click();" +
    until_frames("document.querySelector('aside.side-panel')") +
    "const lines = []; let size = 0;"
    "for (let i = 0; size < 1048576; i++) {"
    "  const line = i % 7 === 0 ? `job ${i} token: abc${i} postgres://u:p@db/x${i} ghp_${'A'.repeat(36)}`"
    "    : `job ${i} finished in ${i % 97} ms with output that runs on for a while`;"
    "  lines.push(line); size += line.length + 1; }"
    "const pre = document.createElement('pre'); pre.textContent = lines.join('\\n');"
    "document.querySelector('aside.side-panel').append(pre); return pre.textContent.length;";

// The page's handler as a request reaches it, timed where it runs.
const std::string kTime =
    "const out = [];"
    "for (let i = 0; i < 40; i++) {"
    "  const t0 = performance.now();"
    "  window.__TRELVIN_EVENTS__([{event: 'app-invoke', payload: {id: 1e12 + i, cmd: 'see_app', args: "
    "{session: null}}}]);"
    "  out.push(performance.now() - t0);"
    "  await new Promise(r => requestAnimationFrame(r)); }"
    "return out;";

void BM_DescribeAWindowWithAMegabytePanel(benchmark::State& state) {
    auto r = trelvin::testing::start_bench_app(state, prepare);
    if (!r) return;
    auto filled = r->app->eval(kFill);
    if (!filled || !filled->is_number()) {
        state.SkipWithError(
            ("the panel could not be filled: " + (filled ? filled->dump() : filled.error())).c_str());
        return;
    }
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto asked = r->app->request({{"op", "app_invoke"},
                                      {"cmd", "see_app"},
                                      {"args", {{"session", nullptr}}},
                                      {"limit_ms", 20000}});
        const double round_trip =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        const std::string text = asked && asked->contains("result") && (*asked)["result"].is_string()
                                     ? (*asked)["result"].get<std::string>()
                                     : std::string();
        if (text.find("\nRight panel: Jobs — ") == std::string::npos ||
            text.find("token: [redacted]") == std::string::npos || text.find("ghp_") != std::string::npos) {
            state.SkipWithError(("the description is not the panel's, masked: " + text).c_str());
            return;
        }
        auto times = r->app->eval(kTime);
        if (!times) {
            state.SkipWithError(times.error().c_str());
            return;
        }
        auto each = numbers(*times);
        const double p95 = quantile(each, 0.95);
        state.SetIterationTime(p95 / 1000.0);
        state.counters["describe_p50_ms"] = quantile(each, 0.5);
        state.counters["describe_p95_ms"] = p95;
        state.counters["round_trip_ms"] = round_trip;
        state.counters["panel_chars"] = filled->get<double>();
    }
}
BENCHMARK(BM_DescribeAWindowWithAMegabytePanel)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
