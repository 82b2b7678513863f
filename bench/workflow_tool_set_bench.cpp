// Building a tab's tool set with the workflow tools, whose start tool lists
// the tab's workflows: 100 definitions in the repository's folder and 100
// in the personal one (a temporary HOME). Goal under 20 ms a build, and at
// most 3x the same tool set without the workflow tools (no outside program
// builds such a set, so the ratio is to our own).
// Counters: median_ms, without_ms, vs_without, listed.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "db/runner.hpp"
#include "support/timing.hpp"
#include "tools/files/local_fs.hpp"
#include "tools/tool_sets.hpp"
#include "workflows/tools/tools.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;

// Step 1 of the four is a check with a command, the others are agent steps. The number changes
// only the workflow's name, so all files cost about the same to read.
std::string definition(int i) {
    std::string out = fmt::format("name = \"Workflow {}\"\ndescription = \"Build, test, ship\"\n", i);
    for (int s = 0; s < 4; ++s)
        out += fmt::format("\n[[step]]\nid = \"step-{}\"\nkind = \"{}\"\ntitle = \"Step {}\"\n{}", s,
                           s == 1 ? "check" : "agent", s, s == 1 ? "check = \"make test\"\n" : "");
    return out;
}

// The order of the fields matters: repo is built from root, and context, which points at the
// runtime, is declared after it and so destroyed first.
struct Fixture {
    fs::path root = fs::temp_directory_path() / fmt::format("trelvin-wf-tools-bench-{}", getpid());
    fs::path repo = root / "repo";
    async::Runtime runtime{1, 1, 1};
    std::shared_ptr<const db::ConnectionTable> table = std::make_shared<db::ConnectionTable>();
    tools::ToolContext context;
    Fixture() {
        const fs::path personal = root / "home" / ".config" / "trelvin" / "workflows";
        fs::create_directories(repo / ".trelvin" / "workflows");
        fs::create_directories(personal);
        ::setenv("HOME", (root / "home").c_str(), 1);
        for (int i = 0; i < 100; ++i) {
            std::ofstream(repo / ".trelvin" / "workflows" / fmt::format("repo-{}.toml", i)) << definition(i);
            // Numbers go on from 100, so the names run from Workflow 0 to Workflow 199, and the
            // file prefixes differ too: no definition repeats another.
            std::ofstream(personal / fmt::format("mine-{}.toml", i)) << definition(100 + i);
        }
        context.fs = std::make_shared<tools::LocalWorkspaceFs>(runtime, repo, "repo");
        context.runtime = &runtime;
    }
    ~Fixture() {
        std::error_code ec;
        // The error code overload keeps a failed removal from throwing out of the destructor.
        fs::remove_all(root, ec);
    }
    // Both variants share every step but the registration, so the ratio of their times shows what
    // the workflow tools add.
    tools::ToolRegistry build(bool with_workflows) {
        auto registry =
            tools::build_tool_registry(table, std::make_shared<db::DenyAllGate>(), false, context);
        if (with_workflows) app::workflows::register_workflow_tools(registry, {}, repo);
        return registry;
    }
};

using trelvin::bench::median;

double median_build_seconds(Fixture& f, bool with_workflows, int rounds) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto registry = f.build(with_workflows);
        // The time is taken before the registry goes out of scope, so its destruction is not
        // counted; the benchmark loop does the same.
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(registry);
    }
    return median(times);
}

void BM_TabToolSetWith200Workflows(benchmark::State& state) {
    Fixture f;
    std::vector<double> times;
    std::size_t listed = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto registry = f.build(true);
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        const std::string description = registry.find("start_workflow")->description();
        // Each listed workflow is taken to carry one pair of backticks, so 400 of them mean 200
        // workflows.
        listed = static_cast<std::size_t>(std::count(description.begin(), description.end(), '`') / 2);
        benchmark::DoNotOptimize(registry);
    }
    // A shorter list would be quicker to build and make the time look better than it is, so any
    // other count marks the run as failed.
    if (listed != 200) state.SkipWithError(fmt::format("listed {}", listed).c_str());
    const double with = median(times);
    // At least 20 rounds, so the median stays steady when the library ran only a few iterations;
    // with 75 iterations, 75 rounds are made here too.
    const double without = median_build_seconds(f, false, std::max<int>(20, static_cast<int>(times.size())));
    state.counters["median_ms"] = with * 1000;
    state.counters["without_ms"] = without * 1000;
    if (without > 0) state.counters["vs_without"] = with / without;
    state.counters["listed"] = static_cast<double>(listed);
}
BENCHMARK(BM_TabToolSetWith200Workflows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
