// Polling the state of 30 worktrees of one repository at once, as the space
// list does. Goal: under 500 ms. The counter vs_git_status is the time of
// one poll over that of 30 `git status --porcelain` runs one after another,
// what a person's script would do for the same folders.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "git_commands/spaces.hpp"
#include "support/git_scratch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using bench::git;
using Clock = std::chrono::steady_clock;

constexpr int kWorktrees = 30;

// A repository with its main checkout and 29 linked worktrees, each with a
// changed file.
struct Scratch {
    Scratch() {
        const char* tmp = std::getenv("TMPDIR");
        root = fs::path(tmp && *tmp ? tmp : "/tmp") / ("trelvin-space-bench-" + std::to_string(::getpid()));
        fs::create_directories(root / "shop");
        bench::scratch_git_env(root);
        const fs::path repo = root / "shop";
        git(repo, {"init", "-q", "-b", "main"});
        for (int i = 0; i < 200; ++i) std::ofstream(repo / fmt::format("f{}", i)) << i << "\n";
        git(repo, {"add", "."});
        git(repo, {"commit", "-q", "-m", "first"});
        folders.push_back(repo);
        for (int i = 1; i < kWorktrees; ++i) {
            const fs::path tree = root / fmt::format("tree-{}", i);
            git(repo, {"worktree", "add", "-q", "-b", fmt::format("b{}", i), tree.string()});
            folders.push_back(tree);
        }
        for (const auto& folder : folders) std::ofstream(folder / "f0") << "changed\n";
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
    std::vector<fs::path> folders;
};

void BM_SpaceStatus30Worktrees(benchmark::State& state) {
    Scratch scratch;
    async::Runtime rt;
    std::vector<std::string> paths;
    for (const auto& folder : scratch.folders) paths.push_back(folder.string());
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto answer = rt.block_on(app::git_commands::space_status(paths));
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        if (answer.size() != paths.size() || answer[0]["dirty"] != 1) state.SkipWithError("wrong answer");
        state.SetIterationTime(took);
        ours += took;

        const auto plain = Clock::now();
        for (const auto& folder : scratch.folders) git(folder, {"status", "--porcelain"});
        theirs += std::chrono::duration<double>(Clock::now() - plain).count();
    }
    state.counters["vs_git_status"] = theirs > 0 ? ours / theirs : 0;
}

BENCHMARK(BM_SpaceStatus30Worktrees)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
