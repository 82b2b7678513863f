// The `skills` listing of a tab whose folders hold 2,000 skills (1,000 in
// the project's .agents/skills, 1,000 personal) beside 500 parked ones: the
// scan, the merge and the JSON records. Goal: within 1.5x the time of
// `find -L` over the same folders with -maxdepth 5 -name SKILL.md
// (time_ratio; best of five runs each after a warm-up run).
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
#include "skills/skill_commands.hpp"
#include "support/timing.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using bench::seconds_of;

// Compares the app's skill listing with a find over the same folders. Home fills three sets of
// skills under a scratch HOME and works out the roots once; list() and find_args() both start from
// those roots and add the parked folder, so the two sides cover the same ground. The benchmark
// checks the listing's size once, then takes the best time of each side and reports their ratio.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The prefix keeps the sets apart: "proj" gives proj-0 to proj-999, so no name in one set repeats
// in another.
void put_skills(const fs::path& root, const std::string& prefix, int count) {
    const std::string body(2000, 'x');
    for (int s = 0; s < count; ++s) {
        const std::string name = fmt::format("{}-{}", prefix, s);
        write(root / name / "SKILL.md",
              fmt::format("---\nname: {}\ndescription: Does task {} when asked.\n---\n{}", name, s, body));
        write(root / name / "scripts" / "run.sh", "#!/bin/sh\n");
    }
}

class Home {
public:
    Home() {
        std::string base = (fs::temp_directory_path() / "trelvin-skills-list-XXXXXX").string();
        if (!::mkdtemp(base.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = base;
        ::setenv("HOME", base.c_str(), 1);
        // HOME must already be set here, because the personal and parked folders below are to land
        // inside the scratch folder.
        project_ = dir_ / "project";
        put_skills(project_ / ".agents" / "skills", "proj", 1000);
        put_skills(paths::config_dir() / "skills", "own", 1000);
        put_skills(app::skills::skills_off_dir(), "parked", 500);
        roots_ = skills::skill_roots(project_, {});
    }
    ~Home() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Does the whole job under test, from scan to records, and returns the record count so that
    // the caller can check it. proj-1 is one of the project skills made above.
    std::size_t list() const {
        return app::skills::write_listed_skills(app::skills::skills_with_parked(roots_), {"proj-1"}).size();
    }
    // find takes -L only ahead of the paths, so it comes first; the tests follow the last path.
    std::vector<std::string> find_args() const {
        std::vector<std::string> args = {"find", "-L"};
        for (const auto& r : roots_) args.push_back(r.path.string());
        args.push_back(app::skills::skills_off_dir().string());
        for (const char* a : {"-maxdepth", "5", "-name", "SKILL.md", "-print"}) args.emplace_back(a);
        return args;
    }

private:
    fs::path dir_, project_;
    std::vector<skills::SkillRoot> roots_;
};

// `find` itself, no shell between; missing roots make it end with status 1.
void run_find(const std::vector<std::string>& args) {
    // The pointers borrow from args, which must stay unchanged until the spawn returns. The cast
    // is there because posix_spawnp takes non-const char pointers, and the list must end in a
    // null.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These redirections apply in the child only; the benchmark's own output is untouched.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "find", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // Any exit status is accepted, but a failed spawn or a find ended by a signal throws.
    if (rc != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        throw std::runtime_error("find failed");
}

// The first call warms the caches and isn't measured; 1e9 seconds is only a starting value that
// any real run beats.
template <typename F>
double best_of_five(F&& work) {
    work();
    double best = 1e9;
    for (int i = 0; i < 5; ++i) best = std::min(best, seconds_of(work));
    return best;
}

void BM_SkillsAgainstFind(benchmark::State& state) {
    Home home;
    // 1000 project, 1000 personal and 500 parked skills make 2500. A short listing would make the
    // ratio look better than it is, so it stops here.
    if (home.list() != 2500) {
        state.SkipWithError("the skills were not all listed");
        return;
    }
    const std::vector<std::string> find = home.find_args();
    double ratio = 0;
    for (auto _ : state) {
        const double ours = best_of_five([&] { benchmark::DoNotOptimize(home.list()); });
        const double theirs = best_of_five([&] { run_find(find); });
        ratio = ours / theirs;
        state.counters["ours_ms"] = ours * 1e3;
        state.counters["find_ms"] = theirs * 1e3;
    }
    state.counters["time_ratio"] = ratio;
}
BENCHMARK(BM_SkillsAgainstFind)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
