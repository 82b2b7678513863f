// A 30-step run driven through its transitions with 8000-byte check
// outputs: every step fails its check once (the retry text), passes, takes
// a second pass and passes again; the loop's texts built on the way and the
// outbox taken after each change, as the engine does. Goal: under 1 ms a
// transition. Counters: us_per_transition, transitions.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <string>

#include "workflows/texts.hpp"
#include "workflows/transitions.hpp"

namespace {

using namespace trelvin::app::workflows;
namespace review = trelvin::app::review;

// The retries and loops must fit the script in BM_ThirtyStepRun: one failed check needs at least
// one retry, and the second pass needs loops of 2.
Workflow thirty_steps() {
    Workflow wf{};
    wf.name = "Bench";
    wf.icon = "flow";
    for (int i = 0; i < 30; ++i) {
        Step s{};
        s.id = fmt::format("step-{}", i);
        s.title = fmt::format("Step number {}", i);
        s.icon = "box";
        s.instructions = std::string(3000, 'i');
        s.check = "make test";
        s.on_fail = OnFail::Retry;
        s.retries = 2;
        s.loops = 2;
        wf.steps.push_back(std::move(s));
    }
    return wf;
}

void BM_ThirtyStepRun(benchmark::State& state) {
    const Workflow wf = thirty_steps();
    const review::CheckRun failed{.passed = false, .summary = "3 failed", .output = std::string(8000, 'o')};
    const review::CheckRun passed{.passed = true, .summary = "ok", .output = std::string(8000, 'p')};
    std::size_t transitions = 0;
    double secs = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        auto run = new_run("wr_1", wf, "Ada", "s", "/x", "main", "go", false);
        run.parent = {"t0", "Boss"};
        std::size_t count = 0;
        // Counts one transition, keeps its result from being optimised away and empties the
        // outbox, which would otherwise grow through the whole run.
        auto take = [&](auto&& result) {
            ++count;
            benchmark::DoNotOptimize(result);
            run.outbox.clear();
        };
        // Marks start at 1 while the baseline is set to 0 before each pass, so a report's mark
        // never equals its baseline.
        for (std::uint64_t mark = 1;; ++mark) {
            auto next = next_step_or_finish(run);
            take(next);
            // Anything but an agent turn ends the run. With all 30 steps played, the count is 30 x
            // 9 + 1 = 271, the last being the call that found no further turn.
            if (next.kind != NextAction::Kind::AgentTurn) break;
            const std::size_t i = run.current;
            // A reference into the run's own copy of the steps, so it holds only while that list
            // is not resized.
            const auto& id = run.workflow.steps[i].id;
            take(i == 0 ? workflow_intro_message(run) : step_done_message(run));
            run.steps[i].baseline_mark = std::optional<std::uint64_t>{0};
            take(report_workflow_step(run, id, mark, "did it"));
            take(apply_check_result(run, i, failed));
            take(report_workflow_step(run, id, mark, "fixed"));
            take(apply_check_result(run, i, passed));
            take(pass_done_message(run));
            run.steps[i].baseline_mark = std::optional<std::uint64_t>{0};
            take(report_workflow_step(run, id, mark, "improved"));
            take(apply_check_result(run, i, passed));
        }
        // Includes making the run, so that cost is spread over the transitions.
        secs += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        transitions += count;
    }
    state.counters["transitions"] =
        static_cast<double>(transitions) / static_cast<double>(state.iterations());
    // Over all iterations: 542 transitions in 0.00542 s give 10 us each.
    state.counters["us_per_transition"] = secs * 1e6 / static_cast<double>(transitions);
}
BENCHMARK(BM_ThirtyStepRun)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
