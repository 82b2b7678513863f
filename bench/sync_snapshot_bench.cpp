// One settings snapshot as the sync loop takes it every two seconds: a
// 30 KB config.toml with 20 agents, 20 MCP servers and 10 skill folders in
// five real clones, sync-pending.json, keybindings.json and settings.json,
// after a first snapshot has learnt the folders' sources. Compared with
// /usr/bin/python3 reading the same four files with tomllib and json, timed
// inside one process (vs_python; goal at most 1x; skipped without it).
// Counters: median_us of one snapshot, vs_python.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "paths/paths.hpp"
#include "process/output.hpp"
#include "support/git_scratch.hpp"
#include "support/timing.hpp"
#include "sync/snapshot.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using namespace std::chrono_literals;

// The temporary stream closes at the end of the statement, so the text is on disk before git or a
// snapshot reads the file.
void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The home with its four files; the skill folders are clones under skill-repos.
fs::path make_home() {
    // The process id keeps two runs at once apart; clearing the directory first removes what an
    // earlier run under the same id left.
    const fs::path home = fs::temp_directory_path() / fmt::format("trelvin-sync-snapshot-bench-{}", getpid());
    fs::remove_all(home);
    bench::scratch_git_env(home);
    // Asked only after scratch_git_env has been given the home. python_seconds asks again, and
    // both must get the same directory for it to read these files.
    const fs::path config = paths::config_dir();
    std::vector<std::string> roots;
    for (int i = 0; i < 5; ++i) {
        const fs::path clone = config / "skill-repos" / fmt::format("team-skills-{}", i);
        write_file(clone / "skills" / "pdf" / "SKILL.md", "---\nname: pdf\n---\n");
        bench::git(clone, {"init", "-q", "-b", "main"});
        // Adding a remote only records the address, so the host need not exist. The user and
        // password part is absent from the skills-0 address in sync-pending.json, so the two match
        // only with that part dropped.
        bench::git(clone, {"remote", "add", "origin", fmt::format("https://u:p@host/team/skills-{}.git", i)});
        bench::git(clone, {"add", "-A"});
        bench::git(clone, {"commit", "-q", "-m", "first"});
        // Each clone is listed twice, as its top folder and as the skill folder within: 5 clones
        // give 10 roots.
        roots.push_back(clone.string());
        roots.push_back((clone / "skills" / "pdf").string());
    }
    std::string toml = "# settings\n[skills]\noff = [\"pdf\", \"slides\", \"pdf\"]\nroots = [\n";
    for (const std::string& r : roots) toml += fmt::format("    \"{}\",\n", r);
    toml += "]\n\n";
    for (int i = 0; i < 20; ++i) {
        toml += fmt::format("# agent number {}, kept for the review work of the team\n[acp.agent{}]\n", i, i);
        // Agents 0, 5, 10 and 15 get the extra key argument; the placeholder brings its own comma,
        // so the array stays valid for the others.
        toml += fmt::format("command = \"npx\"\nargs = [\"-y\", \"@example/agent-{}\", \"--port={}\"{}]\n", i,
                            4000 + i, i % 5 == 0 ? ", \"--api-key=abc\"" : "");
        // The name has to precede the env header, since TOML gives every key after a header to
        // that table.
        toml += fmt::format("name = 'Agent {}'\n\n[acp.agent{}.env]\nHOME_DIR = \"/home/ada\"\n\n", i, i);
        toml += fmt::format("[mcp.servers.s{}]\n", i);
        // Servers 0, 4, 8, 12 and 16 get a url with a query, the other 15 a command.
        toml += i % 4 == 0 ? fmt::format("url = \"https://host/mcp/{}?x=1\"\n", i)
                           : fmt::format("command = \"mcp-{}\"\nargs = [\"--root\", \"/srv/{}\"]\n", i, i);
        toml += fmt::format("enabled = {}\n\n", i % 2 == 0);
    }
    // Pads with comments up to 30720 bytes, passing that by less than one line; the tables stay as
    // they are.
    for (int i = 0; toml.size() < 30 * 1024; ++i)
        toml += fmt::format(
            "# note {}: the settings above are shared by the whole team; change them with care and say why\n",
            i);
    write_file(config / "config.toml", toml);
    write_file(config / "sync-pending.json",
               R"({"agents":{"incoming":{"command":"x","args":["-v"]}},"mcp":{"m":{"command":"m"}},)"
               R"("skills":["https://host/team/skills-0.git","https://host/z.git"],)"
               R"("refused":{"agents":{},"mcp":{},"skills":[]}})");
    write_file(config / "keybindings.json",
               R"({"ctrl+k":"palette","ctrl+p":"files","ctrl+shift+t":"reopen"})");
    write_file(config / "settings.json",
               R"({"mode":"dark","font":"Mono","accent":"blue","fontSize":14,"keyHints":true,"other":1})");
    return home;
}

// Seconds of one read of the four files, the median of a second's worth; 0
// when /usr/bin/python3 cannot do it.
double python_seconds() {
    // One untimed read comes first. The loop then runs for a second, but for at least 20 reads and
    // at most 5000: reads of 100 ms take two seconds, reads of 0.1 ms stop after about half of
    // one. A Python without tomllib fails at the import and exits with an error.
    constexpr const char* kScript = R"(import json, os, sys, time, tomllib
d = sys.argv[1]
def once():
    with open(os.path.join(d, "config.toml"), "rb") as f:
        tomllib.load(f)
    for name in ("sync-pending.json", "keybindings.json", "settings.json"):
        with open(os.path.join(d, name), encoding="utf-8") as f:
            json.load(f)
once()
times = []
end = time.perf_counter() + 1.0
while (len(times) < 20 or time.perf_counter() < end) and len(times) < 5000:
    t = time.perf_counter()
    once()
    times.append(time.perf_counter() - t)
times.sort()
print(times[len(times) // 2])
)";
    auto ran = process::output(
        process::Command{
            .program = "/usr/bin/python3", .args = {"-c", kScript, paths::config_dir().string()}, .env = {}},
        {.timeout = 60s});
    if (!ran || !ran->status.success()) return 0;
    try {
        // stod ignores the newline print adds, and throws when there is no number, which also ends
        // as 0.
        return std::stod(ran->out.text());
    } catch (...) {
        return 0;
    }
}

void BM_SnapshotOf30KConfigAnd10SkillFolders(benchmark::State& state) {
    const fs::path home = make_home();
    async::Runtime runtime{2, 2};
    app::sync::SyncShared shared;
    // Blocks until the snapshot is done and rethrows its exception, so snapshots sharing `shared`
    // never overlap here.
    auto snap = [&] {
        return boost::asio::co_spawn(runtime.make_strand(), app::sync::build_sync_snapshot(runtime, shared),
                                     boost::asio::use_future)
            .get();
    };
    const app::sync::SyncSnapshot first = snap();
    const auto& repos = first.at("skills")->at("repos");
    // The expected counts follow from make_home. Agents: 20, less the 4 with a key argument, plus
    // the pending one, is 17. Skipped: those 4 and the 5 servers with a query in their url, 9.
    // Repos: 10 roots and the one pending address no clone has, 11. After an error the timed loop
    // runs no iteration, but the cleanup below still happens.
    if (repos.size() != 11 || first.at("agents")->size() != 17 || app::sync::sync_skipped(shared).size() != 9)
        state.SkipWithError(fmt::format("unexpected snapshot: {} repos, {} agents, {} skipped", repos.size(),
                                        first.at("agents")->size(), app::sync::sync_skipped(shared).size())
                                .c_str());
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto current = snap();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(current);
    }
    state.counters["median_us"] = bench::median(times) * 1e6;
    // Python reads the files under the home, so this must come before remove_all. A result of 0
    // leaves the counter out and avoids dividing by zero.
    if (const double python = python_seconds(); python > 0)
        state.counters["vs_python"] = bench::median(times) / python;
    runtime.stop();
    fs::remove_all(home);
}
BENCHMARK(BM_SnapshotOf30KConfigAnd10SkillFolders)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
