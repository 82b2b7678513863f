// review_diff in a repository of 20,000 files with 100 and with 500 changed
// files (goals: under 1 s and under 3 s): the snapshot, the listing and each
// file's own diff. BM_OneGitDiff is one `git diff` of the same range, the
// yardstick the goals are read against (report the ratio of the two).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include "async/runtime.hpp"
#include "git/runner.hpp"
#include "review/commands.hpp"
#include "review/diff.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;

constexpr int kFiles = 20000;

struct Repo {
    fs::path top;
    std::string base;
};

void must(int status) {
    if (status != 0) throw std::runtime_error("git failed");
}

// Made once per count of changed files; every process of it is git's.
const Repo& repo_with(int changed) {
    // The repositories go when the program ends.
    struct Made {
        std::map<int, Repo> repos;
        ~Made() {
            for (const auto& [count, repo] : repos) fs::remove_all(repo.top);
        }
    };
    static Made made;
    auto& repos = made.repos;
    if (auto found = repos.find(changed); found != repos.end()) return found->second;
    Repo repo;
    repo.top =
        fs::temp_directory_path() / fmt::format("trelvin-review-diff-bench-{}-{}", ::getpid(), changed);
    fs::remove_all(repo.top);
    for (int i = 0; i < kFiles; ++i) {
        const fs::path file = repo.top / fmt::format("src/m{}/f{}.txt", i % 200, i);
        fs::create_directories(file.parent_path());
        std::ofstream(file) << fmt::format("file {}\nline two\nline three\nline four\n", i);
    }
    const std::string git = fmt::format("git -C '{}' ", repo.top.string());
    must(std::system((git + "init -q -b main && " + git + "-c user.name=b -c user.email=b@b add -A && " +
                      git + "-c user.name=b -c user.email=b@b commit -qm base")
                         .c_str()));
    for (int i = 0; i < changed; ++i)
        std::ofstream(repo.top / fmt::format("src/m{}/f{}.txt", i % 200, i * 37 % kFiles), std::ios::app)
            << "an added line\n";
    repo.base = "HEAD";
    return repos.emplace(changed, std::move(repo)).first->second;
}

void BM_ReviewDiff(benchmark::State& state) {
    const Repo& repo = repo_with(static_cast<int>(state.range(0)));
    async::Runtime runtime{2, 2};
    std::size_t files = 0;
    for (auto _ : state) {
        files = runtime.block_on([&]() -> boost::asio::awaitable<std::size_t> {
            auto now = co_await app::review::review_snapshot(repo.top);
            auto diffs = co_await app::review::review_file_diffs(repo.top, repo.base, *now);
            co_return diffs ? diffs->size() : 0;
        }());
    }
    state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_ReviewDiff)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_OneGitDiff(benchmark::State& state) {
    const Repo& repo = repo_with(static_cast<int>(state.range(0)));
    async::Runtime runtime{2, 2};
    for (auto _ : state) {
        runtime.block_on([&]() -> boost::asio::awaitable<void> {
            std::vector<std::string> args = {"diff", repo.base};
            co_await git::run_git(repo.top, std::move(args));
        }());
    }
}
BENCHMARK(BM_OneGitDiff)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
