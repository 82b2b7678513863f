// 300 scheduled jobs of 50 runs each in the real window on a private X
// server. Goal: the Schedules pane lists them and scrolls at frames under
// 20 ms at p95, and a job's runs show at once.
// Counters: jobs (listed by the backend), shown_ms (click on the pane's
// button to its first rows), rows_in_page (rows the page holds once shown),
// runs_shown_ms (a job picked to its 50 runs on screen); jump_p95_ms (a
// screenful and more a frame), step_p95_ms (one row a frame, as a wheel
// does), frame_max_ms and idle_frame_p95_ms.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/app_session.hpp"
#include "support/bench_app.hpp"
#include "testing/run_child.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using trelvin::testing::numbers;
using trelvin::testing::quantile;
using trelvin::testing::TestHome;
using trelvin::testing::until_frames;

// A std::string, so the script pieces below can be joined with +; it brings in the call() that the
// page scripts use.
const std::string kCall = trelvin::testing::kPageCallJs;
constexpr int kJobs = 300;
// Also the exact number of run rows the benchmark waits for after picking a job, so the data
// written and the wait change together.
constexpr int kRuns = 50;

// The jobs are off, so the scheduler starts none of them.
void prepare(const TestHome& home) {
    const fs::path config = home.config() / "trelvin";
    fs::create_directories(config);
    std::ofstream(home.root() / "scenario.txt")
        << "on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n";
    trelvin::testing::write_fake_agent_config(home);
    // Every job points at this folder, and the benchmark opens its tab on the same path: the two
    // must stay equal.
    const fs::path repo = home.root() / "repo";
    fs::create_directories(repo);
    json jobs = json::array();
    for (int j = 0; j < kJobs; ++j) {
        json runs = json::array();
        // Counts down, so the newest run stands first: r50 at 1,800,180,000, then an hour less
        // each time to r1 at 1,800,003,600. Multiples of 7 are failed, which makes 7 of the 50.
        // The ids are unique only within one job.
        for (int r = kRuns; r > 0; --r)
            runs.push_back({{"id", "r" + std::to_string(r)},
                            {"at", 1'800'000'000 + r * 3600},
                            {"status", r % 7 == 0 ? "failed" : "diff"},
                            {"detail", "diff: 3 files changed, run " + std::to_string(r)},
                            {"tab", nullptr},
                            {"catchup", false},
                            {"archived", true},
                            {"interactive", false},
                            {"refused", 0}});
        // Ids count from 1 and names from 0: j1 is "Job 0" and j300 is "Job 299".
        jobs.push_back({{"id", "j" + std::to_string(j + 1)},
                        {"name", "Job " + std::to_string(j)},
                        {"space", "main"},
                        {"folder", repo.string()},
                        {"agent", "fake"},
                        {"model", ""},
                        {"prompt", "Look over the changes of job " + std::to_string(j)},
                        {"schedule", {{"kind", "daily"}, {"at", "09:00"}}},
                        {"on", false},
                        {"skip_if_unchanged", false},
                        {"allow", json::array({"npm test"})},
                        {"deleted", false},
                        {"last_slot", 0},
                        {"runs", std::move(runs)}});
    }
    std::ofstream(config / "jobs.json") << jobs.dump(2);
}

// Builds a script that returns the milliseconds between successive frames, one number for each of
// `frames`. `move` is JavaScript pasted into both loops, so it must be whole statements; it can
// use `p`, the list. Ten untimed rounds come first, then the list goes back to the top and the
// clock starts just after a frame callback. An empty `move` times a list at rest.
std::string frames_of(const std::string& move, int frames) {
    return "const p = document.querySelector('.schedules-list'); p.scrollTop = 0;"
           "for (let i = 0; i < 10; i++) {" +
           move +
           " await new Promise(r => requestAnimationFrame(r)); }"
           "p.scrollTop = 0; await new Promise(r => requestAnimationFrame(r));"
           "const out = []; let last = performance.now();"
           "for (let i = 0; i < " +
           std::to_string(frames) + "; i++) {" + move +
           "  await new Promise(r => requestAnimationFrame(r));"
           "  const now = performance.now(); out.push(now - last); last = now; }"
           "return out;";
}

// Reports the p95 frame time of the jumps as the iteration's time; opening the pane and picking a
// job go into counters only. The application and its tab are set up once and serve all iterations.
void BM_ThreeHundredSchedules(benchmark::State& state) {
    auto r = trelvin::testing::start_bench_app(state, prepare);
    if (!r) return;
    const fs::path repo = r->home->root() / "repo";
    // The Schedules button is looked for in a pane's head, so a tab is opened and selected first.
    // The id that comes back only proves that the call succeeded.
    auto made = r->app->eval(
        kCall + "const m = await call('create_agent', {space: " + json(repo.string()).dump() +
        ", acpAgent: 'fake'}); " + until_frames("document.querySelectorAll('.rail .tab').length >= 2") +
        "[...document.querySelectorAll('.rail .tab')].at(-1).click(); " +
        until_frames("document.querySelector('.pane-head .schedules-toggle')") + " return m.value.id;");
    if (!made || !made->is_string()) {
        state.SkipWithError("no tab could be opened");
        return;
    }
    for (auto _ : state) {
        // From the second iteration on the pane is still open: it is closed and waited out first,
        // or the old rows would end the timing at once. runs_ms is taken before the backend is
        // asked for its list, so that call is not in it.
        auto shown = r->app->eval(
            kCall +
            "const open = document.querySelector('.schedules-toggle[aria-pressed=true]'); if (open)"
            " open.click();" +
            until_frames("!document.querySelector('.schedules-panel')") +
            "const t0 = performance.now(); document.querySelector('.schedules-toggle').click();" +
            until_frames("document.querySelectorAll('.schedule-item').length > 0") +
            "const ms = performance.now() - t0; const t1 = performance.now();"
            "document.querySelector('.schedule-item-pick').click();" +
            until_frames("document.querySelectorAll('.schedule-run-item').length === " +
                         std::to_string(kRuns)) +
            "return {ms, runs_ms: performance.now() - t1, rows: "
            "document.querySelectorAll('.schedule-item').length,"
            " listed: (await call('schedules')).value.length};");
        if (!shown || !shown->is_object() || (*shown)["rows"].get<int>() == 0) {
            state.SkipWithError("the schedules did not show");
            return;
        }
        // Counters are overwritten each round, so the values of the last iteration are the ones
        // reported.
        state.counters["jobs"] = (*shown)["listed"].get<double>();
        state.counters["shown_ms"] = (*shown)["ms"].get<double>();
        state.counters["runs_shown_ms"] = (*shown)["runs_ms"].get<double>();
        state.counters["rows_in_page"] = (*shown)["rows"].get<double>();

        // The baseline: frame times with nothing moving, to hold the scrolling figures against.
        auto idle = r->app->eval(frames_of("", 30));
        // The remainder wraps the position near the end: with a range of 2,400 px it goes 500,
        // 1000, 1500, 2000, 100. Math.max keeps the divisor from being 0 when the whole list fits.
        auto jumps = r->app->eval(frames_of(
            "p.scrollTop = (p.scrollTop + 500) % Math.max(1, p.scrollHeight - p.clientHeight);", 60));
        // 120 steps of 48 px cover at most 5,760 px; the browser holds scrollTop at the end of a
        // shorter list.
        auto steps = r->app->eval(frames_of("p.scrollTop += 48;", 120));
        if (!jumps || !steps || !idle) {
            state.SkipWithError("the list did not scroll");
            return;
        }
        auto jump = numbers(*jumps), step = numbers(*steps), still = numbers(*idle);
        const double p95 = quantile(jump, 0.95);
        // The library takes seconds: a p95 of 18 ms is passed as 0.018.
        state.SetIterationTime(p95 / 1000.0);
        state.counters["jump_p95_ms"] = p95;
        state.counters["step_p95_ms"] = quantile(step, 0.95);
        // Taking back() as the longest frame relies on both vectors being in ascending order here;
        // an empty one counts as 0.
        state.counters["frame_max_ms"] =
            std::max(jump.empty() ? 0 : jump.back(), step.empty() ? 0 : step.back());
        state.counters["idle_frame_p95_ms"] = quantile(still, 0.95);
    }
}
// The count is fixed because the manual time is a single frame's length: left to itself the
// library would repeat the whole round, 243 frames of scrolling and rest, until those few
// milliseconds added up to its minimum time.
BENCHMARK(BM_ThreeHundredSchedules)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
