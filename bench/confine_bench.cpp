// Confinement's cost at the start of a program, as a ratio to the same start
// without it:
// - `sh -c true` started confined (protected places bound, Landlock, every
//   exec judged under three deny rules): goal at most 1.2x (ratio);
// - `git status` on a tree of 100k files, confined: goal at most 1.1x.
// TRELVIN_CONFINE_BENCH_FILES sets the tree's size (default 100000).
// Each runs with a home folder of its own: the start makes the missing
// protected places, which no bench should leave in the person's home.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "confine/start.hpp"
#include "process/output.hpp"
#include "support/timing.hpp"
#include "tools/shell/exec_judge.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using bench::seconds_of;

process::Command command(const fs::path& folder, std::vector<std::string> argv) {
    process::Command cmd;
    cmd.program = argv.front();
    cmd.args.assign(argv.begin() + 1, argv.end());
    cmd.env = process::Environment::current();
    cmd.cwd = folder;
    cmd.stdout_io = process::Stdio::null();
    cmd.stderr_io = process::Stdio::null();
    return cmd;
}

void run_plain(const process::Command& cmd) {
    auto child = process::Child::spawn(cmd);
    if (!child || !child->wait()) throw std::runtime_error("could not run " + cmd.program);
}

void run_confined(const process::Command& cmd, const fs::path& folder) {
    confine::Confinement how;
    how.folder = folder;
    how.judge = tools::exec_judge({"rm *", "git push*", "npm publish*"});
    auto started = confine::spawn_confined(cmd, how);
    if (!started || !started->child.wait())
        throw std::runtime_error("could not run " + cmd.program + " confined");
}

// A home folder and a repository of their own, gone afterwards.
class Sandbox {
public:
    Sandbox() : root_(fs::temp_directory_path() / fmt::format("trelvin-confine-bench-{}", ::getpid())) {
        if (const char* home = std::getenv("HOME")) old_home_ = home;
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "work");
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        run_plain(command(work(), {"git", "init", "-q"}));
    }
    ~Sandbox() {
        if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
        std::error_code error;
        fs::remove_all(root_, error);
    }
    fs::path work() const { return root_ / "work"; }

private:
    fs::path root_;
    std::optional<std::string> old_home_;
};

// Alternating, so both sides meet the same machine.
void compare(benchmark::State& state, const fs::path& folder, std::vector<std::string> argv, int rounds) {
    if (!confine::support().all()) {
        state.SkipWithError("confinement refused here");
        return;
    }
    const process::Command cmd = command(folder, std::move(argv));
    double ratio = 0;
    for (auto _ : state) {
        std::vector<double> plain, confined;
        for (int i = 0; i < rounds; ++i) {
            plain.push_back(seconds_of([&] { run_plain(cmd); }));
            confined.push_back(seconds_of([&] { run_confined(cmd, folder); }));
        }
        ratio = bench::median(confined) / bench::median(plain);
        state.counters["plain_ms"] = bench::median(plain) * 1000;
        state.counters["confined_ms"] = bench::median(confined) * 1000;
    }
    state.counters["ratio"] = ratio;
}

void BM_ConfinedTrue(benchmark::State& state) {
    Sandbox sandbox;
    compare(state, sandbox.work(), {"sh", "-c", "true"}, 200);
}
BENCHMARK(BM_ConfinedTrue)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ConfinedGitStatus(benchmark::State& state) {
    const char* asked = std::getenv("TRELVIN_CONFINE_BENCH_FILES");
    const long files = asked && std::atol(asked) > 0 ? std::atol(asked) : 100000;
    Sandbox sandbox;
    const fs::path tree = sandbox.work() / "tree";
    for (long i = 0; i < files; ++i) {
        const fs::path dir = tree / fmt::format("d{}", i / 1000);
        if (i % 1000 == 0) fs::create_directories(dir);
        std::ofstream(dir / fmt::format("f{}.txt", i)) << i << "\n";
    }
    run_plain(command(tree, {"git", "init", "-q"}));
    run_plain(command(tree, {"git", "add", "-A"}));
    run_plain(command(tree, {"git", "-c", "user.name=b", "-c", "user.email=b@b", "-c", "gc.auto=0", "commit",
                             "-qm", "tree"}));
    run_plain(command(tree, {"git", "status", "--porcelain"}));  // warm
    compare(state, tree, {"git", "status", "--porcelain"}, 15);
}
BENCHMARK(BM_ConfinedGitStatus)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
