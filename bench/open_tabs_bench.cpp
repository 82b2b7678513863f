// open_tabs with 5 tasks in a repository of 50,000 files, on the state the
// running application assembles (the opened tabs run the fake agent),
// against 5 plain `git worktree add` runs in the same repository.
// Goal: open_tabs within 1.3 times the plain runs. HOME points into a
// scratch folder for the run, so the worktrees land there.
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
#include "discussions/open_tabs.hpp"
#include "events/event_sink.hpp"
#include "paths/paths.hpp"
#include "secrets/secret_store.hpp"
#include "sessions/hosted_agent.hpp"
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
constexpr int kTasks = 5;

// A scratch home with the repository (one commit of every file) and a bare
// origin it pushed to.
struct Scratch {
    Scratch() {
        const char* tmp = std::getenv("TMPDIR");
        root =
            fs::path(tmp && *tmp ? tmp : "/tmp") / ("trelvin-open-tabs-bench-" + std::to_string(::getpid()));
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

void BM_PlainWorktreeAdd(benchmark::State& state) {
    auto& s = scratch();
    int n = 0;
    for (auto _ : state) {
        for (int i = 0; i < kTasks; ++i) {
            const std::string name = "plain-" + std::to_string(n++);
            git(s.repo, {"worktree", "add", "-q", "-b", name, (s.root / "plain" / name).string(), "main"});
        }
    }
}

void BM_OpenTabsFiveTasks(benchmark::State& state) {
    auto& s = scratch();
    const fs::path agent = fs::read_symlink("/proc/self/exe").parent_path() / "fake_agent";
    fs::create_directories(paths::config_dir());
    std::ofstream(paths::config_dir() / "config.toml")
        << "[acp.fake]\ncommand = \"" << agent.string() << "\"\n";
    async::Runtime rt;
    auto app_state = bench::start_bench_state(rt, state);
    if (!app_state) return;
    app_state->tabs->spawn_options.echo_stderr = false;
    auto tool = app::discussions::make_open_tabs_tool({app_state->tabs});
    int n = 0;
    for (auto _ : state) {
        // A lead of its own per run, at a level whose bound lets five tabs open unasked.
        state.PauseTiming();
        auto caller =
            rt.block_on(app::sessions::add_tab(*app_state->sessions, "big", s.repo, std::nullopt, "lead"));
        rt.block_on([&]() -> boost::asio::awaitable<void> {
            auto held = co_await caller->state.write();
            held->auto_approve = true;
        }());
        state.ResumeTiming();
        ordered_json tasks = ordered_json::array();
        for (int i = 0; i < kTasks; ++i)
            tasks.push_back({{"title", "task " + std::to_string(n++)}, {"instructions", "Do it."}});
        calls::CallContext call;
        call.tab_id = caller->id;
        auto out = rt.block_on(tool->call({{"tasks", tasks}, {"provider", "fake"}}, call));
        if (out.is_error) state.SkipWithError(out.text.c_str());
    }
    for (const auto& tab : rt.block_on(app::sessions::list_sessions(*app_state->sessions))) {
        std::shared_ptr<app::sessions::HostedAgent> hosted;
        rt.block_on([&]() -> boost::asio::awaitable<void> {
            auto held = co_await tab->hosted.write();
            hosted = std::exchange(*held, nullptr);
        }());
        if (hosted) rt.block_on(hosted->connection->close_agent("bench over"));
    }
}

BENCHMARK(BM_PlainWorktreeAdd)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenTabsFiveTasks)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
