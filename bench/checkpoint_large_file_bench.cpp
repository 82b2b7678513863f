// A prompt's checkpoint (the commit and the count of what changed once the
// turn is over) in a repository of 5,000 files, without and with a 4 GiB
// sparse untracked file in it. Goal: with it, under 1.1x the time without.
// Counters: the median of each, and vs_without (their ratio).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "archive/checkpoints.hpp"
#include "async/runtime.hpp"
#include "process/output.hpp"
#include "support/git_scratch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;

constexpr int kFiles = 5'000;

using bench::git;

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class NoEvents final : public app::events::EventSink {
public:
    void emit(const std::string&, const json::ordered_json&) override {}
};

struct Repo {
    explicit Repo(const std::string& name) {
        const char* tmp = std::getenv("TMPDIR");
        root = fs::path(tmp && *tmp ? tmp : "/tmp") /
               fmt::format("trelvin-checkpoint-bench-{}-{}", ::getpid(), name);
        path = root / "repo";
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        ::setenv("HOME", root.c_str(), 1);
        for (const char* name : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) ::setenv(name, "Bench", 1);
        for (const char* name : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"})
            ::setenv(name, "bench@example.com", 1);
        for (int d = 0; d < 100; ++d) fs::create_directories(path / fmt::format("src/m{}", d));
        for (int i = 0; i < kFiles; ++i)
            write(path / fmt::format("src/m{}/f{}.txt", i % 100, i),
                  fmt::format("file {}\n{}\n", i, std::string(500, 'x')));
        git(path, {"init", "-q"});
        git(path, {"add", "-A"});
        git(path, {"commit", "-q", "-m", "all"});
    }
    ~Repo() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root, path;
};

// One prompt's checkpoint: made, one file changed, counted; then dropped.
double checkpoint_ms(async::Runtime& rt, app::archive::CheckpointStore& store, const fs::path& repo, int n) {
    const auto t0 = std::chrono::steady_clock::now();
    auto id = rt.block_on(app::archive::create_checkpoint(store, repo, "s1", "turn", false));
    if (!id) return -1;
    write(repo / "src/m0/f0.txt", fmt::format("changed {}\n", n));
    rt.block_on(app::archive::checkpoint_changed_files(store, *id));
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    rt.block_on(app::archive::forget_checkpoints(store, *id));
    return ms;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The two repositories take turns, so a busy machine weighs on both alike.
void BM_CheckpointWith4GiBUntrackedFileVsWithout(benchmark::State& state) {
    Repo plain("plain"), large("large");
    write(large.path / "disk.img", "");
    fs::resize_file(large.path / "disk.img", 4ull << 30);
    async::Runtime rt(2, 2);
    app::archive::CheckpointStore store(std::make_shared<NoEvents>(), rt);
    // Once untimed, so both start from a warm cache and a refreshed index.
    checkpoint_ms(rt, store, plain.path, 0);
    checkpoint_ms(rt, store, large.path, 0);
    std::vector<double> without, with;
    int n = 1;
    for (auto _ : state) {
        const double a = checkpoint_ms(rt, store, plain.path, n);
        const double b = checkpoint_ms(rt, store, large.path, n);
        if (a < 0 || b < 0) {
            state.SkipWithError("no checkpoint");
            return;
        }
        without.push_back(a);
        with.push_back(b);
        state.SetIterationTime(b / 1000.0);
        ++n;
    }
    state.counters["without_median_ms"] = median(without);
    state.counters["with_median_ms"] = median(with);
    state.counters["vs_without"] = median(with) / median(without);
}
BENCHMARK(BM_CheckpointWith4GiBUntrackedFileVsWithout)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
