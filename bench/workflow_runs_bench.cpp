// Saving a run into a 10 MB workflow-runs.json (1050 runs of 35 workflows,
// each with three checked steps): goal under 100 ms for the whole save
// (read, parse, store_run, write, rename), and at most 1x the time of
// `jq -c . workflow-runs.json > out` on the same file (vs_jq; skipped
// without /usr/bin/jq). store_run alone on the same list in memory.
// Counters: median_ms, file_bytes, vs_jq.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "process/output.hpp"
#include "support/timing.hpp"
#include "workflows/runs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using namespace std::chrono_literals;
using app::workflows::Run;

// Builds 1050 finished runs in memory and times four operations on them: saving one run to a file,
// storing one run in a list, parsing the JSON text and producing it. ten_megabytes supplies the
// same data to each benchmark, so their figures can be set side by side. The save and store
// benchmarks time each pass with their own steady_clock and report the median; the other two rely
// on the library's timing. The save benchmark works in a temporary directory named after the
// process id, and measures jq on the same file before removing it.
Run sample_run(int workflow, int n) {
    Run run;
    run.id = fmt::format("wr_{}_{}", workflow, n);
    run.workflow.id = fmt::format("flow-{}", workflow);
    run.workflow.name = "Release train";
    run.workflow.path = fmt::format("/home/ada/src/app/.trelvin/workflows/flow-{}.toml", workflow);
    run.tab = "agent-12";
    run.session = "s-1";
    run.space = "/home/ada/src/app";
    run.branch = "main";
    run.status = app::workflows::RunStatus::Done;
    // Runs with the same n start in the same second in all 35 workflows; within one workflow, a
    // higher n is a later run.
    run.started = 1'700'000'000 + n;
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
        // The 47-byte line is appended until 2000 bytes are reached, so 43 copies make 2021 bytes.
        // Its two quotes and newline need escaping in JSON, which makes 2150 bytes in the file and
        // exercises the escaping code on both write and read.
        std::string output;
        while (output.size() < 2000) output += "test result: ok. 120 passed; 0 failed \"quoted\"\n";
        step_run.check =
            app::review::CheckRun{.passed = true, .summary = "make test passed", .output = output};
        run.steps.push_back(std::move(step_run));
    }
    return run;
}

std::vector<Run> ten_megabytes() {
    std::vector<Run> runs;
    for (int n = 0; n < 30; ++n)
        for (int w = 0; w < 35; ++w) runs.push_back(sample_run(w, n));
    return runs;
}

using trelvin::bench::median;

// Seconds of one `jq -c . file > out` through the shell, the median of 5.
double jq_seconds(const fs::path& file) {
    // 0 stands for no measurement, here and when a run of jq fails; the caller then leaves vs_jq
    // out instead of dividing by it.
    if (!fs::exists("/usr/bin/jq")) return 0;
    const fs::path out = file.string() + ".jq";
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        // The output redirection needs a shell, so the time includes starting /bin/sh as well as
        // jq.
        auto ran = process::output(process::Command{.program = "/bin/sh",
                                                    .args = {"-c", fmt::format("/usr/bin/jq -c . '{}' > '{}'",
                                                                               file.string(), out.string())},
                                                    .env = {}},
                                   {.timeout = 60s});
        if (!ran || !ran->status.success()) return 0;
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    fs::remove(out);
    return median(times);
}

void BM_SaveRunInto10MBFile(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / fmt::format("trelvin-runs-bench-{}", getpid());
    fs::create_directories(dir);
    const fs::path file = dir / "workflow-runs.json";
    const std::vector<Run> runs = ten_megabytes();
    auto text = app::workflows::write_workflow_runs_json(runs);
    if (!text) {
        state.SkipWithError(text.error().c_str());
        return;
    }
    app::workflows::write_private_file_quietly(file, *text);
    // A run saved again after a change keeps the file's size.
    Run again = runs[runs.size() / 2];
    std::vector<double> times;
    for (auto _ : state) {
        // A new note for each pass makes each save carry a real change. It is set before the clock
        // starts, so formatting it is not part of median_ms.
        again.steps[0].note = fmt::format("note {}", times.size());
        const auto start = std::chrono::steady_clock::now();
        app::workflows::save_run_to_file(file, again);
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    // The saved run has the id of one already in the file (index 525 is wr_0_15), so the save must
    // replace it: a count other than 1050 means runs were dropped or the run was added a second
    // time.
    if (app::workflows::read_workflow_runs(file).size() != runs.size())
        state.SkipWithError("the save lost runs");
    state.counters["median_ms"] = median(times) * 1000;
    state.counters["file_bytes"] = static_cast<double>(fs::file_size(file));
    // static keeps the jq measurement to one per process, even if the library calls this function
    // again. It has to come before remove_all, since jq reads the file.
    static const double jq = jq_seconds(file);
    if (jq > 0) state.counters["vs_jq"] = median(times) / jq;
    fs::remove_all(dir);
}
BENCHMARK(BM_SaveRunInto10MBFile)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_StoreRunIn10MBList(benchmark::State& state) {
    const std::vector<Run> runs = ten_megabytes();
    Run again = runs[runs.size() / 2];
    std::vector<double> times;
    for (auto _ : state) {
        state.PauseTiming();
        // store_run changes the list it is given, so each pass gets a new copy of the 1050 runs.
        // The copying is kept out of both clocks: the library's is paused, and the local one
        // starts later.
        std::vector<Run> list = runs;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        app::workflows::store_run(list, again);
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(list);
    }
    state.counters["median_ms"] = median(times) * 1000;
}
BENCHMARK(BM_StoreRunIn10MBList)->Unit(benchmark::kMillisecond)->Iterations(20);

// The two halves of a save.
void BM_Read10MBFile(benchmark::State& state) {
    // The text is built once, outside the loop, and parsed from memory, so reading from disk is
    // not part of this figure.
    auto text = app::workflows::write_workflow_runs_json(ten_megabytes());
    for (auto _ : state) benchmark::DoNotOptimize(app::workflows::parse_workflow_runs(*text));
}
BENCHMARK(BM_Read10MBFile)->Unit(benchmark::kMillisecond)->Iterations(10);

// Measures producing the JSON text alone; nothing is written to disk.
void BM_Write10MBList(benchmark::State& state) {
    const std::vector<Run> runs = ten_megabytes();
    for (auto _ : state) benchmark::DoNotOptimize(app::workflows::write_workflow_runs_json(runs));
}
BENCHMARK(BM_Write10MBList)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
