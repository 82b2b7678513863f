// The skip test of a scheduled run (the app's own fetch of origin's base,
// then the head it compares with) against the two git commands a person
// would run for it: `git fetch --quiet origin main && git rev-parse --verify
// origin/main`. Goal: at most 1.1 times the direct commands. The origin is a
// bare repository behind a file URL in a scratch home.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "async/runtime.hpp"
#include "process/output.hpp"
#include "schedules/run.hpp"
#include "support/git_scratch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;

struct Scratch {
    Scratch() {
        const char* tmp = std::getenv("TMPDIR");
        root = fs::path(tmp && *tmp ? tmp : "/tmp") / ("trelvin-skip-bench-" + std::to_string(::getpid()));
        fs::create_directories(root);
        bench::scratch_git_env(root);
        repo = root / "shop";
        bench::big_repo_with_origin(repo, root / "origin.git", 200);
        bench::git(repo, {"remote", "set-url", "origin", "file://" + (root / "origin.git").string()});
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root, repo;
};

void BM_SkipTestOfTheRun(benchmark::State& state) {
    Scratch scratch;
    async::Runtime rt;
    for (auto _ : state) {
        auto check = rt.block_on(app::schedules::remote_head(scratch.repo, "main"));
        if (!check.fetched || !check.head) state.SkipWithError("the fetch did not go through");
    }
}

void BM_FetchAndRevParseDirectly(benchmark::State& state) {
    Scratch scratch;
    const process::Environment env = process::Environment::current();
    for (auto _ : state) {
        process::Command fetch{.program = "git",
                               .args = {"-C", scratch.repo.string(), "fetch", "--quiet", "origin", "main"},
                               .env = env};
        auto fetched = process::output(std::move(fetch));
        process::Command rev{.program = "git",
                             .args = {"-C", scratch.repo.string(), "rev-parse", "--verify", "origin/main"},
                             .env = env};
        auto head = process::output(std::move(rev));
        if (!fetched || !fetched->status.success() || !head || !head->status.success())
            state.SkipWithError("git failed");
    }
}

BENCHMARK(BM_SkipTestOfTheRun)->Iterations(30)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FetchAndRevParseDirectly)->Iterations(30)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
