// A workflow's check guard and check step:
// - a runner scan for "npm test" of a tree of 19,000 entries beside a
//   node_modules of 200,000: goal under 100 ms warm (scan_ms), and at most
//   1x the time of `find` pruning the same folders piped to `sha256sum`
//   (find_ratio);
// - run_step_check of `true` against `bash -lc true` run directly: goal at
//   most 1.2x (time_ratio).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "process/output.hpp"
#include "sessions/manager.hpp"
#include "sessions/neighbours.hpp"
#include "support/timing.hpp"
#include "workflows/host/runner.hpp"
#include "workflows/host/steps.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using bench::seconds_of;

// Throws when the program can't be run or exits with an error, so a command that failed early
// never passes for a fast one.
void exec(const fs::path& folder, const std::string& program, std::vector<std::string> args) {
    process::Command cmd{
        .program = program, .args = std::move(args), .env = process::Environment::current(), .cwd = folder};
    auto ran = process::output(std::move(cmd));
    if (!ran || !ran->status.success()) throw std::runtime_error(program + " failed");
}

void sh(const fs::path& folder, const std::string& script) { exec(folder, "/bin/sh", {"-c", script}); }

// 19,000 entries: 190 folders of 98 files and a package.json, 10 of them
// two levels down; and a node_modules of 200,000.
fs::path make_tree() {
    const fs::path root = fs::temp_directory_path() / fmt::format("trelvin-runner-bench-{}", ::getpid());
    fs::create_directories(root);
    for (int d = 0; d < 190; ++d) {
        // The first ten go one level further down, as "deep/w3" beside "w42", so the scan has to
        // look below the top folders.
        const fs::path dir = root / (d < 10 ? fmt::format("deep/w{}", d) : fmt::format("w{}", d));
        fs::create_directories(dir);
        std::ofstream(dir / "package.json") << "{\"scripts\":{\"test\":\"true\"}}";
        // Each unnamed stream creates an empty file and closes it at once. With its package.json
        // and the folder itself that makes 100 entries per folder.
        for (int f = 0; f < 98; ++f) std::ofstream(dir / fmt::format("f{}.js", f));
    }
    for (int d = 0; d < 2000; ++d) {
        const fs::path dir = root / "node_modules" / fmt::format("p{}", d);
        fs::create_directories(dir);
        std::ofstream(dir / "package.json") << "{}";
        for (int f = 0; f < 98; ++f) std::ofstream(dir / fmt::format("f{}.js", f));
    }
    return root;
}

void BM_RunnerScanBesideNodeModules(benchmark::State& state) {
    const fs::path root = make_tree();
    // -prune comes first and is true for the named folders, so -o skips the rest for them and find
    // doesn't descend. The names go out ended by a zero byte, which xargs -0 expects.
    const std::string find =
        "find . \\( -name node_modules -o -name .git -o -name dist -o -name build -o -name .venv -o -name "
        "target "
        "-o -name vendor \\) -prune -o -name package.json -type f -print0 | xargs -0 sha256sum > /dev/null";
    // An unmeasured scan fills the file cache, so the first timed pass isn't slower than the
    // others.
    app::workflows::scan_runner_files(root, "npm test");  // warm
    double scan = 0, ratio = 0;
    std::size_t files = 0;
    for (auto _ : state) {
        scan = seconds_of([&] { files = app::workflows::scan_runner_files(root, "npm test").files.size(); });
        // Both sides are timed in the same pass, under the same cache and load. A value below 1
        // means the scan was faster than find. Each pass overwrites the last, so the counters show
        // the final one.
        ratio = scan / seconds_of([&] { sh(root, find); });
    }
    fs::remove_all(root);
    state.counters["files"] = static_cast<double>(files);
    state.counters["scan_ms"] = scan * 1000;
    state.counters["find_ratio"] = ratio;
}
// The time printed by the library covers the scan and the find command together; scan_ms is the
// scan alone.
BENCHMARK(BM_RunnerScanBesideNodeModules)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The least a sessions manager can be given: no archived names, default caps and no approval level
// for any tab.
struct NoNeighbours final : app::sessions::TabNeighbours {
    std::set<std::string> archived_agent_names() override { return {}; }
    app::sessions::Caps current_caps() override { return {}; }
    boost::asio::awaitable<std::optional<std::uint8_t>> tab_approval_level(app::sessions::Session&) override {
        co_return std::nullopt;
    }
};

void BM_StepCheckOfTrue(benchmark::State& state) {
    async::Runtime rt;
    // No store is passed, so nothing here depends on saved sessions.
    auto manager = app::sessions::new_sessions_manager(rt, std::nullopt, std::make_shared<NoNeighbours>());
    app::workflows::Run run;
    // No tab is ever added to this manager, so the id names none that is open.
    run.session = "closed";
    // The direct runs below start in this folder too, so both sides work in the same place.
    run.space = fs::temp_directory_path().string();
    run.workflow.name = "bench";
    double ratio = 0;
    // Starting a process takes a slightly different time on each try; twenty in a row on each side
    // even that out.
    constexpr int kRounds = 20;
    for (auto _ : state) {
        const double step = seconds_of([&] {
            for (int i = 0; i < kRounds; ++i)
                rt.block_on(app::workflows::run_step_check({.manager = *manager,
                                                            .report = [](const calls::BackgroundJob&) {},
                                                            .options = {.shell = "/bin/bash"}},
                                                           run, "true", 60));
        });
        const double direct = seconds_of([&] {
            // The same shell program as the step check is given, one run after the other as above.
            // With -l bash also reads its profile files, and that time is part of the direct
            // figure.
            for (int i = 0; i < kRounds; ++i) exec(run.space, "/bin/bash", {"-lc", "true"});
        });
        ratio = step / direct;
    }
    state.counters["time_ratio"] = ratio;
}
// Real time, as the cost lies in child processes that the CPU time of this thread doesn't show.
BENCHMARK(BM_StepCheckOfTrue)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
