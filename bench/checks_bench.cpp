// Checks and change sets over a gigabyte:
// - a check command writing 1 GB (`head -c 1G /dev/zero`): goal under 1 MB
//   more resident memory, and within 1.5x the time of the same command
//   writing into /dev/null (time_ratio). Any pipe costs more than that:
//   pipe_ratio compares with the command piped through cat into /dev/null;
// - diff_since_base of a folder holding one untracked 1 GB file: goal under
//   16 MB more resident memory; its time as a ratio to `git hash-object` of
//   that file (time_ratio).
// TRELVIN_CHECKS_BENCH_MB sets the size (default 1024).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "process/output.hpp"
#include "review/checks/run.hpp"
#include "review/cross_review/change_set.hpp"
#include "support/memory.hpp"
#include "support/timing.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace trelvin;
using bench::seconds_of;

std::size_t size_mb() { return bench::size_mb("TRELVIN_CHECKS_BENCH_MB", 1024); }

void run_or_throw(const fs::path& folder, std::vector<std::string> args) {
    process::Command cmd{.program = args.front(),
                         .args = std::vector<std::string>(args.begin() + 1, args.end()),
                         .env = process::Environment::current(),
                         .cwd = folder};
    auto ran = process::output(std::move(cmd));
    if (!ran || !ran->status.success())
        throw std::runtime_error(fmt::format("{} failed: {}", args.front(), ran ? ran->err.text() : ""));
}

void BM_CheckOfAGigabyte(benchmark::State& state) {
    async::Runtime rt;
    const fs::path folder = fs::temp_directory_path();
    const std::string writes = fmt::format("head -c {}M /dev/zero", size_mb());
    const auto check = [&](const std::string& command) {
        return rt.block_on(app::review::run_check_command(folder, command, 600s, {.shell = "/bin/sh"}));
    };
    double growth = 0, ratio = 0, pipe_ratio = 0;
    for (auto _ : state) {
        app::review::CheckOutcome out;
        double piped = 0;
        growth = bench::rss_growth_while([&] { piped = seconds_of([&] { out = check(writes); }); });
        if (!out.passed) state.SkipWithError(out.summary.c_str());
        const double direct = seconds_of([&] { check(writes + " > /dev/null"); });
        ratio = piped / direct;
        pipe_ratio = piped / seconds_of([&] { check(writes + " | cat > /dev/null"); });
    }
    state.counters["MB"] = static_cast<double>(size_mb());
    state.counters["rss_growth_MB"] = growth / (1024.0 * 1024.0);
    state.counters["time_ratio"] = ratio;
    state.counters["pipe_ratio"] = pipe_ratio;
}
BENCHMARK(BM_CheckOfAGigabyte)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_ChangeSetWithAGigabyteFile(benchmark::State& state) {
    async::Runtime rt;
    const fs::path repo = fs::temp_directory_path() / fmt::format("trelvin-checks-bench-{}", ::getpid());
    fs::create_directories(repo);
    run_or_throw(repo, {"git", "init", "-q"});
    run_or_throw(repo, {"git", "-c", "user.name=b", "-c", "user.email=b@b", "commit", "-q", "--allow-empty",
                        "-m", "start"});
    {
        // Written out, not sparse: both readers read real pages.
        const int fd = ::open((repo / "big.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::string block(1 << 20, 'x');
        for (std::size_t i = 0; i < size_mb(); ++i) {
            block[i % block.size()] = static_cast<char>(i);  // no two blocks alike
            if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
                throw std::runtime_error("cannot write the big file");
        }
        ::close(fd);
    }
    double growth = 0, ratio = 0;
    for (auto _ : state) {
        std::optional<app::review::ChangeSet> set;
        double ours = 0;
        growth = bench::rss_growth_while(
            [&] { ours = seconds_of([&] { set = rt.block_on(app::review::diff_since_base(rt, repo)); }); });
        if (!set || set->new_files.size() != 1) state.SkipWithError("no change set");
        const double git = seconds_of([&] { run_or_throw(repo, {"git", "hash-object", "big.bin"}); });
        ratio = ours / git;
    }
    fs::remove_all(repo);
    state.counters["MB"] = static_cast<double>(size_mb());
    state.counters["rss_growth_MB"] = growth / (1024.0 * 1024.0);
    state.counters["time_ratio"] = ratio;
}
BENCHMARK(BM_ChangeSetWithAGigabyteFile)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
