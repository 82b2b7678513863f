// The workspace's file tree and the editor's reads, beside the programs a
// person would use instead, on the same files (warm cache): listing a
// repository of 100,000 files (goal: under 300 ms) against `git ls-files
// -co --exclude-standard`, and reading a 10 MB file against `cat`. Report
// each as the ratio of the two times. The trees are made once in $TMPDIR
// and kept.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "files/file_text.hpp"
#include "files/tree.hpp"
#include "json/writer.hpp"
#include "process/output.hpp"
#include "sessions/manager.hpp"
#include "sessions/neighbours.hpp"
#include "support/timing.hpp"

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

// The Files panel's tree: a repository of about 10,000 entries, of which
// an ignored build folder and ignored logs take half, as a workspace with
// a build in it has (the listing stays under its 5000 entries).
const fs::path& panel_tree() {
    static const fs::path root = [] {
        const fs::path dir = bench_dir("trelvin-files-panel-bench");
        if (fs::exists(dir / ".complete")) return dir;
        fs::remove_all(dir);
        fs::create_directories(dir);
        run("git", {"init", "-q", dir.string()});
        std::ofstream(dir / ".gitignore") << "target/\n*.log\n";
        for (int a = 0; a < 10; ++a)
            for (int b = 0; b < 10; ++b)
                for (int c = 0; c < 5; ++c) {
                    const fs::path folder =
                        dir / fmt::format("pkg{}", a) / fmt::format("mod{}", b) / fmt::format("part{}", c);
                    fs::create_directories(folder);
                    for (int f = 0; f < 8; ++f)
                        std::ofstream(folder / fmt::format("file{}.{}", f, f == 7 ? "log" : "rs")) << "x\n";
                }
        for (int t = 0; t < 50; ++t) {
            const fs::path folder = dir / "target" / fmt::format("deps{}", t);
            fs::create_directories(folder);
            for (int f = 0; f < 100; ++f) std::ofstream(folder / fmt::format("out{}.o", f)) << "x\n";
        }
        std::ofstream(dir / ".complete") << "done\n";
        return dir;
    }();
    return root;
}

std::string output_of(const std::string& program, std::vector<std::string> args, const fs::path& cwd) {
    process::Command cmd;
    cmd.program = program;
    cmd.args = std::move(args);
    cmd.env = process::Environment::current();
    cmd.cwd = cwd;
    cmd.stderr_io = process::Stdio::null();
    process::RunOptions options;
    options.max_output_bytes = 64 << 20;
    auto out = process::output(std::move(cmd), options);
    return out && out->status.success() ? std::move(out->out.bytes) : std::string();
}

std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (line.starts_with("./")) line.erase(0, 2);
        if (!line.empty() && line != ".") lines.push_back(std::move(line));
        at = end + 1;
    }
    std::ranges::sort(lines);
    return lines;
}

// User and system time of this process's threads, or of its reaped children.
double cpu_seconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The panel's list_files as the front-end gets it (the walk, the JSON and
// its text) beside `rg --files` and a `find -maxdepth 6` that prunes hidden
// entries and what the ignore files name, each a process, in pairs taken in turn; the
// answers first: rg's files are the listing's files, find's lines its
// entries. Counters: the medians, the median of the pairs' ratios, and the
// processor time each took (ours on every thread, the helpers' included).
void BM_FilesPanelTree(benchmark::State& state) {
    const fs::path& root = panel_tree();
    auto manager = app::sessions::new_sessions_manager(runtime(), std::nullopt,
                                                       std::make_shared<app::sessions::NullTabNeighbours>());
    runtime().block_on(app::sessions::add_tab(*manager, "main", root, std::nullopt, "bench"));
    auto listing = [&] {
        auto listed = runtime().block_on(app::files::list_files(*manager, nullptr, {}, false));
        if (!listed) return std::string();
        auto text = json::write_compact(*listed);
        return text ? std::move(*text) : std::string();
    };
    const std::vector<std::string> rg_args = {"--files"};
    const std::vector<std::string> find_args = {".",     "-mindepth", "1",  "-maxdepth", "6",      "(",
                                                "-name", ".*",        "-o", "-name",     "target", "-o",
                                                "-name", "*.log",     ")",  "-prune",    "-o",     "-print"};
    {
        const auto listed = json::ordered_json::parse(listing());
        std::string files, entries;
        for (const auto& e : listed) {
            const std::string& path = e["path"].get_ref<const std::string&>();
            entries += path + "\n";
            if (!e["is_dir"].get<bool>()) files += path + "\n";
        }
        if (listed.empty() || listed.size() >= app::files::kTreeEntryLimit)
            return state.SkipWithError("the listing is not the whole tree");
        if (sorted_lines(files) != sorted_lines(output_of("rg", rg_args, root)))
            return state.SkipWithError("the listing's files differ from rg --files");
        if (sorted_lines(entries) != sorted_lines(output_of("find", find_args, root)))
            return state.SkipWithError("the listing differs from find's");
        state.counters["entries"] = static_cast<double>(listed.size());
    }
    std::vector<double> ours, rg, find, vs_rg, vs_find, ours_cpu, rg_cpu, find_cpu;
    for (auto _ : state) {
        double cpu = cpu_seconds(RUSAGE_SELF);
        const double us = bench::seconds_of([&] { benchmark::DoNotOptimize(listing()); });
        ours_cpu.push_back(cpu_seconds(RUSAGE_SELF) - cpu);
        cpu = cpu_seconds(RUSAGE_CHILDREN);
        const double r = bench::seconds_of([&] { benchmark::DoNotOptimize(output_of("rg", rg_args, root)); });
        rg_cpu.push_back(cpu_seconds(RUSAGE_CHILDREN) - cpu);
        cpu = cpu_seconds(RUSAGE_CHILDREN);
        const double f =
            bench::seconds_of([&] { benchmark::DoNotOptimize(output_of("find", find_args, root)); });
        find_cpu.push_back(cpu_seconds(RUSAGE_CHILDREN) - cpu);
        state.SetIterationTime(us);
        ours.push_back(us);
        rg.push_back(r);
        find.push_back(f);
        vs_rg.push_back(us / r);
        vs_find.push_back(us / f);
    }
    state.counters["ours_ms"] = bench::median(ours) * 1000;
    state.counters["rg_files_ms"] = bench::median(rg) * 1000;
    state.counters["find_ms"] = bench::median(find) * 1000;
    state.counters["vs_rg_files"] = bench::median(vs_rg);
    state.counters["vs_find"] = bench::median(vs_find);
    state.counters["ours_cpu_ms"] = bench::median(ours_cpu) * 1000;
    state.counters["rg_cpu_ms"] = bench::median(rg_cpu) * 1000;
    state.counters["find_cpu_ms"] = bench::median(find_cpu) * 1000;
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
BENCHMARK(BM_FilesPanelTree)->Iterations(41)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadWorkspaceFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cat)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
