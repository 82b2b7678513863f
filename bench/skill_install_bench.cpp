// Installing a skill repository of 200 skills from a local repository behind
// an https:// address (url.insteadOf in a private HOME's .gitconfig): the
// clone, the count, the config.toml change, the reload and the links, as a
// ratio to `git clone --depth 1` of the same repository alone. Goal: at most
// 1.2x (time_ratio; best of five runs each after one warm-up run).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "async/runtime.hpp"
#include "events/event_sink.hpp"
#include "paths/paths.hpp"
#include "secrets/secret_store.hpp"
#include "skills/repos.hpp"
#include "state/app_end.hpp"
#include "state/app_state.hpp"
#include "support/app_state.hpp"
#include "support/timing.hpp"
#include "testing/memory_secret_backend.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using bench::seconds_of;
using json::ordered_json;

// Times a full skill install against a bare shallow clone of the same repository. Home builds the
// fixture repository and points HOME at a scratch folder; it has to exist before the runtime and
// the app state start, since config paths and git's settings are looked up through HOME.
// best_of_five then runs each side with its destination removed before every run, so both start
// from nothing each time. Any failed step throws and ends the run instead of giving a misleading
// figure.
constexpr int kSkills = 200;

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

void sh(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

class Home {
public:
    Home() {
        // mkdtemp overwrites the six X's in place, so the template must be a mutable string;
        // afterwards base holds the real folder name.
        std::string base = (fs::temp_directory_path() / "trelvin-skill-install-XXXXXX").string();
        if (!::mkdtemp(base.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = base;
        ::setenv("HOME", base.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        write(dir_ / ".gitconfig",
              fmt::format("[user]\n\tname = B\n\temail = b@example.test\n"
                          "[url \"file://{}/remotes/\"]\n\tinsteadOf = https://example.test/\n",
                          dir_.string()));
        const fs::path repo = remote();
        const std::string body(2000, 'x');
        for (int s = 0; s < kSkills; ++s) {
            const std::string name = fmt::format("skill-{}", s);
            write(repo / "skills" / name / "SKILL.md",
                  fmt::format("---\nname: {}\ndescription: Does task {}.\n---\n{}", name, s, body));
            write(repo / "skills" / name / "scripts" / "run.sh", "#!/bin/sh\n");
        }
        sh(fmt::format("git -C '{}' init -q && git -C '{}' add -A && git -C '{}' commit -qm skills",
                       repo.string(), repo.string(), repo.string()));
        fs::create_directories(paths::config_dir());
    }
    ~Home() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path remote() const { return dir_ / "remotes" / "acme" / "many"; }
    fs::path plain() const { return dir_ / "plain"; }

private:
    fs::path dir_;
};

// Runs before ahead of the warm-up and of each of the five measured runs, outside seconds_of, so
// the cost of clearing folders isn't counted.
template <typename F>
double best_of_five(F&& before, F&& work) {
    before();
    work();
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        before();
        best = std::min(best, seconds_of(work));
    }
    return best;
}

void BM_InstallAgainstClone(benchmark::State& state) {
    Home home;
    async::Runtime rt;
    auto app_state = bench::start_bench_state(rt, state);
    if (!app_state) return;
    const fs::path repos = paths::config_dir() / "skill-repos";
    const std::string clone = fmt::format("git clone -q --depth 1 -- 'file://{}' '{}'",
                                          home.remote().string(), home.plain().string());
    std::function<void()> clear_ours = [&] { fs::remove_all(repos); };
    std::function<void()> install = [&] {
        auto got =
            rt.block_on(app::skills::install_skills(*app_state->skills, "https://example.test/acme/many"));
        if (!got || got->count != kSkills) throw std::runtime_error(got ? "wrong count" : got.error());
    };
    std::function<void()> clear_plain = [&] { fs::remove_all(home.plain()); };
    std::function<void()> plain = [&] { sh(clone); };
    double ratio = 0;
    for (auto _ : state) {
        const double ours = best_of_five(clear_ours, install);
        const double theirs = best_of_five(clear_plain, plain);
        ratio = ours / theirs;
        state.counters["ours_ms"] = ours * 1e3;
        state.counters["clone_ms"] = theirs * 1e3;
    }
    state.counters["time_ratio"] = ratio;
    // Ends the app while its runtime still exists. Home was declared first, so its folder is
    // removed after both are gone.
    rt.block_on(app::state::end_app(*app_state));
}
// One iteration already holds twelve runs, six for each side.
BENCHMARK(BM_InstallAgainstClone)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
