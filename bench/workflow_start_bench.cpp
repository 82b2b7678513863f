// Starting a workflow on the state the running application assembles, with
// 100 workflow files in the tab's repository folder and 100 in the personal
// one: each start lists both folders, fingerprints the commands and answers
// "untrusted" (the whole path short of a run). Goal: under 60 ms to the
// answer. HOME points into a scratch folder for the run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "async/runtime.hpp"
#include "events/event_sink.hpp"
#include "paths/paths.hpp"
#include "secrets/secret_store.hpp"
#include "sessions/manager.hpp"
#include "state/app_end.hpp"
#include "state/app_state.hpp"
#include "support/app_state.hpp"
#include "testing/memory_secret_backend.hpp"
#include "workflows/host/start.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;

constexpr int kPerFolder = 100;

void write_workflows(const fs::path& folder, const std::string& prefix) {
    fs::create_directories(folder);
    for (int i = 0; i < kPerFolder; ++i) {
        const std::string id = prefix + std::to_string(i);
        std::ofstream(folder / (id + ".toml"))
            << "name = \"" << id << "\"\n\n[[step]]\nid = \"build\"\nkind = \"agent\"\ntitle = \"Build\"\n"
            << "instructions = \"Build it.\"\n\n[[step]]\nid = \"test\"\nkind = \"check\"\ntitle = \"Test\"\n"
            << "check = \"make test\"\n";
    }
}

void BM_WorkflowStartUntrusted(benchmark::State& state) {
    const char* tmp = std::getenv("TMPDIR");
    const fs::path root =
        fs::path(tmp && *tmp ? tmp : "/tmp") / ("trelvin-workflow-start-bench-" + std::to_string(::getpid()));
    fs::create_directories(root / "home");
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    const fs::path repo = root / "repo";
    fs::create_directories(repo);
    if (std::system(("git -C '" + repo.string() + "' init -q -b main").c_str()) != 0) {
        state.SkipWithError("git init failed");
        return;
    }
    write_workflows(repo / ".trelvin" / "workflows", "repo-");
    write_workflows(paths::config_dir() / "workflows", "mine-");

    async::Runtime rt;
    auto app_state = bench::start_bench_state(rt, state);
    if (!app_state) return;
    auto tab = rt.block_on(app::sessions::add_tab(*app_state->sessions, "repo", repo, std::nullopt, "Bench"));
    int wrong = 0;
    for (auto _ : state) {
        auto outcome = rt.block_on(app::workflows::start_workflow_in_tab(
            app_state->workflow_services, tab->id, "repo-57", "", std::nullopt));
        wrong += !std::holds_alternative<app::workflows::StartUntrusted>(outcome);
    }
    state.counters["wrong"] = wrong;
    rt.block_on(app::state::end_app(*app_state));
    std::error_code ignored;
    fs::remove_all(root, ignored);
}
BENCHMARK(BM_WorkflowStartUntrusted)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
