// The facts of an archived branch of 100,000 commits that was never pushed
// and whose base exists nowhere (its whole history counts as unpushed),
// through the same steps as the command, against a shell script running
// the same git commands one after another (vs_shell_script, goal at most
// 1.1x). The count and the newest 20 lines are compared with the script's
// before anything is timed; the two run in interleaved pairs.
// Counters: median_ms, shell_ms, commits, vs_shell_script.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/branch_facts.hpp"
#include "archive/git_queries.hpp"
#include "async/runtime.hpp"
#include "git/worktrees.hpp"
#include "process/output.hpp"
#include "support/git_scratch.hpp"
#include "support/timing.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using namespace std::chrono_literals;
using app::archive::ArchiveEntry;
using bench::git;

constexpr int kCommits = 100'000;

std::string sh(const std::string& script) {
    auto ran = process::output(
        process::Command{
            .program = "/bin/sh", .args = {"-c", script}, .env = process::Environment::current()},
        {.timeout = 300s});
    if (!ran || !ran->status.success()) return {};
    return ran->out.bytes;
}

struct Scene {
    Scene() {
        const char* tmp = std::getenv("TMPDIR");
        root = fs::path(tmp && *tmp ? tmp : "/tmp") / fmt::format("trelvin-facts-bench-{}", ::getpid());
        fs::create_directories(root);
        bench::scratch_git_env(root);
        repo = root / "src" / "shop";
        fs::create_directories(repo);
        git(repo, {"init", "-q", "-b", "main"});
        // One small file changed by every commit, written as a fast-import
        // stream: committing them one by one would take far longer.
        const fs::path stream = root / "stream";
        {
            std::ofstream out(stream, std::ios::binary);
            for (int i = 1; i <= kCommits; ++i) {
                const std::string msg = fmt::format("change {}", i);
                const std::string text = fmt::format("{}\n", i);
                out << "commit refs/heads/work\nmark :" << i << "\ncommitter Bench <bench@example.com> "
                    << 1'700'000'000 + i << " +0000\ndata " << msg.size() << "\n"
                    << msg << "\n";
                if (i > 1) out << "from :" << i - 1 << "\n";
                out << "M 644 inline f.txt\ndata " << text.size() << "\n" << text << "\n";
            }
        }
        sh(fmt::format("git -C '{}' fast-import --quiet < '{}'", repo.string(), stream.string()));
        fs::remove(stream);
        folder = git::worktrees_dir() / "shop" / "work";
        git(repo, {"worktree", "add", "-q", folder.string(), "work"});

        entry.id = folder.string();
        entry.path = folder.string();
        entry.repo = repo.string();
        entry.branch = "work";
        entry.base = "nowhere";
        script = fmt::format(
            "w='{}'; r='{}'\n"
            "git -C \"$w\" status --porcelain --untracked-files=all\n"
            "git -C \"$r\" rev-parse --verify --quiet refs/remotes/origin/nowhere\n"
            "git -C \"$r\" rev-parse --verify --quiet refs/heads/nowhere\n"
            "git -C \"$r\" rev-parse --verify --quiet refs/remotes/origin/work\n"
            "git -C \"$r\" rev-parse --symbolic-full-name 'refs/heads/work@{{upstream}}' 2>/dev/null\n"
            "git -C \"$r\" rev-list --count refs/heads/work\n"
            "git -C \"$r\" log '--format=%h %s' -n 20 refs/heads/work --\n"
            "exit 0\n",
            folder.string(), repo.string());
    }
    ~Scene() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    fs::path root, repo, folder;
    ArchiveEntry entry;
    std::string script;
};

app::archive::ArchiveFacts facts_of(const ArchiveEntry& entry, async::Runtime& rt) {
    auto out = rt.block_on(app::archive::archive_facts(entry));
    return out.value_or(app::archive::ArchiveFacts{});
}

void BM_FactsOfABranchOf100000CommitsWithoutBase(benchmark::State& state) {
    Scene scene;
    async::Runtime rt;

    const app::archive::ArchiveFacts facts = facts_of(scene.entry, rt);
    std::vector<std::string> lines = app::archive::output_lines(sh(scene.script));
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    // The script prints the count, then the log's 20 lines.
    std::vector<std::string> expected_log;
    if (lines.size() >= 21) expected_log.assign(lines.end() - 20, lines.end());
    if (lines.size() < 21 || lines[lines.size() - 21] != std::to_string(kCommits) ||
        facts.unpushed_count != kCommits || facts.unpushed != expected_log || facts.ahead != 0 ||
        facts.safe) {
        state.SkipWithError("the facts differ from what the script's git commands give");
        return;
    }

    std::vector<double> ours, shell;
    for (auto _ : state) {
        ours.push_back(bench::seconds_of([&] { benchmark::DoNotOptimize(facts_of(scene.entry, rt)); }));
        shell.push_back(bench::seconds_of([&] { benchmark::DoNotOptimize(sh(scene.script)); }));
    }
    state.counters["median_ms"] = bench::median(ours) * 1000;
    state.counters["shell_ms"] = bench::median(shell) * 1000;
    state.counters["commits"] = kCommits;
    state.counters["vs_shell_script"] = bench::median(ours) / bench::median(shell);
}
BENCHMARK(BM_FactsOfABranchOf100000CommitsWithoutBase)->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace

BENCHMARK_MAIN();
