// A 30-step workflow run in the real window on a private X server, its run
// view taking ten "workflow-run" events a second, each a newer copy of the
// run (a step's state moved on, a failed check's 4 KB output) delivered
// through the page's event hook the backend's events arrive by. Goal:
// frames under 20 ms at p95.
// Counters: steps (of the run shown), events (delivered while measured),
// frame_p95_ms, frame_max_ms and idle_frame_p95_ms (frames with no event).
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

const std::string kCall = trelvin::testing::kPageCallJs;
constexpr int kSteps = 30;

void prepare(const TestHome& home) {
    fs::create_directories(home.config() / "trelvin");
    std::ofstream(home.root() / "scenario.txt")
        << "on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n";
    trelvin::testing::write_fake_agent_config(home);
    const fs::path repo = home.root() / "repo";
    fs::create_directories(repo / ".trelvin" / "workflows");
    std::ofstream toml(repo / ".trelvin" / "workflows" / "long.toml");
    toml << "name = \"Long\"\n";
    // The first step waits for the person, so the run stays put.
    for (int i = 0; i < kSteps; ++i)
        toml << "\n[[step]]\nid = \"s" << i << "\"\nkind = \"approval\"\ntitle = \"Step " << i
             << "\"\nmessage = \"Go on?\"\napprover = \"person\"\n";
    toml.close();
    trelvin::testing::ChildOptions options;
    options.env = {{"GIT_CONFIG_NOSYSTEM", "1"}};
    options.cwd = repo;
    (void)trelvin::testing::run_script(
        "git init -q -b main && git -c user.name=T -c user.email=t@example.com commit -q --allow-empty -m "
        "start",
        options);
}

// Frame intervals over `frames` frames; with `events`, a newer copy of the
// run is delivered every 100 ms meanwhile.
std::string frames_of(bool events, int frames) {
    return std::string("const run = window.__benchRun; let n = 0; let timer = null;") +
           (events ? "timer = setInterval(() => { n++; const copy = structuredClone(run);"
                     " const k = n % copy.steps.length; copy.current = k;"
                     " copy.steps.forEach((s, i) => { s.status = i < k ? 'done' : i === k ? 'failed' : "
                     "'pending'; });"
                     " copy.steps[k].attempts = 1 + (n % 3);"
                     " copy.steps[k].why = 'check failed ' + n;"
                     " copy.steps[k].check = {passed: false, summary: 'failed ' + n, output: ('line ' + n + "
                     "' of the output\\n').repeat(200), secs: 1, infra: false};"
                     " window.__TRELVIN_EVENTS__([{event: 'workflow-run', payload: copy}]); }, 100);"
                   : "") +
           "await new Promise(r => requestAnimationFrame(r));"
           "const out = []; let last = performance.now();"
           "for (let i = 0; i < " +
           std::to_string(frames) +
           "; i++) { await new Promise(r => requestAnimationFrame(r));"
           "  const now = performance.now(); out.push(now - last); last = now; }"
           "if (timer) clearInterval(timer); return {frames: out, events: n};";
}

void BM_ThirtyStepRunTakingTenEventsASecond(benchmark::State& state) {
    auto r = trelvin::testing::start_bench_app(state, prepare);
    if (!r) return;
    const fs::path repo = r->home->root() / "repo";
    auto made = r->app->eval(
        kCall + "const m = await call('create_agent', {space: " + json(repo.string()).dump() +
        ", acpAgent: 'fake'}); " + until_frames("document.querySelectorAll('.rail .tab').length >= 2") +
        "[...document.querySelectorAll('.rail .tab')].at(-1).click(); " +
        until_frames("document.querySelector('.pane-head .workflow-run-toggle')") +
        "const id = m.value.id;"
        "let a = (await call('workflow_start', {session: id, id: 'long', note: '', reviewed: null})).value;"
        "if (a && a.kind === 'untrusted')"
        "  a = (await call('workflow_start', {session: id, id: 'long', note: '', reviewed: a.hash})).value;"
        "document.querySelector('.workflow-run-toggle').click();" +
        until_frames("document.querySelector('.wfrun-run')?.dataset.status === 'waiting'") +
        "const runs = (await call('workflow_runs', {id: 'long'})).value ?? [];"
        "window.__benchRun = runs[0];"
        "return document.querySelectorAll('.wfrun-step').length;");
    if (!made || !made->is_number() || made->get<int>() != kSteps) {
        state.SkipWithError(("the run did not show: " + (made ? made->dump() : made.error())).c_str());
        return;
    }
    for (auto _ : state) {
        auto idle = r->app->eval(frames_of(false, 30));
        auto busy = r->app->eval(frames_of(true, 300));
        if (!idle || !busy || !busy->is_object()) {
            state.SkipWithError("no frames were measured");
            return;
        }
        auto frames = numbers((*busy)["frames"]), still = numbers((*idle)["frames"]);
        const double p95 = quantile(frames, 0.95);
        state.SetIterationTime(p95 / 1000.0);
        state.counters["steps"] = kSteps;
        state.counters["events"] = (*busy)["events"].get<double>();
        state.counters["frame_p95_ms"] = p95;
        state.counters["frame_max_ms"] = frames.empty() ? 0 : frames.back();
        state.counters["idle_frame_p95_ms"] = quantile(still, 0.95);
    }
}
BENCHMARK(BM_ThirtyStepRunTakingTenEventsASecond)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
