// A say on a full list of discussions (50 × 40 turns × 4,000 characters),
// with its save of discussions.json (goal: under 150 ms), and restoring
// that list at start (goal: under 200 ms).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "async/runtime.hpp"
#include "discussions/store.hpp"
#include "discussions/turns.hpp"

namespace {

using namespace trelvin::app::discussions;
namespace fs = std::filesystem;

fs::path bench_dir() {
    // mkdtemp writes the final name over the X's in place, so the pattern has to be a writable
    // array; the returned path copies it before the array goes out of scope.
    char pattern[] = "/tmp/trelvin-discussions-bench-XXXXXX";
    return fs::path(::mkdtemp(pattern));
}

std::vector<Discussion> full_list() {
    const std::string words(4000, 'w');
    std::vector<Discussion> list;
    // Counting down puts d50 at the front and d1 at the back; the front one is the discussion that
    // the say benchmark speaks into.
    for (int i = 50; i >= 1; --i) {
        auto d = new_discussion("d" + std::to_string(i), "Topic", std::nullopt, "lead",
                                {"a" + std::to_string(i), "b" + std::to_string(i)}, 8, i)
                     .discussion;
        for (int t = 0; t < 40; ++t)
            push_turn(d, d.participants[t % 2], "claude \u00b7 opus", TurnKind::Say, words, std::nullopt, t);
        list.push_back(std::move(d));
    }
    return list;
}

void BM_SayOnAFullList(benchmark::State& state) {
    const fs::path dir = bench_dir();
    trelvin::async::Runtime runtime{1, 1};
    Discussions discussions(dir / "discussions.json", full_list());
    // A live floor to speak into, at the top of the list.
    discussions.list.front().turns.resize(1);
    for (auto _ : state) {
        // The coroutine reads its captures through the temporary lambda, which lives until the end
        // of this full expression; block_on has to finish within it.
        runtime.block_on([&]() -> boost::asio::awaitable<void> {
            // The guard lives to the end of the coroutine, so the lock covers both the say and the
            // save.
            auto guard = co_await discussions.lock.lock();
            Discussion& d = discussions.list.front();
            // The say changes the discussion, so state and turns are put back first. Each
            // iteration then starts from one turn, and the saved list stays at 49 discussions of
            // 40 turns plus this short one.
            d.state = DiscussionState::Open;
            d.turns.resize(1);
            SayRequest request;
            request.text = std::string(4000, 's');
            auto said = say_in_discussion(d, floor_holder(d), "claude", request, 1);
            benchmark::DoNotOptimize(said);
            co_await save_discussions(runtime, discussions);
        }());
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_SayOnAFullList)->Unit(benchmark::kMillisecond);

void BM_RestoreAFullList(benchmark::State& state) {
    const fs::path dir = bench_dir();
    trelvin::async::Runtime runtime{1, 1};
    Discussions discussions(dir / "discussions.json", full_list());
    // The file has to exist before the loop reads it back, and saving it here keeps the write out
    // of the measured time.
    runtime.block_on(
        [&]() -> boost::asio::awaitable<void> { co_await save_discussions(runtime, discussions); }());
    for (auto _ : state) {
        auto loaded = load_discussions(discussions.path);
        if (loaded->list.size() != 50) state.SkipWithError("the list did not read back");
        benchmark::DoNotOptimize(loaded);
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_RestoreAFullList)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
