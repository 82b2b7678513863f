// A 20k-line diff in the real window on a private X server: a file of 9999
// changed lines (9999 removed, 9999 added) in a tab's review. Goals: the
// diff shown within 500 ms of its text arriving, and scrolling it at frames
// under 20 ms at p95. `git diff` itself is timed on the same change, the
// program a person would otherwise read it with.
// Counters: git_diff_ms (git diff of the file, as a process), command_ms
// (the review's diff command from the page), shown_after_command_ms (click
// to the first rows, less the command), rows_in_page (rows the page holds
// once shown); jump_p95_ms (a screenful and more a frame), step_p95_ms
// (three rows a frame, as a wheel does), frame_max_ms and idle_frame_p95_ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/app_session.hpp"
#include "support/bench_app.hpp"
#include "testing/run_child.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using trelvin::testing::BenchApp;
using trelvin::testing::numbers;
using trelvin::testing::quantile;
using trelvin::testing::TestHome;
using trelvin::testing::until_frames;

const std::string kCall = trelvin::testing::kPageCallJs;
constexpr int kLines = 9999;

trelvin::testing::ChildOptions in(const fs::path& folder) {
    trelvin::testing::ChildOptions options;
    options.env = {{"GIT_CONFIG_NOSYSTEM", "1"}};
    options.cwd = folder;
    return options;
}

// The repository with every line of big.txt changed and not committed.
void prepare(const TestHome& home) {
    fs::create_directories(home.config() / "trelvin");
    std::ofstream(home.root() / "scenario.txt")
        << "on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n";
    trelvin::testing::write_fake_agent_config(home);
    const fs::path repo = home.root() / "repo";
    fs::create_directories(repo);
    {
        std::ofstream out(repo / "big.txt");
        for (int i = 0; i < kLines; ++i) out << "line " << i << " of the file as it was\n";
    }
    (void)trelvin::testing::run_script(
        "git init -q -b main && git add big.txt && git -c user.name=T -c user.email=t@example.com commit -q "
        "-m "
        "big",
        in(repo));
    std::ofstream out(repo / "big.txt");
    for (int i = 0; i < kLines; ++i) out << "line " << i << " of the file as it is now, longer\n";
}

// Frame times of `frames` frames, each after `move` (a page statement),
// after ten frames of the same that are not timed: the first scroll of a
// panel sets up what later ones reuse, and frame_max_ms reports it.
std::string frames_of(const std::string& move, int frames) {
    return "const p = document.querySelector('.review-panel'); p.scrollTop = 0;"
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

void BM_TwentyThousandLineDiff(benchmark::State& state) {
    auto r = trelvin::testing::start_bench_app(state, prepare);
    if (!r) return;
    const fs::path repo = r->home->root() / "repo";
    auto made = r->app->eval(
        kCall + "const m = await call('create_agent', {space: " + json(repo.string()).dump() +
        ", acpAgent: 'fake'}); " + until_frames("document.querySelectorAll('.rail .tab').length >= 2") +
        "[...document.querySelectorAll('.rail .tab')].at(-1).click(); " +
        until_frames("document.querySelector('.pane-head .review-toggle')") + " return m.value.id;");
    if (!made || !made->is_string()) {
        state.SkipWithError("no tab could be opened");
        return;
    }
    const std::string tab = made->get<std::string>();
    for (auto _ : state) {
        const auto g0 = std::chrono::steady_clock::now();
        const auto git = trelvin::testing::run_script("git diff -- big.txt > /dev/null", in(repo));
        const double git_ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - g0).count();
        auto t = r->app->eval(
            kCall +
            "const open = document.querySelector('.review-toggle[aria-pressed=true]'); if (open) "
            "open.click();" +
            until_frames("!document.querySelector('.review-panel')") +
            "let t0 = performance.now(); await call('review_diff', {session: " + json(tab).dump() +
            ", range: {kind: 'uncommitted'}}); const command = performance.now() - t0;"
            "t0 = performance.now(); document.querySelector('.review-toggle').click();" +
            until_frames("document.querySelector('.review-file .diff-row.del')") +
            "const shown = performance.now() - t0;"
            "return {command, shown, rows: document.querySelectorAll('.diff-row').length,"
            " text: document.querySelector('.diff-row.del .code')?.textContent ?? ''};");
        if (!t || !t->is_object() || !git || git->exit_code != 0) {
            state.SkipWithError("the diff did not show");
            return;
        }
        const double command = (*t)["command"].get<double>(), shown = (*t)["shown"].get<double>();
        if ((*t)["text"].get<std::string>().find("line 0 of the file as it was") == std::string::npos) {
            state.SkipWithError(("the first removed line is not the file's: " + t->dump()).c_str());
            return;
        }
        state.counters["git_diff_ms"] = git_ms;
        state.counters["command_ms"] = command;
        state.counters["shown_after_command_ms"] = std::max(0.0, shown - command);
        state.counters["rows_in_page"] = (*t)["rows"].get<double>();

        auto idle = r->app->eval(frames_of("", 30));
        auto jumps = r->app->eval(frames_of(
            "p.scrollTop = (p.scrollTop + 1600) % Math.max(1, p.scrollHeight - p.clientHeight);", 40));
        auto steps = r->app->eval(frames_of("p.scrollTop += 48;", 60));
        if (!jumps || !steps || !idle) {
            state.SkipWithError(("the diff did not scroll: " + (!jumps   ? jumps.error()
                                                                : !steps ? steps.error()
                                                                         : idle.error()))
                                    .c_str());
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
BENCHMARK(BM_TwentyThousandLineDiff)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
