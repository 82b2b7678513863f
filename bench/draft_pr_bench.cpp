// The git part of a pull request draft (the base, the subjects since
// origin/<base>, the diffstat) on a branch 10,000 commits ahead that changes
// 5,000 files, beside the two commands a person would type for the same:
// `git log --format=%s origin/main..HEAD` and `git diff --stat
// origin/main...HEAD`, one after the other. Goal: at most 1.2x (counter
// vs_two_commands, the ratio of the sums over the iterations).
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
#include "git_commands/draft_pr.hpp"
#include "process/output.hpp"
#include "support/git_scratch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 5000;
// Has to be larger than kFiles. Commit 0 writes "0" to file 0, which is what main already holds,
// so that file differs from main only once commit 5000 writes "5000". With 10,000 commits each
// file is written twice and all 5,000 differ.
constexpr int kAhead = 10000;

// main with kFiles files, origin/main at it, and HEAD on a branch whose
// commits each change one of them.
struct Branch {
    Branch() {
        const char* tmp = std::getenv("TMPDIR");
        root = fs::path(tmp && *tmp ? tmp : "/tmp") / fmt::format("trelvin-draft-pr-bench-{}", ::getpid());
        repo = root / "repo";
        fs::create_directories(repo);
        bench::scratch_git_env(root);
        bench::git(repo, {"init", "-q", "-b", "main"});
        // Input for git fast-import. The number after each "data" is the exact byte count of what
        // follows, here 5 for "files"; a wrong count would make git read content as commands.
        std::string stream =
            "commit refs/heads/main\nmark :1\ncommitter A <a@x> 1600000000 +0000\ndata 5\nfiles\n";
        for (int f = 0; f < kFiles; ++f)
            stream += fmt::format("M 644 inline src/module_{}/file_{}.txt\ndata 2\n0\n", f / 100, f);
        stream += "\n";
        for (int i = 0; i < kAhead; ++i) {
            const std::string msg = fmt::format("Change {} of the branch", i);
            // Commit i gets mark i + 2 and names mark i + 1 as its parent, because mark 1 is
            // main's commit. The first is mark 2 from 1 and the last mark 10001 from 10000, one
            // straight line of history with times a second apart.
            stream +=
                fmt::format("commit refs/heads/feature\nmark :{}\ncommitter A <a@x> {} +0000\ndata {}\n{}\n",
                            i + 2, 1600000001 + i, msg.size(), msg);
            stream += fmt::format("from :{}\n", i + 1);
            const int f = i % kFiles;
            // The length is the digits of i plus the newline: commit 5000 goes back to file 0 in
            // module_0 with "5000" and a length of 5.
            stream += fmt::format("M 644 inline src/module_{}/file_{}.txt\ndata {}\n{}\n\n", f / 100, f,
                                  std::to_string(i).size() + 1, i);
        }
        const fs::path file = root / "stream";
        // The temporary stream is closed at the end of this statement, so the whole text is in the
        // file before it is opened for reading below.
        std::ofstream(file, std::ios::binary) << stream;
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        process::Command cmd{.program = "git",
                             .args = {"-C", repo.string(), "fast-import", "--quiet"},
                             .env = process::Environment::current()};
        cmd.stdin_io = process::Stdio::fd(fd);
        auto out = process::output(std::move(cmd));
        ::close(fd);
        // Without the history no measurement means anything, and a constructor has no benchmark
        // state to report to, so the program stops.
        if (!out || !out->status.success()) std::abort();
        // There is no remote: the ref is written directly, which is enough for origin/main to
        // resolve.
        bench::git(repo, {"update-ref", "refs/remotes/origin/main", "refs/heads/main"});
        // Moves HEAD to the branch without a checkout, so no working files are written. The typed
        // log and diff compare commits only and don't need them.
        bench::git(repo, {"symbolic-ref", "HEAD", "refs/heads/feature"});
    }
    ~Branch() {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root, repo;
};

// Runs one git command in the repository. Empty output counts as failure too, since both commands
// have something to print on this branch.
bool typed(const fs::path& repo, std::vector<std::string> args) {
    process::Command cmd{
        .program = "git", .args = {"-C", repo.string()}, .env = process::Environment::current()};
    cmd.args.insert(cmd.args.end(), args.begin(), args.end());
    auto out = process::output(std::move(cmd));
    return out && out->status.success() && !out->out.bytes.empty();
}

void BM_DraftGitPart10kCommits5kFiles(benchmark::State& state) {
    // Building the history is slow, so it happens once, before the loop, and is kept if the
    // function is called again. The destructor removes it at program exit.
    static Branch branch;
    async::Runtime rt;
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto summary = rt.block_on(app::git_commands::branch_summary(branch.repo));
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        // The space before 5000 keeps a count such as 15000 from matching. The number is written
        // out here, so it has to change together with kFiles.
        if (summary.subjects.size() != kAhead ||
            summary.diffstat.find(" 5000 files changed") == std::string::npos)
            state.SkipWithError("wrong summary");
        // Only our part becomes the reported time; the check above and the typed commands below
        // stay out of it.
        state.SetIterationTime(took);
        ours += took;

        const auto plain = Clock::now();
        // The && runs the diff after the log has ended, so the two times add up as they would for
        // a person typing them.
        const bool both = typed(branch.repo, {"log", "--format=%s", "origin/main..HEAD"}) &&
                          typed(branch.repo, {"diff", "--stat", "origin/main...HEAD"});
        theirs += std::chrono::duration<double>(Clock::now() - plain).count();
        if (!both) state.SkipWithError("git failed");
    }
    // For example, 1.1 s of ours against 1.0 s of theirs gives 1.1. It is 0 when no typed command
    // was timed.
    state.counters["vs_two_commands"] = theirs > 0 ? ours / theirs : 0;
}

}  // namespace

BENCHMARK(BM_DraftGitPart10kCommits5kFiles)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

BENCHMARK_MAIN();
