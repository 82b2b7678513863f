// Restoring a checkpoint of a 20,000-file repository after a turn that
// changed, added and deleted a few hundred files (the safety checkpoint and
// its count included). Goal: under 5 s.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "archive/checkpoints.hpp"
#include "async/runtime.hpp"
#include "process/output.hpp"
#include "sessions/manager.hpp"
#include "sessions/neighbours.hpp"
#include "tabs/checkpoints.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;

// Commits a generated repository once, then in each iteration takes a checkpoint, edits the tree
// as a turn would and times only the restore. The edits and the clearing of checkpoints happen
// with the timer paused. Each iteration relies on the restore before it having put the tree back,
// since the same edits on an already edited tree would not give the expected count.
constexpr int kFiles = 20'000;

// Aborts when git cannot run or fails, as no timing would mean anything without the repository.
void git(const fs::path& dir, std::vector<std::string> args) {
    process::Command cmd{
        .program = "git", .args = {"-C", dir.string()}, .env = process::Environment::current()};
    cmd.args.insert(cmd.args.end(), args.begin(), args.end());
    auto out = process::output(std::move(cmd));
    if (!out || !out->status.success()) std::abort();
}

// Replaces what the file held. The stream is a temporary, closed at the end of the statement, so
// git later sees the full text.
void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class NoEvents final : public app::events::EventSink {
public:
    void emit(const std::string&, const json::ordered_json&) override {}
};

void BM_Restore20kFiles(benchmark::State& state) {
    const char* tmp = std::getenv("TMPDIR");
    const fs::path root =
        fs::path(tmp && *tmp ? tmp : "/tmp") / fmt::format("trelvin-restore-bench-{}", ::getpid());
    const fs::path repo = root / "repo";
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("HOME", root.c_str(), 1);
    // With HOME in the scratch folder and the system configuration off, git finds no identity
    // there, and a commit needs one.
    for (const char* name : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) ::setenv(name, "Bench", 1);
    for (const char* name : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"})
        ::setenv(name, "bench@example.com", 1);
    // The folders come first because an ofstream does not create them. Each of the 200 gets 100
    // files; file 300, for one, is src/m100/f300.txt.
    for (int d = 0; d < 200; ++d) fs::create_directories(repo / fmt::format("src/m{}", d));
    for (int i = 0; i < kFiles; ++i)
        write(repo / fmt::format("src/m{}/f{}.txt", i % 200, i),
              fmt::format("file {}\n{}\n", i, std::string(500, 'x')));
    git(repo, {"init", "-q"});
    git(repo, {"add", "-A"});
    git(repo, {"commit", "-q", "-m", "all"});

    async::Runtime rt(2, 2);
    auto manager = app::sessions::new_sessions_manager(rt, std::nullopt,
                                                       std::make_shared<app::sessions::NullTabNeighbours>());
    app::archive::CheckpointStore store(std::make_shared<NoEvents>(), rt);
    for (auto _ : state) {
        state.PauseTiming();
        auto id = rt.block_on(app::archive::create_checkpoint(store, repo, "s1", "turn", false));
        if (!id) std::abort();
        // Three separate groups: files 0 to 299 are rewritten, 300 to 599 deleted, and 300 new
        // ones added beside them.
        for (int i = 0; i < 300; ++i) write(repo / fmt::format("src/m{}/f{}.txt", i % 200, i), "changed\n");
        for (int i = 300; i < 600; ++i) fs::remove(repo / fmt::format("src/m{}/f{}.txt", i % 200, i));
        for (int i = 0; i < 300; ++i) write(repo / fmt::format("src/m{}/new{}.txt", i % 200, i), "new\n");
        rt.block_on(app::archive::checkpoint_changed_files(store, *id));
        state.ResumeTiming();

        auto answer = rt.block_on(app::tabs::restore_checkpoint(store, *manager, *id));
        // 300 changed, 300 deleted and 300 added files make 900; another count means that the
        // restore missed some or touched too many.
        if (!answer || *answer != 900) state.SkipWithError("restore failed");

        state.PauseTiming();
        // Dropped so that the next iteration does not start with the checkpoints of this one.
        rt.block_on(app::tabs::clear_checkpoints(store));
        state.ResumeTiming();
    }
    std::error_code ec;
    fs::remove_all(root, ec);
}
// A fixed count, because the untimed setup of each iteration is long and the library would
// otherwise choose the number itself.
BENCHMARK(BM_Restore20kFiles)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
