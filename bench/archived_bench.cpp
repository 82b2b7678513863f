// The archived list (what the Archive view opens with): 200 stored entries
// over 5 repositories, each repository with worktrees of the app's own that
// git lists, some archived and some found, through the same steps as the
// command (open folders, listing, rows, compact JSON), against a shell loop
// running `git worktree list --porcelain` once per entry (vs_shell_loop,
// goal at most 1x). The found worktrees are compared with what the loop's
// listings give before anything is timed; the two run in interleaved pairs.
// Counters: median_ms, shell_ms, rows, vs_shell_loop.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "archive/listing.hpp"
#include "async/runtime.hpp"
#include "git/worktrees.hpp"
#include "process/output.hpp"
#include "sessions/manager.hpp"
#include "sessions/neighbours.hpp"
#include "support/git_scratch.hpp"
#include "support/timing.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using namespace std::chrono_literals;
using app::archive::ArchiveEntry;
using bench::git;

constexpr int kRepos = 5;
constexpr int kEntriesPerRepo = 40;
constexpr int kWorktreesPerRepo = 4;

struct Scene {
    Scene() {
        const char* tmp = std::getenv("TMPDIR");
        root = fs::path(tmp && *tmp ? tmp : "/tmp") / fmt::format("trelvin-archived-bench-{}", ::getpid());
        fs::create_directories(root);
        bench::scratch_git_env(root);
        for (int r = 0; r < kRepos; ++r) {
            const fs::path repo = root / "src" / fmt::format("shop{}", r);
            fs::create_directories(repo);
            git(repo, {"init", "-q", "-b", "main"});
            git(repo, {"commit", "-q", "--allow-empty", "-m", "start"});
            for (int w = 0; w < kWorktreesPerRepo; ++w) {
                const fs::path folder =
                    git::worktrees_dir() / fmt::format("shop{}", r) / fmt::format("wt{}", w);
                git(repo, {"worktree", "add", "-q", "-b", fmt::format("wt{}", w), folder.string()});
            }
            for (int e = 0; e < kEntriesPerRepo; ++e) {
                // The first entry of each repository archives its first worktree;
                // the others name worktrees deleted since.
                const fs::path folder = git::worktrees_dir() / fmt::format("shop{}", r) /
                                        (e == 0 ? std::string("wt0") : fmt::format("gone{}", e));
                ArchiveEntry entry;
                entry.id = folder.string();
                entry.path = folder.string();
                entry.repo = repo.string();
                entry.branch = fmt::format("gone{}", e);
                entry.base = "main";
                entry.closed = 1'700'000'000'000 + static_cast<std::uint64_t>(r * kEntriesPerRepo + e);
                entry.tab.title = entry.branch;
                entry.tab.group = repo.filename().string();
                entry.tab.space = folder;
                archive.entries.push_back(std::move(entry));
            }
        }
        script = "for r in";
        for (const ArchiveEntry& entry : archive.entries) script += fmt::format(" '{}'", entry.repo);
        script += "; do git -C \"$r\" worktree list --porcelain; done";
    }
    ~Scene() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // The loop's listings.
    std::string shell_loop() const {
        auto ran = process::output(
            process::Command{
                .program = "/bin/sh", .args = {"-c", script}, .env = process::Environment::current()},
            {.timeout = 120s});
        if (!ran || !ran->status.success()) return {};
        return ran->out.bytes;
    }

    fs::path root;
    app::archive::TabArchive archive;
    std::string script;
};

// The command's steps; the found worktrees' folders set aside.
std::string archived_answer(app::sessions::SessionsManager& manager, app::archive::TabArchive& archive,
                            async::Runtime& rt, std::set<std::string>* found) {
    return rt.block_on([&]() -> boost::asio::awaitable<std::string> {
        const auto open = co_await app::archive::open_tab_folders(manager);
        auto entries = co_await app::archive::list_archived(archive, open);
        if (found)
            for (const ArchiveEntry& e : entries)
                if (e.found) found->insert(e.path);
        auto text = app::archive::archived_rows_json(app::archive::archived_rows(std::move(entries), open));
        co_return text ? std::move(*text) : std::string();
    }());
}

void BM_ArchivedOf200EntriesIn5Repositories(benchmark::State& state) {
    Scene scene;
    async::Runtime rt;
    auto manager = app::sessions::new_sessions_manager(rt, std::nullopt,
                                                       std::make_shared<app::sessions::NullTabNeighbours>());

    std::set<std::string> archived, expected, found;
    for (const ArchiveEntry& e : scene.archive.entries) archived.insert(e.path);
    for (const git::WorktreeEntry& w : git::parse_worktree_list(scene.shell_loop()))
        if (w.branch && git::is_app_worktree(w.folder) && !archived.contains(w.folder))
            expected.insert(w.folder);
    const std::string answer = archived_answer(*manager, scene.archive, rt, &found);
    if (expected.size() != kRepos * (kWorktreesPerRepo - 1) || found != expected || answer.empty()) {
        state.SkipWithError("the listing's found worktrees differ from git's");
        return;
    }

    std::vector<double> ours, shell;
    for (auto _ : state) {
        ours.push_back(bench::seconds_of(
            [&] { benchmark::DoNotOptimize(archived_answer(*manager, scene.archive, rt, nullptr)); }));
        shell.push_back(bench::seconds_of([&] { benchmark::DoNotOptimize(scene.shell_loop()); }));
    }
    state.counters["median_ms"] = bench::median(ours) * 1000;
    state.counters["shell_ms"] = bench::median(shell) * 1000;
    state.counters["rows"] = static_cast<double>(scene.archive.entries.size() + found.size());
    state.counters["vs_shell_loop"] = bench::median(ours) / bench::median(shell);
}
BENCHMARK(BM_ArchivedOf200EntriesIn5Repositories)->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace

BENCHMARK_MAIN();
