// The workspace's file tree and the editor's reads, beside the programs a
// person would use instead, on the same files (warm cache): listing a
// repository of 100,000 files (goal: under 300 ms) against `git ls-files
// -co --exclude-standard`, and reading a 10 MB file against `cat`. Report
// each as the ratio of the two times. The trees are made once in $TMPDIR
// and kept.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "files/file_text.hpp"
#include "files/tree.hpp"
#include "process/output.hpp"
#include "sessions/manager.hpp"
#include "sessions/neighbours.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;

fs::path bench_dir(const char* name) {
    const char* tmp = std::getenv("TMPDIR");
    return fs::path(tmp && *tmp ? tmp : "/tmp") / name;
}

std::size_t run(const std::string& program, std::vector<std::string> args) {
    process::Command cmd;
    cmd.program = program;
    cmd.args = std::move(args);
    cmd.env = process::Environment::current();
    cmd.stderr_io = process::Stdio::null();
    process::RunOptions options;
    options.max_output_bytes = 64 << 20;
    auto out = process::output(std::move(cmd), options);
    return out ? out->out.bytes.size() : 0;
}

// A git repository of 100,000 files in 1,000 folders, a tenth ignored.
const fs::path& repository() {
    static const fs::path root = [] {
        const fs::path dir = bench_dir("trelvin-files-bench");
        if (fs::exists(dir / ".complete")) return dir;
        fs::remove_all(dir);
        fs::create_directories(dir);
        run("git", {"init", "-q", dir.string()});
        std::ofstream(dir / ".gitignore") << "*.log\n";
        for (int a = 0; a < 10; ++a)
            for (int b = 0; b < 10; ++b)
                for (int c = 0; c < 10; ++c) {
                    const fs::path folder =
                        dir / fmt::format("pkg{}", a) / fmt::format("mod{}", b) / fmt::format("part{}", c);
                    fs::create_directories(folder);
                    for (int f = 0; f < 100; ++f)
                        std::ofstream(folder / fmt::format("file{}.{}", f, f % 10 == 0 ? "log" : "rs"))
                            << "x\n";
                }
        std::ofstream(dir / ".complete") << "done\n";
        return dir;
    }();
    return root;
}

async::Runtime& runtime() {
    static async::Runtime rt(1, 2);
    return rt;
}

void BM_ListFiles(benchmark::State& state) {
    const fs::path& root = repository();
    for (auto _ : state) {
        auto listed = runtime().block_on(app::files::workspace_tree(runtime(), root, false));
        benchmark::DoNotOptimize(listed->size());
        state.counters["entries"] = static_cast<double>(listed->size());
    }
}

void BM_GitLsFiles(benchmark::State& state) {
    const fs::path& root = repository();
    for (auto _ : state)
        benchmark::DoNotOptimize(run("git", {"-C", root.string(), "ls-files", "-co", "--exclude-standard"}));
}

// A folder with one 10 MB text file, open in a tab.
struct EditorFolder {
    fs::path dir = bench_dir("trelvin-files-bench-read");
    std::shared_ptr<app::sessions::SessionsManager> manager;
    EditorFolder() {
        fs::create_directories(dir);
        if (!fs::exists(dir / "big.txt") || fs::file_size(dir / "big.txt") != 10'000'000) {
            std::ofstream out(dir / "big.txt");
            const std::string line(99, 'a');
            for (int i = 0; i < 100'000; ++i) out << line << '\n';
        }
        manager = app::sessions::new_sessions_manager(runtime(), std::nullopt,
                                                      std::make_shared<app::sessions::NullTabNeighbours>());
        runtime().block_on(app::sessions::add_tab(*manager, "main", dir, std::nullopt, "bench"));
    }
};

EditorFolder& editor_folder() {
    static EditorFolder folder;
    return folder;
}

void BM_ReadWorkspaceFile(benchmark::State& state) {
    auto& folder = editor_folder();
    for (auto _ : state) {
        auto text = runtime().block_on(app::files::read_workspace_file(*folder.manager, "big.txt"));
        benchmark::DoNotOptimize(text->get_ref<const std::string&>().size());
    }
}

void BM_Cat(benchmark::State& state) {
    auto& folder = editor_folder();
    for (auto _ : state) benchmark::DoNotOptimize(run("cat", {(folder.dir / "big.txt").string()}));
}

BENCHMARK(BM_ListFiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GitLsFiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadWorkspaceFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cat)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
