// The agent version check and the update status against npm itself, on the
// same loopback registries. Goals: check_agent_updates for the six npm
// agents and the registry agent within 0.2x the time of `npm view <package>
// version` for each of those seven packages (check_ratio); agent_update_status
// with every agent installed within 0.1x the time of `npm ls --depth 0
// --json` in each npm install folder (status_ratio); update_agent_adapter of
// a version not on disk within 1.1x the time of the same `npm install
// --prefix` run by hand against the same loopback registry (install_ratio).
// Answers are compared before anything is timed; best of five runs each
// (of nine taken in turns for the installs), after a warm-up.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "agents/builtin_agents.hpp"
#include "async/runtime.hpp"
#include "json/value.hpp"
#include "process/search_path.hpp"
#include "roster/install.hpp"
#include "roster/install_fixture.hpp"
#include "roster/roster_fixture.hpp"
#include "roster/update_check.hpp"
#include "roster/update_status.hpp"
#include "support/timing.hpp"
#include "testing/async_run.hpp"
#include "testing/run_child.hpp"

namespace {

namespace agents = trelvin::agents;
namespace roster = trelvin::app::roster;
namespace th = trelvin::testing;
using trelvin::bench::seconds_of;

const std::filesystem::path kNpm = "/usr/bin/npm";

template <typename F>
double best_of_five(F&& work) {
    work();
    double best = 1e9;
    for (int i = 0; i < 5; ++i) best = std::min(best, seconds_of(work));
    return best;
}

// Every built-in installed: the npm agents pinned as npm leaves them, the
// registry agent downloaded; both registries name a newer version of each.
struct Roster {
    Roster() {
        for (const agents::BuiltinAgent& agent : agents::builtin_agents()) {
            const std::string key(agent.key), package(agent.package);
            if (agent.binary) {
                home.download(key, "1.0.0");
                registries.list(package, "1.1.0");
            } else {
                home.pin_npm(key, "1.0.0");
            }
            // npm is asked about the registry agent's package too, so both
            // sides make seven requests.
            registries.npm(package, "1.1.0");
            packages.push_back(package);
        }
        home.point_at(registries);
    }

    th::ChildOptions npm_options(std::optional<std::filesystem::path> cwd = std::nullopt) const {
        th::ChildOptions o;
        o.env = {{"npm_config_cache", (home.home().root() / "npm-cache").string()},
                 {"npm_config_update_notifier", "false"},
                 {"npm_config_fund", "false"},
                 {"npm_config_audit", "false"},
                 {"PATH", "/usr/bin:/bin"}};
        o.cwd = std::move(cwd);
        return o;
    }

    std::string npm_view(const std::string& package) const {
        auto run = th::run_child(kNpm, {"view", package, "version", "--registry", registries.npm_base()},
                                 npm_options());
        if (!run || run->exit_code != 0)
            throw std::runtime_error("npm view failed: " + (run ? run->err : ""));
        std::string out = run->out;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }

    // The version npm ls reports for the agent's package in its pinned folder.
    std::string npm_ls(const std::string& key) const {
        const std::string package(agents::builtin_agent(key)->package);
        auto run = th::run_child(kNpm, {"ls", "--depth", "0", "--json"},
                                 npm_options(home.agents_dir() / key / "1.0.0"));
        if (!run) throw std::runtime_error("npm ls did not start");
        auto value = trelvin::json::ordered_json::parse(run->out, nullptr, false);
        if (value.is_discarded()) throw std::runtime_error("npm ls: " + run->err);
        return value["dependencies"][package].value("version", "");
    }

    trelvin::async::Runtime runtime{2, 2};
    th::RosterHome home;
    th::RosterRegistries registries;
    std::vector<std::string> packages;
};

void BM_CheckAgainstNpmView(benchmark::State& state) {
    if (!std::filesystem::exists(kNpm)) {
        state.SkipWithError("npm is not installed");
        return;
    }
    Roster r;
    auto check = [&] {
        if (!th::finish(r.runtime, roster::check_agent_updates(*r.home.services)))
            throw std::runtime_error("the check failed");
    };
    check();
    const roster::Checked checked = roster::load_update_check();
    if (checked.error || checked.latest.size() != 7) {
        state.SkipWithError("the check did not find every agent");
        return;
    }
    for (const agents::BuiltinAgent& agent : agents::builtin_agents())
        if (r.npm_view(std::string(agent.package)) != checked.latest.at(std::string(agent.key))) {
            state.SkipWithError("npm view names another version");
            return;
        }
    double ratio = 0;
    for (auto _ : state) {
        const double ours = best_of_five(check);
        const double theirs = best_of_five([&] {
            for (const std::string& package : r.packages) benchmark::DoNotOptimize(r.npm_view(package));
        });
        ratio = ours / theirs;
        state.counters["ours_ms"] = ours * 1e3;
        state.counters["npm_view_ms"] = theirs * 1e3;
    }
    state.counters["check_ratio"] = ratio;
}
BENCHMARK(BM_CheckAgainstNpmView)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_StatusAgainstNpmLs(benchmark::State& state) {
    if (!std::filesystem::exists(kNpm)) {
        state.SkipWithError("npm is not installed");
        return;
    }
    Roster r;
    auto status = [&] { return th::finish(r.runtime, roster::agent_update_status(*r.home.services)); };
    const roster::AgentUpdateStatus first = status();
    std::vector<std::string> npm_keys;
    for (const roster::AgentVersion& row : first.agents) {
        if (!row.installed) {
            state.SkipWithError("an agent is not installed");
            return;
        }
        if (agents::builtin_agent(row.key)->binary) continue;
        if (r.npm_ls(row.key) != *row.installed) {
            state.SkipWithError("npm ls names another version");
            return;
        }
        npm_keys.push_back(row.key);
    }
    double ratio = 0;
    for (auto _ : state) {
        const double ours = best_of_five([&] { benchmark::DoNotOptimize(status()); });
        const double theirs = best_of_five([&] {
            for (const std::string& key : npm_keys) benchmark::DoNotOptimize(r.npm_ls(key));
        });
        ratio = ours / theirs;
        state.counters["ours_ms"] = ours * 1e3;
        state.counters["npm_ls_ms"] = theirs * 1e3;
    }
    state.counters["status_ratio"] = ratio;
}
BENCHMARK(BM_StatusAgainstNpmLs)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// One new adapter version: ours runs npm into a staging folder, checks and
// moves it, then pins it; the person's own npm install is the same install
// into a prefix. The npm cache is warm for both.
void BM_InstallAgainstNpmInstall(benchmark::State& state) {
    if (!std::filesystem::exists(kNpm)) {
        state.SkipWithError("npm is not installed");
        return;
    }
    const std::string package = "@agentclientprotocol/claude-agent-acp";
    const std::string bin = "claude-agent-acp";
    trelvin::async::Runtime runtime{2, 2};
    th::RosterHome home;
    const std::filesystem::path path = home.home().root() / "bin";
    th::link_program(path, "npm", kNpm);
    th::link_program(path, "node", "/usr/bin/node");
    th::NpmPackages npm(home.home().root() / "packages");
    npm.publish(package, "1.3.0", bin);
    home.services->runtime = &runtime;
    home.services->npm_base = npm.base();

    const std::filesystem::path folder = home.agents_dir() / "claude";
    auto ours = [&] {
        std::filesystem::remove_all(folder);
        auto done = th::finish(runtime, roster::update_agent_adapter(*home.services, "claude", "1.3.0"));
        if (!done) throw std::runtime_error(done.error());
    };
    const std::filesystem::path prefix = home.home().root() / "by-hand";
    th::ChildOptions options;
    options.env = {{"PATH", trelvin::process::extended_path()}};
    auto theirs = [&] {
        std::filesystem::remove_all(prefix);
        auto run = th::run_child(kNpm,
                                 {"install", "--prefix", prefix.string(), "--no-audit", "--no-fund",
                                  "--ignore-scripts", "--registry", npm.base(), package + "@1.3.0"},
                                 options);
        if (!run || run->exit_code != 0)
            throw std::runtime_error("npm install failed: " + (run ? run->err : ""));
    };
    ours();
    theirs();
    for (const std::filesystem::path& root : {folder / "1.3.0", prefix})
        if (agents::read_package_json(root / "node_modules" / package / "package.json", package) != "1.3.0" ||
            !std::filesystem::exists(agents::npm_bin_path(root, bin))) {
            state.SkipWithError("the installs differ");
            return;
        }
    double ratio = 0;
    for (auto _ : state) {
        // Taken in turns, so a busy moment of the machine falls on both.
        double mine = 1e9, by_hand = 1e9;
        for (int i = 0; i < 9; ++i) {
            mine = std::min(mine, seconds_of(ours));
            by_hand = std::min(by_hand, seconds_of(theirs));
        }
        ratio = mine / by_hand;
        state.counters["ours_ms"] = mine * 1e3;
        state.counters["npm_install_ms"] = by_hand * 1e3;
    }
    state.counters["install_ratio"] = ratio;
}
BENCHMARK(BM_InstallAgainstNpmInstall)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
