// The skill catalogue's refresh with 1,000 personal skills already linked
// into the home's .agents/skills and .claude/skills, so there is nothing to
// do: the discovery over the personal folders (links followed) and the look
// at both target folders. Goal: within 2x the time of `find -L` listing the
// SKILL.md files of the same folders to the same depth with the same pruned
// names (time_ratio; best of five runs each after one warm-up run, so both
// read a warm page cache).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "paths/paths.hpp"
#include "skills/catalog.hpp"
#include "support/timing.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using bench::seconds_of;

constexpr int kSkills = 1000;

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A private HOME with the personal skills, each with the folders a real
// skill carries, linked once into both target folders.
class Home {
public:
    Home() {
        std::string base = (fs::temp_directory_path() / "trelvin-skills-refresh-XXXXXX").string();
        if (!::mkdtemp(base.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = base;
        ::setenv("HOME", base.c_str(), 1);
        const std::string body(3000, 'x');
        for (int s = 0; s < kSkills; ++s) {
            const std::string name = fmt::format("skill-{}", s);
            const fs::path folder = paths::config_dir() / "skills" / name;
            write(
                folder / "SKILL.md",
                fmt::format("---\nname: {}\ndescription: Does task {} when asked.\n---\n{}", name, s, body));
            write(folder / "scripts" / "run.sh", "#!/bin/sh\n");
            write(folder / "references" / "notes" / "a.md", "notes\n");
        }
        if (refresh().made.size() != 2 * kSkills) throw std::runtime_error("the skills were not linked");
    }
    ~Home() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // What refresh_skill_catalog runs on the blocking pool.
    static app::skills::LinkChanges refresh() {
        return app::skills::link_personal_skills(skills::skill_roots(std::nullopt, {}),
                                                 skills::personal_agent_skill_dirs(), {});
    }
    std::vector<std::string> find_args() const {
        std::vector<std::string> args = {"find", "-L"};
        for (const auto& r : skills::skill_roots(std::nullopt, {})) args.push_back(r.path.string());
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
};

// `find` itself, no shell between, its listing written to /dev/null; a
// missing root (.codex/skills) makes it end with status 1.
void run_find(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "find", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (rc != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        throw std::runtime_error("find failed");
}

template <typename F>
double best_of_five(F&& work) {
    work();
    double best = 1e9;
    for (int i = 0; i < 5; ++i) best = std::min(best, seconds_of(work));
    return best;
}

void BM_RefreshWithNothingToDo(benchmark::State& state) {
    Home home;
    for (auto _ : state) {
        const auto changes = Home::refresh();
        if (!changes.made.empty() || !changes.removed.empty())
            state.SkipWithError("the refresh changed links");
    }
}
BENCHMARK(BM_RefreshWithNothingToDo)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RefreshAgainstFind(benchmark::State& state) {
    Home home;
    const std::vector<std::string> find = home.find_args();
    double ratio = 0;
    for (auto _ : state) {
        const double ours = best_of_five([&] { benchmark::DoNotOptimize(Home::refresh()); });
        const double theirs = best_of_five([&] { run_find(find); });
        ratio = ours / theirs;
        state.counters["ours_ms"] = ours * 1e3;
        state.counters["find_ms"] = theirs * 1e3;
    }
    state.counters["time_ratio"] = ratio;
}
BENCHMARK(BM_RefreshAgainstFind)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
