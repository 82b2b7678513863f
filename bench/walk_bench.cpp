// Listing and searching a generated tree of 100,000 files, beside ripgrep
// on the same tree (warm cache), with helpers on every core as rg has them.
// Goal: at least as fast as `rg --files` and `rg PATTERN` (whole-process
// figures: scripts/bench --peers). The tree is made once in
// $TMPDIR/trelvin-walk-bench and kept.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "async/runtime.hpp"
#include "process/output.hpp"
#include "walk/grep.hpp"
#include "walk/walker.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;

// Matches the "needle_<n>x" lines that tree() writes. Both searches get this same text, so it has
// to mean the same in both regex dialects.
constexpr const char* kPattern = "needle_[0-9]+x";

// The static makes the lambda run once per process, and the marker file lets later processes reuse
// the folder. After a change to the layout below, the old folder must be deleted by hand, as the
// marker alone decides.
const fs::path& tree() {
    static const fs::path root = [] {
        const char* tmp = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset.
        fs::path dir = fs::path(tmp && *tmp ? tmp : "/tmp") / "trelvin-walk-bench";
        if (fs::exists(dir / ".complete")) return dir;
        fs::remove_all(dir);
        // ripgrep honours a .gitignore only inside a git repository, and an empty .git folder is
        // enough for that.
        fs::create_directories(dir / ".git");
        std::ofstream(dir / ".gitignore") << "*.log\nbuild/\n";
        int n = 0;
        for (int a = 0; a < 10; ++a)
            for (int b = 0; b < 10; ++b)
                for (int c = 0; c < 10; ++c) {
                    fs::path folder =
                        dir / fmt::format("pkg{}", a) / fmt::format("mod{}", b) / fmt::format("part{}", c);
                    fs::create_directories(folder);
                    for (int f = 0; f < 100; ++f, ++n) {
                        // Files 0, 10, ... 90 of each folder become .log files, which the
                        // .gitignore hides. Of the 10 x 10 x 10 x 100 files, 90,000 are left for
                        // rg to list.
                        std::ofstream out(folder / fmt::format("file{}.{}", f, f % 10 == 0 ? "log" : "rs"));
                        for (int line = 0; line < 8; ++line)
                            out << "fn item_" << line << "() { let value = " << n * 8 + line << "; }\n";
                        // Holds for 101 values of n, from 0 to 99,700. Eleven of them are
                        // multiples of ten and so .log files, which leaves 90 matching lines in
                        // files that aren't ignored.
                        if (n % 997 == 0) out << "// needle_" << n << "x\n";
                    }
                }
        // Written last, so a build that was cut short has no marker and the next run starts from
        // an empty folder.
        std::ofstream(dir / ".complete") << "done\n";
        return dir;
    }();
    return root;
}

// Gives the number of bytes rg printed. The exit status isn't looked at, so 0 stands both for a
// program that couldn't run and for no output.
std::size_t run_rg(std::vector<std::string> args) {
    process::Command cmd;
    cmd.program = "rg";
    cmd.args = std::move(args);
    cmd.env = process::Environment::current();
    cmd.stderr_io = process::Stdio::null();
    auto out = process::output(std::move(cmd));
    if (!out) return 0;
    return out->out.bytes.size();
}

async::Runtime& runtime() {
    // hardware_concurrency() may return 0 when the count is unknown, hence the floor of one. Being
    // static, the threads are shared by the benchmarks and not started anew on each pass.
    static async::Runtime rt(1, std::max(1u, std::thread::hardware_concurrency()));
    return rt;
}

bool have_rg() {
    static const bool have = process::resolve_program("rg", process::Environment::current()).has_value();
    return have;
}

void BM_WalkList(benchmark::State& state) {
    const fs::path& root = tree();
    for (auto _ : state) {
        std::vector<std::string> paths;
        walk::WalkOptions options;
        options.runtime = &runtime();
        // The visitor appends without a lock, so its calls must not overlap.
        walk::walk(root, options, [&](const walk::Entry& e) {
            if (e.kind == walk::Kind::File) paths.emplace_back(e.path);
            return walk::Visit::Continue;
        });
        benchmark::DoNotOptimize(paths.size());
        state.counters["files"] = static_cast<double>(paths.size());
    }
}

void BM_RgFiles(benchmark::State& state) {
    if (!have_rg()) return state.SkipWithError("rg is not installed");
    // Called before the loop, so building the tree is never timed.
    const fs::path& root = tree();
    for (auto _ : state) benchmark::DoNotOptimize(run_rg({"--files", root.string()}));
}

void BM_Grep(benchmark::State& state) {
    const fs::path& root = tree();
    // An O_PATH descriptor can't be read from itself; it only serves as the starting point for
    // opening what lies below it. One descriptor serves all passes.
    int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (auto _ : state) {
        walk::GrepOptions options;
        options.runtime = &runtime();
        auto report = walk::grep_tree(fd, root, kPattern, options);
        benchmark::DoNotOptimize(report->size());
    }
    ::close(fd);
}

void BM_RgGrep(benchmark::State& state) {
    if (!have_rg()) return state.SkipWithError("rg is not installed");
    const fs::path& root = tree();
    for (auto _ : state) benchmark::DoNotOptimize(run_rg({"-n", kPattern, root.string()}));
}

// Real time, because helper threads and child processes do the work, and the main thread's CPU
// time leaves them out.
BENCHMARK(BM_WalkList)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RgFiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Grep)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RgGrep)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
