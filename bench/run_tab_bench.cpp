// Opening a scheduled run's tab in a repository of 50,000 files, on the
// state the running application assembles (the job's agent is the fake
// agent), against a plain `git worktree add -b` of a branch of the same
// kind in the same repository. Goal: open_run_tab within 1.3 times the
// plain run. HOME points into a scratch folder for the run, so the
// worktrees land there.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "async/runtime.hpp"
#include "events/event_sink.hpp"
#include "paths/paths.hpp"
#include "schedules/run_tab.hpp"
#include "secrets/secret_store.hpp"
#include "state/app_end.hpp"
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

struct Scratch {
    Scratch() {
        const char* tmp = std::getenv("TMPDIR");
        root = fs::path(tmp && *tmp ? tmp : "/tmp") / ("trelvin-run-tab-bench-" + std::to_string(::getpid()));
        repo = root / "repos" / "big";
        fs::create_directories(root);
        bench::scratch_git_env(root);
        bench::big_repo_with_origin(repo, root / "origin.git", kFiles);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root, repo;
};

Scratch& scratch() {
    static Scratch made;
    return made;
}

// A distinct run time per iteration, so every branch is new.
util::LocalDateTime run_time(int n) { return {2026, 2, 1 + n / (24 * 60), {(n / 60) % 24, n % 60}}; }

void BM_PlainWorktreeAdd(benchmark::State& state) {
    auto& s = scratch();
    int n = 0;
    for (auto _ : state) {
        const std::string branch = app::schedules::run_branch_name("plain", run_time(n++));
        git(s.repo, {"worktree", "add", "-q", "-b", branch, (s.root / "plain" / branch).string(), "main"});
    }
}

void BM_OpenRunTab(benchmark::State& state) {
    auto& s = scratch();
    const fs::path agent = fs::read_symlink("/proc/self/exe").parent_path() / "fake_agent";
    fs::create_directories(paths::config_dir());
    std::ofstream(paths::config_dir() / "config.toml")
        << "[acp.fake]\ncommand = \"" << agent.string() << "\"\n";
    async::Runtime rt;
    auto app_state = bench::start_bench_state(rt, state);
    if (!app_state) return;
    app::schedules::Job job;
    job.id = "j1";
    job.name = "nightly";
    job.space = "big";
    job.folder = s.repo;
    job.agent = "fake";
    job.prompt = "Run the tests";
    job.allow = {"make test"};
    int n = 0;
    for (auto _ : state) {
        auto opened =
            rt.block_on(app::schedules::open_run_tab(*app_state->schedules, job, "r1", run_time(n++)));
        if (!opened) state.SkipWithError(opened.error().c_str());
    }
    rt.block_on(app::state::end_app(*app_state));
}

BENCHMARK(BM_PlainWorktreeAdd)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenRunTab)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
