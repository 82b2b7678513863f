// review_diff in a repository of 20,000 files with 100 and with 1,000
// changed files, as the app runs it: the range diff against main on the
// assembled state (the snapshot, the base, the anchors, the listing and each
// file's own diff), beside one `git diff main` process on the same change.
// Goal: at most 1.0x that process. The two run in interleaved pairs once
// their answers are found the same (the same files and hunks); vs_git_diff
// is the ratio of the medians, pairs_lo/pairs_hi the spread of the pairs'.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <vector>

#include "async/runtime.hpp"
#include "process/output.hpp"
#include "review/commands.hpp"
#include "review/diff.hpp"
#include "support/app_state.hpp"
#include "support/git_scratch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using Clock = std::chrono::steady_clock;

// TRELVIN_REVIEW_DIFF_FILES sets another size (a repository as large as
// the kernel's has about 100,000).
int file_count() {
    const char* set = std::getenv("TRELVIN_REVIEW_DIFF_FILES");
    const int n = set != nullptr ? std::atoi(set) : 0;
    return n > 1000 ? n : 20000;
}
const int kFiles = file_count();

// A branch "work" off main whose work tree changes `changed` files.
const fs::path& repo_with(int changed) {
    // The repositories go when the program ends.
    struct Made {
        std::map<int, fs::path> repos;
        ~Made() {
            for (const auto& [count, top] : repos) fs::remove_all(top);
        }
    };
    static Made made;
    if (auto found = made.repos.find(changed); found != made.repos.end()) return found->second;
    const fs::path top =
        fs::temp_directory_path() / fmt::format("trelvin-review-diff-bench-{}-{}", ::getpid(), changed);
    fs::remove_all(top);
    bench::scratch_git_env(top.parent_path() / fmt::format("trelvin-review-diff-home-{}", ::getpid()));
    for (int i = 0; i < kFiles; ++i) {
        const fs::path file = top / fmt::format("src/m{}/f{}.txt", i % 200, i);
        fs::create_directories(file.parent_path());
        std::ofstream(file) << fmt::format("file {}\nline two\nline three\nline four\n", i);
    }
    bench::git(top, {"init", "-q", "-b", "main"});
    bench::git(top, {"add", "-A"});
    bench::git(top, {"commit", "-qm", "base"});
    bench::git(top, {"checkout", "-qb", "work"});
    for (int i = 0; i < changed; ++i) {
        const int f = i * 37 % kFiles;
        std::ofstream(top / fmt::format("src/m{}/f{}.txt", f % 200, f), std::ios::app) << "an added line\n";
    }
    // Settled, as a work tree a person has used is: no entry left racily clean.
    bench::git(top, {"update-index", "-q", "--really-refresh"});
    return made.repos.emplace(changed, top).first->second;
}

std::string git_diff_main(const fs::path& top) {
    process::Command cmd{.program = "git",
                         .args = {"-C", top.string(), "diff", "main"},
                         .env = process::Environment::current()};
    auto out = process::output(std::move(cmd));
    if (!out || !out->status.success()) throw std::runtime_error("git diff main failed");
    return std::move(out->out.bytes);
}

double median(std::vector<double> xs) {
    std::ranges::sort(xs);
    return xs.empty() ? 0 : xs[xs.size() / 2];
}

void BM_ReviewDiffAgainstGitDiffMain(benchmark::State& state) {
    const fs::path& top = repo_with(static_cast<int>(state.range(0)));
    async::Runtime runtime;
    auto app = bench::start_bench_state(runtime, state);
    if (!app) return;
    auto ours = [&] {
        return runtime.block_on(app::review::review_range_diff(*app->review, top, "bench", {}));
    };
    // The answers first: the same files and hunks, in git's order.
    auto first = ours();
    if (!first) return state.SkipWithError(first.error().c_str());
    std::string joined;
    for (const auto& [path, diff] : first->files) joined += diff + "\n";
    const auto theirs_files = app::review::parse_review_diff(git_diff_main(top));
    if (app::review::parse_review_diff(joined) != theirs_files ||
        first->files.size() != static_cast<std::size_t>(state.range(0)))
        return state.SkipWithError("the answers differ from git diff main");

    std::vector<double> ours_s, theirs_s, pairs;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto diff = ours();
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        if (!diff || diff->files.size() != first->files.size()) state.SkipWithError("wrong answer");
        state.SetIterationTime(took);
        const auto plain = Clock::now();
        benchmark::DoNotOptimize(git_diff_main(top));
        const double git = std::chrono::duration<double>(Clock::now() - plain).count();
        ours_s.push_back(took);
        theirs_s.push_back(git);
        pairs.push_back(took / git);
    }
    state.counters["git_diff_ms"] = median(theirs_s) * 1000;
    state.counters["ours_ms"] = median(ours_s) * 1000;
    state.counters["vs_git_diff"] = median(ours_s) / median(theirs_s);
    state.counters["pairs_lo"] = *std::ranges::min_element(pairs);
    state.counters["pairs_hi"] = *std::ranges::max_element(pairs);
}
BENCHMARK(BM_ReviewDiffAgainstGitDiffMain)
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(15)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
