// Build output over a cache-tagged target of 100,000 files (1,000 folders
// of 100) in a real git worktree: the report beside `du -s -B1` of the same
// folder (goal: at most 1.5 times du), and freeing it beside `rm -rf` of
// an identical folder (goal: at most 1.2 times rm). The sizes are compared
// with du's first. Everything lives in $TMPDIR/trelvin-build-output-bench
// and is removed at the end.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/build_output.hpp"
#include "async/runtime.hpp"
#include "process/output.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;

// The folder that everything else here lives under. It is worked out on the first call and kept,
// so a later change of TMPDIR has no effect. An empty TMPDIR counts as unset.
const fs::path& base() {
    static const fs::path dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        return fs::path(tmp && *tmp ? tmp : "/tmp") / "trelvin-build-output-bench";
    }();
    return dir;
}
// The report is given this folder, and the worktree sits two levels below it, as repo/tree.
fs::path root() { return base() / "worktrees"; }
fs::path worktree() { return root() / "repo" / "tree"; }

// Runs a program with the current environment and tells whether it exited successfully. On failure
// the out string is left untouched.
bool run(const std::string& program, std::vector<std::string> args, std::string* out = nullptr) {
    process::Command cmd;
    cmd.program = program;
    cmd.args = std::move(args);
    cmd.env = process::Environment::current();
    auto done = process::output(std::move(cmd), process::RunOptions{});
    if (!done || !done->status.success()) return false;
    if (out) *out = done->out.bytes;
    return true;
}

// Writes the tag file first, then debug/0 to debug/999 with 0.o to 99.o in each. The bodies are
// 300 bytes, so the space taken on disk usually differs from the sum of the lengths, which is why
// the checks compare blocks.
void fill(const fs::path& target) {
    fs::create_directories(target);
    std::ofstream(target / "CACHEDIR.TAG") << app::archive::kCacheDirSignature << "\n";
    const std::string body(300, 'o');
    for (int d = 0; d < kFolders; ++d) {
        const fs::path sub = target / "debug" / std::to_string(d);
        fs::create_directories(sub);
        for (int f = 0; f < kFilesPerFolder; ++f) std::ofstream(sub / (std::to_string(f) + ".o")) << body;
    }
}

// A worktree of our own shape holding a filled target, made once.
bool prepared() {
    // A static, so the setup runs once however often the library calls the benchmarks, and a
    // failure is remembered too. Running it again would delete the filled target.
    static const bool ok = [] {
        // Clears what an interrupted run may have left, since git would refuse to add a worktree
        // over a folder with files in it.
        fs::remove_all(base());
        const fs::path repo = base() / "main";
        fs::create_directories(repo);
        std::ofstream(repo / "README") << "r\n";
        fs::create_directories(worktree().parent_path());
        const bool made =
            run("git", {"-C", repo.string(), "init", "-q", "-b", "main"}) &&
            run("git", {"-C", repo.string(), "add", "README"}) &&
            run("git", {"-C", repo.string(), "-c", "user.name=b", "-c", "user.email=b@b", "commit", "-q",
                        "-m", "r"}) &&
            run("git", {"-C", repo.string(), "worktree", "add", "-q", "-b", "tree", worktree().string()});
        if (made) fill(worktree() / "target");
        return made;
    }();
    return ok;
}

// du prints the size, a tab and the path, and strtoull stops at the tab: "4096\t/tmp/x" gives
// 4096. A failed du gives 0.
std::uint64_t du_bytes(const fs::path& folder) {
    std::string out;
    if (!run("du", {"-s", "-B1", folder.string()}, &out)) return 0;
    return std::strtoull(out.c_str(), nullptr, 10);
}

// The folder's own blocks without its contents. st_blocks counts units of 512 bytes, so 8 blocks
// are 4096 bytes. lstat does not follow a symlink.
std::uint64_t own_blocks(const fs::path& folder) {
    struct stat st {};
    return ::lstat(folder.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
}

void BM_BuildOutputReport(benchmark::State& state) {
    if (!prepared()) return state.SkipWithError("could not make the worktree");
    async::Runtime rt;
    auto rows = rt.block_on(app::archive::build_output_report(rt, root(), {}));
    const fs::path target = worktree() / "target";
    // du counts the folder itself; the report counts what is below it.
    if (rows.size() != 1 || rows[0].bytes + own_blocks(target) != du_bytes(target))
        return state.SkipWithError("the report's size differs from du's");
    for (auto _ : state)
        benchmark::DoNotOptimize(rt.block_on(app::archive::build_output_report(rt, root(), {})));
}
BENCHMARK(BM_BuildOutputReport)->Unit(benchmark::kMillisecond)->UseRealTime();

// Starts a du process per iteration, so its time includes the launch. Real time is used because
// the child's work would not show in this process's CPU time.
void BM_DuPeer(benchmark::State& state) {
    if (!prepared()) return state.SkipWithError("could not make the worktree");
    const fs::path target = worktree() / "target";
    for (auto _ : state) benchmark::DoNotOptimize(du_bytes(target));
}
BENCHMARK(BM_DuPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

// Times the freeing alone: the refill, du and the checks run with the timer paused.
void BM_FreeBuildFolder(benchmark::State& state) {
    const fs::path target = base() / "free" / "target";
    for (auto _ : state) {
        state.PauseTiming();
        fill(target);
        // Taken before the freeing, while there is still something to measure. The folder's own
        // blocks come off because the returned count covers what was below it.
        const std::uint64_t expected = du_bytes(target) - own_blocks(target);
        state.ResumeTiming();
        const std::uint64_t freed = app::archive::free_build_folder(target);
        state.PauseTiming();
        if (freed != expected || fs::exists(target))
            state.SkipWithError("freeing left something or miscounted");
        // The library expects a running timer when an iteration ends.
        state.ResumeTiming();
    }
}
// The count is fixed because the library would choose it from the timed part alone, and the
// untimed refill of 100,000 files would be repeated just as often.
BENCHMARK(BM_FreeBuildFolder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Fills the same path in the same way as the benchmark above, so both delete identical trees.
void BM_RmPeer(benchmark::State& state) {
    const fs::path target = base() / "free" / "target";
    for (auto _ : state) {
        state.PauseTiming();
        fill(target);
        state.ResumeTiming();
        run("rm", {"-rf", target.string()});
    }
}
BENCHMARK(BM_RmPeer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

// Written out instead of BENCHMARK_MAIN so that the folder can be removed after the last
// benchmark. The worktree is shared between benchmarks, so none of them can delete it itself.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(base());
}
