// Creating a tab's worktree when origin never answers, and when FETCH_HEAD
// is fresh. Goal: the first within the fetch limit (3 s) plus git's
// SIGTERM grace, the second without waiting for the network at all
// (about the time of `git worktree add`). HOME points into a scratch folder
// for the run, so the worktrees land there.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "git/create_worktree.hpp"
#include "support/git_scratch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using bench::git;

// A scratch home with a repository whose origin accepts connections and
// never answers.
struct Scratch {
    Scratch() {
        const char* tmp = std::getenv("TMPDIR");
        root =
            fs::path(tmp && *tmp ? tmp : "/tmp") / ("trelvin-worktree-bench-" + std::to_string(::getpid()));
        fs::create_directories(root / "shop");
        bench::scratch_git_env(root);
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener, 64) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            std::abort();
        repo = root / "shop";
        git(repo, {"init", "-q", "-b", "main"});
        std::ofstream(repo / "README") << "bench\n";
        git(repo, {"add", "README"});
        git(repo, {"commit", "-q", "-m", "first"});
        git(repo, {"remote", "add", "origin",
                   "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/shop.git"});
    }
    ~Scratch() {
        ::close(listener);
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root, repo;
    int listener = -1;
};

void create(benchmark::State& state, bool fresh) {
    Scratch scratch;
    async::Runtime rt;
    // The refresh for the next tab would wait out its minute; it is cut short here.
    git::WorktreeTimes times{.refresh_limit = std::chrono::milliseconds(200)};
    int n = 0;
    for (auto _ : state) {
        if (fresh) {
            std::ofstream(scratch.repo / ".git" / "FETCH_HEAD") << "";
        } else {
            fs::remove(scratch.repo / ".git" / "FETCH_HEAD");
        }
        auto made =
            rt.block_on(git::create_tab_worktree(rt, scratch.repo, "tab " + std::to_string(n++), {}, times));
        if (!made) state.SkipWithError(made.error().c_str());
    }
}

void BM_CreateWorktreeOriginSilent(benchmark::State& state) { create(state, false); }
void BM_CreateWorktreeFetchHeadFresh(benchmark::State& state) { create(state, true); }

BENCHMARK(BM_CreateWorktreeOriginSilent)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateWorktreeFetchHeadFresh)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
