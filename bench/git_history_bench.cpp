// A page of the commit graph and the import scan on generated repositories.
// Goals: a git_log page of 2000 commits, at the top of a 100k-commit history
// and 98,000 commits deep, within 1.2x of `git log` run directly with the
// same arguments (counter vs_git_log); the import scan over 20 repositories
// of 5 worktrees each under 3 s.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "git/runner.hpp"
#include "git_commands/conductor.hpp"
#include "git_commands/history.hpp"
#include "process/output.hpp"
#include "support/git_scratch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using bench::git;
using Clock = std::chrono::steady_clock;

fs::path scratch_root(const char* name) {
    const char* tmp = std::getenv("TMPDIR");
    return fs::path(tmp && *tmp ? tmp : "/tmp") / fmt::format("trelvin-{}-{}", name, ::getpid());
}

// 100,000 commits on main, every tenth a merge of a side commit.
struct History {
    History() {
        root = scratch_root("history-bench");
        repo = root / "big";
        fs::create_directories(repo);
        bench::scratch_git_env(root);
        git(repo, {"init", "-q", "-b", "main"});
        std::string stream;
        int mark = 0;
        int last_main = 0;
        for (int i = 0; mark < 100000; ++i) {
            const auto commit = [&](const char* ref, const std::string& msg, int from, int merge) {
                ++mark;
                stream += fmt::format(
                    "commit {}\nmark :{}\nauthor A <a@x> {} +0000\ncommitter A <a@x> {} +0000\n"
                    "data {}\n{}\n",
                    ref, mark, 1600000000 + mark, 1600000000 + mark, msg.size(), msg);
                if (from) stream += fmt::format("from :{}\n", from);
                if (merge) stream += fmt::format("merge :{}\n", merge);
                stream += fmt::format("M 644 inline f{}\ndata 2\n{}\n\n", mark % 100, mark % 10);
                return mark;
            };
            if (i % 10 == 9) {
                const int side = commit("refs/heads/side", fmt::format("side {}", i), last_main, 0);
                last_main = commit("refs/heads/main", fmt::format("merge {}", i), last_main, side);
            } else {
                last_main = commit("refs/heads/main", fmt::format("commit {}", i), last_main, 0);
            }
        }
        const fs::path file = root / "stream";
        std::ofstream(file, std::ios::binary) << stream;
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        process::Command cmd{.program = "git",
                             .args = {"-C", repo.string(), "fast-import", "--quiet"},
                             .env = process::Environment::current()};
        cmd.stdin_io = process::Stdio::fd(fd);
        auto out = process::output(std::move(cmd));
        ::close(fd);
        if (!out || !out->status.success()) std::abort();
    }
    ~History() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root, repo;
};

History& history() {
    static History h;
    return h;
}

void log_page(benchmark::State& state, std::uint32_t skip) {
    History& h = history();
    async::Runtime rt;
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto page = rt.block_on(app::git_commands::log_page(h.repo, skip, 2000));
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        if (!page || page->size() != 2000) state.SkipWithError("wrong page");
        state.SetIterationTime(took);
        ours += took;

        process::Command cmd{
            .program = "git", .args = {"-C", h.repo.string()}, .env = process::Environment::current()};
        for (auto& a : app::git_commands::git_log_args(skip, 2000)) cmd.args.push_back(std::move(a));
        const auto plain = Clock::now();
        auto out = process::output(std::move(cmd));
        theirs += std::chrono::duration<double>(Clock::now() - plain).count();
        if (!out || !out->status.success()) state.SkipWithError("git log failed");
    }
    state.counters["vs_git_log"] = theirs > 0 ? ours / theirs : 0;
}

void BM_GitLogFirstPage(benchmark::State& state) { log_page(state, 0); }
void BM_GitLogPage98000Deep(benchmark::State& state) { log_page(state, 98000); }

// 20 repositories, each with its main checkout and 4 linked worktrees in
// the scanned folder.
void BM_ImportScan20Repos5Worktrees(benchmark::State& state) {
    const fs::path root = scratch_root("scan-bench");
    const fs::path scan = root / "workspaces";
    fs::create_directories(scan);
    bench::scratch_git_env(root);
    for (int r = 0; r < 20; ++r) {
        const fs::path repo = root / fmt::format("repo-{}", r);
        fs::create_directories(repo);
        git(repo, {"init", "-q", "-b", "main"});
        git(repo, {"commit", "-q", "--allow-empty", "-m", "first"});
        for (int w = 0; w < 4; ++w)
            git(repo, {"worktree", "add", "-q", "-b", fmt::format("w{}", w),
                       (scan / fmt::format("repo-{}-w{}", r, w)).string()});
    }
    async::Runtime rt;
    for (auto _ : state) {
        auto found = rt.block_on(app::git_commands::scan_for_repos(scan, {}));
        if (found.repos.size() != 20 || found.repos[0].worktrees.size() != 5)
            state.SkipWithError("wrong scan");
    }
    std::error_code ec;
    fs::remove_all(root, ec);
}

BENCHMARK(BM_GitLogFirstPage)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GitLogPage98000Deep)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportScan20Repos5Worktrees)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
