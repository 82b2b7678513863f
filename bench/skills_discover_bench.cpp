// discover_skills over four roots holding 2,000 skills, each with the
// scripts and references a real skill carries, among cloned-repository
// clutter (.git, node_modules) that the walk must not enter. Goal: within
// 1.5x the time of `find` listing the SKILL.md files of the same roots with
// the same depth and the same pruned names (time_ratio; best of five runs
// each, after one warm-up run, so both read a warm page cache).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "skills/discovery.hpp"
#include "support/timing.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using bench::seconds_of;

constexpr int kRoots = 4;
constexpr int kSkillsPerRoot = 500;

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Skills at one to three levels down (grouped as repositories are), each
// with a body of a few kilobytes and folders of its own that are not skills.
class Corpus {
public:
    Corpus() {
        std::string base = (fs::temp_directory_path() / "trelvin-skills-bench-XXXXXX").string();
        if (!::mkdtemp(base.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = base;
        const std::string body(3000, 'x');
        for (int r = 0; r < kRoots; ++r) {
            const fs::path root = dir_ / fmt::format("root{}", r);
            roots_.push_back({.path = root, .source = fmt::format("root{}", r), .project = false});
            for (int s = 0; s < kSkillsPerRoot; ++s) {
                const std::string name = fmt::format("skill-{}-{}", r, s);
                fs::path folder = s % 3 == 0   ? root / name
                                  : s % 3 == 1 ? root / fmt::format("group-{}", s % 20) / name
                                               : root / "packs" / fmt::format("pack-{}", s % 10) / name;
                write(folder / "SKILL.md",
                      fmt::format(
                          "---\nname: {}\ndescription: Does task {} of a bigger job when asked.\n---\n{}",
                          name, s, body));
                write(folder / "scripts" / "run.sh", "#!/bin/sh\n");
                write(folder / "references" / "notes" / "a.md", "notes\n");
            }
            for (int i = 0; i < 200; ++i) {
                write(root / ".git" / "objects" / fmt::format("{:02x}", i) / "obj", "x");
                write(root / "node_modules" / fmt::format("pkg{}", i) / "SKILL.md", "x");
            }
        }
    }
    ~Corpus() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const std::vector<skills::SkillRoot>& roots() const { return roots_; }

    std::vector<std::string> find_args() const {
        std::vector<std::string> args = {"find"};
        for (const auto& r : roots_) args.push_back(r.path.string());
        for (const char* a :
             {"-maxdepth", "5",      "(",       "-name",  ".git",     "-o",      "-name",
              "dist",      "-o",     "-name",   "target", "-o",       "-name",   "node_modules",
              "-o",        "(",      "-name",   ".*",     "!",        "-name",   ".trelvin",
              "!",         "-name",  ".claude", "!",      "-name",    ".agents", ")",
              ")",         "-prune", "-o",      "-name",  "SKILL.md", "-print"})
            args.emplace_back(a);
        return args;
    }

private:
    fs::path dir_;
    std::vector<skills::SkillRoot> roots_;
};

// `find` itself, no shell between, its listing written to /dev/null.
void run_find(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "find", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (rc != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("find failed");
}

template <typename F>
double best_of_five(F&& work) {
    work();
    double best = 1e9;
    for (int i = 0; i < 5; ++i) best = std::min(best, seconds_of(work));
    return best;
}

void BM_DiscoverSkills(benchmark::State& state) {
    Corpus corpus;
    std::size_t found = 0;
    for (auto _ : state) {
        found = skills::discover_skills(corpus.roots()).size();
        benchmark::DoNotOptimize(found);
    }
    if (found != kRoots * kSkillsPerRoot) state.SkipWithError("not every skill was found");
    state.counters["skills"] = static_cast<double>(found);
}
BENCHMARK(BM_DiscoverSkills)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DiscoverSkillsAgainstFind(benchmark::State& state) {
    Corpus corpus;
    const std::vector<std::string> find = corpus.find_args();
    double ratio = 0;
    for (auto _ : state) {
        const double ours =
            best_of_five([&] { benchmark::DoNotOptimize(skills::discover_skills(corpus.roots())); });
        const double theirs = best_of_five([&] { run_find(find); });
        ratio = ours / theirs;
        state.counters["ours_ms"] = ours * 1e3;
        state.counters["find_ms"] = theirs * 1e3;
    }
    state.counters["time_ratio"] = ratio;
}
BENCHMARK(BM_DiscoverSkillsAgainstFind)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
