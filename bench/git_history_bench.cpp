// A page of the commit graph and the import scan on generated repositories.
// Goals: a git_log page of 2000 commits, at the top of a 100k-commit history
// and 98,000 commits deep, within 1.2x of `git log` run directly with the
// same arguments (counter vs_git_log); the page the history view opens
// with, 50 commits, on 10k and 100k commits with and without a commit graph,
// at most 1.0x of that `git log` (interleaved pairs, answers compared first;
// the stage counters split the call's own cost); the import scan over 20
// repositories of 5 worktrees each under 3 s.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "git/history.hpp"
#include "git/runner.hpp"
#include "git_commands/conductor.hpp"
#include "git_commands/history.hpp"
#include "json/written.hpp"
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

// `commits` commits on main, every tenth a merge of a side commit.
struct History {
    explicit History(int commits) {
        root = scratch_root(fmt::format("history-bench-{}", commits).c_str());
        repo = root / "big";
        fs::create_directories(repo);
        bench::scratch_git_env(root);
        git(repo, {"init", "-q", "-b", "main"});
        std::string stream;
        int mark = 0;
        int last_main = 0;
        for (int i = 0; mark < commits; ++i) {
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
    // With a commit graph git walks the history from it; without, from the
    // commits themselves.
    void commit_graph(bool on) const {
        if (on) {
            git(repo, {"commit-graph", "write", "--reachable"});
        } else {
            std::error_code ec;
            fs::remove(repo / ".git/objects/info/commit-graph", ec);
            fs::remove_all(repo / ".git/objects/info/commit-graphs", ec);
        }
    }
    fs::path root, repo;
};

History& history(int commits = 100000) {
    static std::map<int, std::unique_ptr<History>> made;
    auto& h = made[commits];
    if (!h) h = std::make_unique<History>(commits);
    return *h;
}

void log_page(benchmark::State& state, std::uint32_t skip) {
    History& h = history();
    async::Runtime rt;
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto page = rt.block_on(app::git_commands::log_page(h.repo, skip, 2000));
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        if (page) *page = json::expand_written(std::move(*page));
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

double median(std::vector<double> xs) {
    std::ranges::sort(xs);
    return xs.empty() ? 0 : xs[xs.size() / 2];
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The history view's first page of 50, as the app asks for it, beside the
// same `git log` run as a process. Each pair is also timed in stages, each
// stage a process of its own: the same log through the async runner with
// none of git's hardening (spawn_ms), through git::run_git (runner_ms), and
// the page's text written from a kept output as the call writes it (parse_ms).
void BM_GitLogPageOf50(benchmark::State& state) {
    const History& h = history(static_cast<int>(state.range(0)));
    h.commit_graph(state.range(1) != 0);
    async::Runtime rt;
    const std::vector<std::string> args = app::git_commands::git_log_args(0, 50);
    auto plain_log = [&] {
        process::Command cmd{
            .program = "git", .args = {"-C", h.repo.string()}, .env = process::Environment::current()};
        cmd.args.insert(cmd.args.end(), args.begin(), args.end());
        auto out = process::output(std::move(cmd));
        if (!out || !out->status.success()) std::abort();
        return std::move(out->out.bytes);
    };
    // The answers first: the page holds what git's own output reads as.
    const std::string text = plain_log();
    json::ordered_json expected = json::ordered_json::array();
    for (const auto& commit : git::parse_log_records(text))
        expected.push_back(app::git_commands::commit_summary_json(commit));
    auto first = rt.block_on(app::git_commands::log_page(h.repo, 0, 50));
    if (first) *first = json::expand_written(std::move(*first));
    if (!first || *first != expected || first->size() != 50) return state.SkipWithError("wrong page");

    std::vector<double> ours, theirs, pairs, spawn, runner, parse;
    for (auto _ : state) {
        auto start = Clock::now();
        auto page = rt.block_on(app::git_commands::log_page(h.repo, 0, 50));
        const double took = seconds_since(start);
        if (page) *page = json::expand_written(std::move(*page));
        if (!page || page->size() != 50) state.SkipWithError("wrong page");
        state.SetIterationTime(took);
        start = Clock::now();
        benchmark::DoNotOptimize(plain_log());
        const double git_took = seconds_since(start);
        ours.push_back(took);
        theirs.push_back(git_took);
        pairs.push_back(took / git_took);

        start = Clock::now();
        rt.block_on([&]() -> boost::asio::awaitable<void> {
            process::Command cmd{
                .program = "git", .args = {"-C", h.repo.string()}, .env = process::Environment::current()};
            cmd.args.insert(cmd.args.end(), args.begin(), args.end());
            auto out = co_await process::async_output(std::move(cmd));
            benchmark::DoNotOptimize(out);
        }());
        spawn.push_back(seconds_since(start));
        start = Clock::now();
        rt.block_on([&]() -> boost::asio::awaitable<void> {
            std::vector<std::string> copy = args;
            auto out = co_await git::run_git(h.repo, std::move(copy));
            benchmark::DoNotOptimize(out);
        }());
        runner.push_back(seconds_since(start));
        start = Clock::now();
        benchmark::DoNotOptimize(app::git_commands::log_page_text(text));
        parse.push_back(seconds_since(start));
    }
    state.counters["git_log_ms"] = median(theirs) * 1000;
    state.counters["ours_ms"] = median(ours) * 1000;
    state.counters["vs_git_log"] = median(ours) / median(theirs);
    state.counters["pairs_lo"] = *std::ranges::min_element(pairs);
    state.counters["pairs_hi"] = *std::ranges::max_element(pairs);
    state.counters["spawn_ms"] = median(spawn) * 1000;
    state.counters["runner_ms"] = median(runner) * 1000;
    state.counters["parse_ms"] = median(parse) * 1000;
}

// The start cost alone: a process that does nothing, run as the peer runs
// git (process::output), on the runtime (process::async_output), and a
// `git version` through the runner beside the same as a plain process.
void BM_ProcessStart(benchmark::State& state) {
    async::Runtime rt;
    const bool git_version = state.range(1) != 0;
    auto command = [&] {
        process::Command cmd{.program = git_version ? "git" : "true", .env = process::Environment::current()};
        if (git_version) cmd.args = {"version"};
        return cmd;
    };
    for (auto _ : state) {
        switch (state.range(0)) {
            case 0:
                benchmark::DoNotOptimize(process::output(command()));
                break;
            case 1:
                rt.block_on([&]() -> boost::asio::awaitable<void> {
                    auto out = co_await process::async_output(command());
                    benchmark::DoNotOptimize(out);
                }());
                break;
            default:
                rt.block_on([&]() -> boost::asio::awaitable<void> {
                    std::vector<std::string> args = {"version"};
                    auto out = co_await git::run_git(fs::temp_directory_path(), std::move(args));
                    benchmark::DoNotOptimize(out);
                }());
        }
    }
}
BENCHMARK(BM_ProcessStart)
    ->ArgNames({"way", "git"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Unit(benchmark::kMicrosecond);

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
BENCHMARK(BM_GitLogPageOf50)
    ->ArgNames({"commits", "graph"})
    ->Args({10000, 1})
    ->Args({10000, 0})
    ->Args({100000, 1})
    ->Args({100000, 0})
    ->Iterations(31)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportScan20Repos5Worktrees)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
