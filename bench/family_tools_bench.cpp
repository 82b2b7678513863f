// Approval codes kept out of tool results: a 10 MB result with 10 live codes
// (goal: under 20 ms). check_tabs over 10 tabs in worktrees of a repository
// of 50,000 files, on the state the running application assembles (goal:
// under 3 s). HOME points into a scratch folder for the run.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>
#include <string>

#include "approvals/parent.hpp"
#include "approvals/registry.hpp"
#include "async/oneshot.hpp"
#include "async/runtime.hpp"
#include "discussions/family_tools.hpp"
#include "events/event_sink.hpp"
#include "paths/paths.hpp"
#include "secrets/secret_store.hpp"
#include "sessions/manager.hpp"
#include "state/app_state.hpp"
#include "support/app_state.hpp"
#include "support/git_scratch.hpp"
#include "testing/memory_secret_backend.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using bench::git;
using json::ordered_json;

constexpr int kFiles = 50000;
constexpr int kTabs = 10;

void BM_HideTenCodesInTenMegabytes(benchmark::State& state) {
    auto registry = app::approvals::new_approvals(nullptr);
    std::vector<std::string> codes;
    for (int i = 0; i < 10; ++i) {
        app::approvals::ApprovalRequest request;
        request.id = fmt::format("ap_{}", i + 1);
        request.code = app::approvals::new_approval_code();
        codes.push_back(request.code);
        auto [sender, receiver] = async::oneshot<std::uint8_t>();
        registry->held.emplace(request.id, app::approvals::HeldEntry{request, std::move(sender)});
    }
    // Hex-heavy text, as diffs and logs are, with each code ten times.
    std::mt19937 random(7);
    std::string text;
    text.reserve(10u << 20);
    while (text.size() < (10u << 20)) {
        text += fmt::format("{:016x} line {}\n", random(), text.size());
        if (random() % 5000 == 0) text += codes[random() % codes.size()];
    }
    for (auto _ : state) {
        // The bridge hands the result over; only the scan is timed.
        state.PauseTiming();
        std::string result = text;
        state.ResumeTiming();
        auto out = app::approvals::approvals_notice_for_parent(*registry, "read_file", std::string("t1"),
                                                               std::move(result));
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_HideTenCodesInTenMegabytes)->Unit(benchmark::kMillisecond);

struct Scratch {
    Scratch() {
        const char* tmp = std::getenv("TMPDIR");
        root =
            fs::path(tmp && *tmp ? tmp : "/tmp") / ("trelvin-check-tabs-bench-" + std::to_string(::getpid()));
        repo = root / "repos" / "big";
        fs::create_directories(root);
        bench::scratch_git_env(root);
        bench::big_repo_with_origin(repo, root / "origin.git", kFiles);
        for (int i = 0; i < kTabs; ++i) {
            const fs::path tree = root / "trees" / fmt::format("t{}", i);
            git(repo, {"worktree", "add", "-q", "-b", fmt::format("task-{}", i), tree.string(), "main"});
            std::ofstream(tree / "d0" / "f0.txt") << "changed " << i << "\n";
            worktrees.push_back(tree);
        }
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root, repo;
    std::vector<fs::path> worktrees;
};

void BM_CheckTabsOverTenWorktrees(benchmark::State& state) {
    Scratch s;
    fs::create_directories(paths::config_dir());
    async::Runtime rt;
    auto app_state = bench::start_bench_state(rt, state);
    if (!app_state) return;
    for (const auto& tree : s.worktrees)
        rt.block_on(app::sessions::add_tab(*app_state->sessions, "big", tree, std::nullopt, "task"));
    auto tool = app::discussions::make_check_tabs_tool(app::state::tab_tools_context(*app_state));
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto out = rt.block_on(tool->call(ordered_json::object(), calls::CallContext{}));
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (out.is_error) state.SkipWithError(out.text.c_str());
        benchmark::DoNotOptimize(out);
    }
    // The first call meets the worktrees as made; the later ones as it left them.
    if (times.empty()) return;
    state.counters["fresh_ms"] = times.front();
    state.counters["settled_ms"] = times.back();
}
BENCHMARK(BM_CheckTabsOverTenWorktrees)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
