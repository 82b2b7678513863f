// A tab with 500 checkpoints in the real window on a private X server: 500
// turns of the fake agent, each writing a file through the agent protocol,
// so that each leaves a checkpoint with its changed file. Goal: the
// Checkpoints pane lists them and scrolls at frames under 20 ms at p95.
// Counters: checkpoints (listed by the backend), shown_ms (click on the
// pane's button to its first rows), rows_in_page (rows the page holds once
// shown); jump_p95_ms (a screenful and more a frame), step_p95_ms (one row a
// frame, as a wheel does), frame_max_ms and idle_frame_p95_ms.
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
constexpr int kCheckpoints = 500;

// Every turn writes its request id into turn.txt, so every turn changes it.
void prepare(const TestHome& home) {
    fs::create_directories(home.config() / "trelvin");
    std::ofstream(home.root() / "scenario.txt")
        << "on session/prompt\n"
           "  request fs/write_text_file {\"sessionId\":$session,\"path\":\"turn.txt\",\"content\":\"turn "
           "$id\"}\n"
           "  reply {\"stopReason\":\"end_turn\"}\n";
    trelvin::testing::write_fake_agent_config(home);
    const fs::path repo = home.root() / "repo";
    fs::create_directories(repo);
    trelvin::testing::ChildOptions options;
    options.env = {{"GIT_CONFIG_NOSYSTEM", "1"}};
    options.cwd = repo;
    (void)trelvin::testing::run_script(
        "git init -q -b main && git -c user.name=T -c user.email=t@example.com commit -q --allow-empty -m "
        "start",
        options);
}

std::string frames_of(const std::string& move, int frames) {
    return "const p = document.querySelector('.checkpoints-list'); p.scrollTop = 0;"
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

void BM_FiveHundredCheckpoints(benchmark::State& state) {
    auto r = trelvin::testing::start_bench_app(state, prepare);
    if (!r) return;
    const fs::path repo = r->home->root() / "repo";
    auto made = r->app->eval(
        kCall + "const m = await call('create_agent', {space: " + json(repo.string()).dump() +
        ", acpAgent: 'fake'}); " + until_frames("document.querySelectorAll('.rail .tab').length >= 2") +
        "[...document.querySelectorAll('.rail .tab')].at(-1).click(); " +
        until_frames("document.querySelector('.pane-head .checkpoints-toggle')") + " return m.value.id;");
    if (!made || !made->is_string()) {
        state.SkipWithError("no tab could be opened");
        return;
    }
    const std::string tab = json(made->get<std::string>()).dump();
    // One turn at a time: each waits for its checkpoint to be counted.
    for (int i = 0; i < kCheckpoints; ++i) {
        auto turn = r->app->eval(
            kCall + "await call('send_prompt', {session: " + tab + ", prompt: 'Step " + std::to_string(i) +
            "', images: []});"
            "for (let k = 0; k < 2000; k++) { const l = (await call('checkpoints')).value ?? [];"
            " if (l.length > " +
            std::to_string(i) +
            " && l[0].changed !== null) return l.length; await new Promise(r => setTimeout(r, 5)); }"
            "return -1;");
        if (!turn || !turn->is_number() || turn->get<int>() != i + 1) {
            state.SkipWithError(
                ("turn " + std::to_string(i) + " left no checkpoint: " + (turn ? turn->dump() : turn.error()))
                    .c_str());
            return;
        }
    }
    for (auto _ : state) {
        auto shown = r->app->eval(
            kCall +
            "const open = document.querySelector('.checkpoints-toggle[aria-pressed=true]'); if (open)"
            " open.click();" +
            until_frames("!document.querySelector('.checkpoints-panel')") +
            "const t0 = performance.now(); document.querySelector('.checkpoints-toggle').click();" +
            until_frames("document.querySelectorAll('.checkpoint-row').length > 0") +
            "return {ms: performance.now() - t0, rows: document.querySelectorAll('.checkpoint-row').length,"
            " listed: (await call('checkpoints')).value.length};");
        if (!shown || !shown->is_object() || (*shown)["rows"].get<int>() == 0) {
            state.SkipWithError("the checkpoints did not show");
            return;
        }
        state.counters["checkpoints"] = (*shown)["listed"].get<double>();
        state.counters["shown_ms"] = (*shown)["ms"].get<double>();
        state.counters["rows_in_page"] = (*shown)["rows"].get<double>();

        auto idle = r->app->eval(frames_of("", 30));
        auto jumps = r->app->eval(frames_of(
            "p.scrollTop = (p.scrollTop + 500) % Math.max(1, p.scrollHeight - p.clientHeight);", 60));
        auto steps = r->app->eval(frames_of("p.scrollTop += 52;", 120));
        if (!jumps || !steps || !idle) {
            state.SkipWithError("the list did not scroll");
            return;
        }
        auto jump = numbers(*jumps), step = numbers(*steps), still = numbers(*idle);
        const double p95 = quantile(jump, 0.95);
        state.SetIterationTime(p95 / 1000.0);
        state.counters["jump_p95_ms"] = p95;
        state.counters["step_p95_ms"] = quantile(step, 0.95);
        state.counters["frame_max_ms"] =
            std::max(jump.empty() ? 0 : jump.back(), step.empty() ? 0 : step.back());
        state.counters["idle_frame_p95_ms"] = quantile(still, 0.95);
    }
}
BENCHMARK(BM_FiveHundredCheckpoints)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
