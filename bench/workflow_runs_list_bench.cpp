// The workflow_runs answer over 1,000 stored runs (20 workflows at the cap
// of 50 runs, each with three checked steps, about 10 MB) and 20 live runs:
// read the file, merge with the live runs, give stored runs their tab's
// session, sort newest first and write the JSON answer. Goal under 200 ms,
// and at most 1x the time of `jq -c 'sort_by(.started) | reverse'` on the
// same file (vs_jq; skipped without /usr/bin/jq). The open tabs are taken
// as read: the command copies them before this part starts.
// Counters: median_ms, file_bytes, runs, vs_jq.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "json/writer.hpp"
#include "paths/paths.hpp"
#include "process/output.hpp"
#include "support/timing.hpp"
#include "workflows/engine.hpp"
#include "workflows/host/commands.hpp"
#include "workflows/runs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using namespace std::chrono_literals;
using app::workflows::Run;

constexpr int kWorkflows = 20;
constexpr int kRunsEach = 50;
constexpr int kLive = 20;

Run sample_run(int workflow, int n) {
    Run run;
    run.id = fmt::format("wr_{}_{}", workflow, n);
    run.workflow.id = fmt::format("flow-{}", workflow);
    run.workflow.name = "Release train";
    run.workflow.path = fmt::format("/home/ada/src/app/.trelvin/workflows/flow-{}.toml", workflow);
    run.tab = fmt::format("agent-{}", n % 12);
    run.session = "s-old";
    run.space = "/home/ada/src/app";
    run.branch = "main";
    run.status = app::workflows::RunStatus::Done;
    // Interleaved in time across workflows, with ties.
    run.started = 1'700'000'000 + n * 7 + workflow % 5;
    run.ended = run.started + 60;
    for (int i = 0; i < 3; ++i) {
        app::workflows::Step step;
        step.id = fmt::format("step-{}", i);
        step.title = "Run the tests";
        step.icon = "flask";
        step.instructions = "Read the diff, fix what fails, keep notes short.";
        step.check = "make test";
        run.workflow.steps.push_back(step);
        app::workflows::StepRun step_run;
        step_run.status = app::workflows::StepStatus::Done;
        step_run.started = run.started;
        step_run.ended = run.ended;
        step_run.note = "all green";
        std::string output;
        while (output.size() < 2000) output += "test result: ok. 120 passed; 0 failed \"quoted\"\n";
        step_run.check =
            app::review::CheckRun{.passed = true, .summary = "make test passed", .output = output};
        run.steps.push_back(std::move(step_run));
    }
    return run;
}

using trelvin::bench::median;

// Seconds of one jq sort of the file through the shell, the median of 5.
double jq_seconds(const fs::path& file) {
    if (!fs::exists("/usr/bin/jq")) return 0;
    const fs::path out = file.string() + ".jq";
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto ran = process::output(
            process::Command{
                .program = "/bin/sh",
                .args = {"-c", fmt::format("/usr/bin/jq -c 'sort_by(.started) | reverse' '{}' > '{}'",
                                           file.string(), out.string())},
                .env = {}},
            {.timeout = 60s});
        if (!ran || !ran->status.success()) return 0;
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    fs::remove(out);
    return median(times);
}

// The answer's text, as the command writes it.
std::size_t answer_bytes(const std::vector<Run>& runs) {
    json::ordered_json out = json::ordered_json::array();
    for (const Run& run : runs) {
        auto value = app::workflows::run_value(run);
        if (value) out.push_back(std::move(*value));
    }
    auto text = json::write_compact(out);
    return text ? text->size() : 0;
}

void BM_WorkflowRunsOver1000Stored20Live(benchmark::State& state) {
    std::string base = (fs::temp_directory_path() / "trelvin-runs-list-bench-XXXXXX").string();
    if (!::mkdtemp(base.data())) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const fs::path home = base;
    ::setenv("HOME", home.c_str(), 1);
    fs::create_directories(paths::config_dir());

    std::vector<Run> stored;
    for (int n = kRunsEach - 1; n >= 0; --n)
        for (int w = 0; w < kWorkflows; ++w) stored.push_back(sample_run(w, n));
    auto text = app::workflows::write_workflow_runs_json(stored);
    if (!text) {
        state.SkipWithError(text.error().c_str());
        return;
    }
    const fs::path file = app::workflows::workflow_runs_file();
    app::workflows::write_private_file_quietly(file, *text);

    app::workflows::WorkflowEngine engine;
    app::workflows::OpenTabs tabs;
    for (int i = 0; i < kLive; ++i) {
        // Live copies of stored runs, and runs of their own.
        Run live = i % 2 == 0 ? stored[static_cast<std::size_t>(i) * 7] : sample_run(i, 1000 + i);
        live.id = i % 2 == 0 ? live.id : fmt::format("wr_live_{}", i);
        live.session = fmt::format("tab-{}", i);
        live.status = app::workflows::RunStatus::Failed;
        if (engine.put_back_resumed(std::move(live), 0)) {
            state.SkipWithError("a live run could not be put in place");
            return;
        }
        tabs[fmt::format("agent-{}", i)] = fmt::format("tab-{}", i);
    }

    std::vector<double> times;
    std::size_t listed = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const std::vector<Run> runs = app::workflows::gather_workflow_runs(engine, nullptr, tabs, std::nullopt);
        benchmark::DoNotOptimize(answer_bytes(runs));
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        listed = runs.size();
    }
    if (listed != stored.size() + kLive / 2) state.SkipWithError("the merge lost or doubled runs");
    state.counters["median_ms"] = median(times) * 1000;
    state.counters["file_bytes"] = static_cast<double>(fs::file_size(file));
    state.counters["runs"] = static_cast<double>(listed);
    static const double jq = jq_seconds(file);
    if (jq > 0) state.counters["vs_jq"] = median(times) / jq;
    fs::remove_all(home);
}
BENCHMARK(BM_WorkflowRunsOver1000Stored20Live)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
