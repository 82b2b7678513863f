// A post of the person to 5 members on a store of 20 channels of 500
// messages of 2 KB each, on the state the application assembles: checked,
// recorded, dispatched, saved and handed to the members' tabs, up to the
// last "tab-message" (goal under 300 ms), with the peak memory per byte of
// the store's file; and `channel_in_play` on that
// store for a tag it has to look through everything for (goal under 1 ms).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "async/runtime.hpp"
#include "channels/conversation.hpp"
#include "channels/store.hpp"
#include "channels/turn_hooks.hpp"
#include "paths/paths.hpp"
#include "sessions/manager.hpp"
#include "state/app_end.hpp"
#include "state/app_state.hpp"
#include "state/start_services.hpp"
#include "support/app_main.hpp"
#include "support/app_state.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using namespace trelvin::app::channels;

// Builds a full channel store in a scratch HOME, starts the application state on it and times
// posts to the last channel, each mentioning all members. filled() makes the data for both
// benchmarks; Scratch saves it to disk, so it has to exist before the state starts and to outlive
// it. CountingEvents is the sink given to that state, and its count before and after a post shows
// whether five prompts went out. The second benchmark needs no application: it searches a store
// held in memory.
constexpr int kChannels = 20;
constexpr int kMessages = 500;
const std::vector<std::string> kMembers = {"m1", "m2", "m3", "m4", "m5"};

class CountingEvents final : public app::events::EventSink {
public:
    void emit(const std::string& event, const json::ordered_json&) override {
        if (event == "tab-message") ++prompts;
    }
    // Atomic, since an event may come from a runtime thread while the benchmark's own thread reads
    // the count.
    std::atomic<int> prompts{0};
};

ChannelData filled() {
    ChannelData data;
    for (int c = 0; c < kChannels; ++c) {
        Channel channel;
        channel.id = fmt::format("c{}", c + 1);
        channel.name = fmt::format("channel-{}", c);
        channel.members = kMembers;
        for (int m = 0; m < kMessages; ++m) {
            // Even m is the person and odd m is m1: m = 0 gives message 1 from "you", all 'a', and
            // m = 27 gives message 28 from m1, all 'b'.
            Turn turn;
            turn.n = static_cast<std::uint32_t>(m + 1);
            turn.who = m % 2 ? "m1" : "you";
            turn.at = 1700000000 + m;
            turn.kind = m % 2 ? app::sessions::TurnKind::Say : app::sessions::TurnKind::Person;
            turn.text = std::string(2048, static_cast<char>('a' + m % 26));
            channel.turns.push_back(std::move(turn));
        }
        // One past the last number used, here 501, so that a new message does not share its number
        // with an old one.
        channel.next_n = kMessages + 1;
        data.channels.push_back(std::move(channel));
    }
    data.seq = kChannels;
    return data;
}

struct Scratch {
    Scratch() {
        const char* tmp = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset, and the process id keeps two runs at the same time
        // apart.
        root =
            fs::path(tmp && *tmp ? tmp : "/tmp") / fmt::format("trelvin-channel-post-bench-{}", ::getpid());
        fs::create_directories(root);
        ::setenv("HOME", root.c_str(), 1);
        // Asked for only after HOME has changed, so that a folder under HOME is the scratch one
        // and not the user's.
        fs::create_directories(paths::config_dir());
        ChannelStore seed(paths::config_dir() / "channels.json", filled());
        // The change alters nothing; the transaction is there to get the filled data written to
        // channels.json.
        seed.transact(Wake::No, [](ChannelData&) -> ChangeResult<bool> { return true; });
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
};

void BM_PostToFiveMembersToTheLastPrompt(benchmark::State& state) {
    Scratch scratch;
    async::Runtime rt;
    auto events = std::make_shared<CountingEvents>();
    auto services = std::make_shared<app::state::AppServices>();
    services->start = std::make_shared<app::state::AppStartServices>();
    auto app_state = bench::start_bench_state(rt, state, {.events = events, .services = services});
    if (!app_state) return;
    for (const std::string& name : kMembers) {
        auto tab =
            rt.block_on(app::sessions::add_tab(*app_state->sessions, "g", scratch.root, std::nullopt, name));
        // The coroutine uses the lambda's captures by reference, and the lambda is a temporary
        // that lives until block_on returns. Keeping the awaitable to run later would leave it
        // with dangling captures.
        rt.block_on([&]() -> boost::asio::awaitable<void> {
            auto held = co_await tab->state.write();
            held->agent_name = name;
        }());
    }
    // Five mentions of 4 characters and 2000 of filler, 2020 in all; each mention should bring one
    // "tab-message".
    const std::string text = "@m1 @m2 @m3 @m4 @m5 " + std::string(2000, 'p');
    for (auto _ : state) {
        state.PauseTiming();
        // Nobody answers here: the next post finds every member free again.
        app_state->channels->with_data([](ChannelData& d) { d.channels.back().waiting.clear(); });
        // The count is never reset, so each post is judged by its difference; only prompts sent
        // before block_on returns are in it.
        const int before = events->prompts;
        state.ResumeTiming();
        auto answer = rt.block_on(channel_post(app_state->channel_services, "c20", text,
                                               json::ordered_json(true), std::nullopt, {}));
        if (!answer) state.SkipWithError(answer.error().c_str());
        if (events->prompts - before != 5) state.SkipWithError("not every member was prompted");
    }
    // The process's peak beside the store's file: what a long session costs.
    std::error_code ec;
    const auto file = fs::file_size(paths::config_dir() / "channels.json", ec);
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss is in KiB on Linux, hence the 1024. The texts alone are 20 x 500 x 2048 =
    // 20,480,000 bytes, so a peak of 100 MiB would give at most about 5.1.
    if (!ec && file > 0)
        state.counters["peak_rss_per_file_byte"] =
            static_cast<double>(usage.ru_maxrss) * 1024.0 / static_cast<double>(file);
    // Ends the application while the runtime and the scratch folder, both declared earlier, still
    // exist.
    rt.block_on(app::state::end_app(*app_state));
}
// Wall time, because the calling thread's CPU time would leave out what it spends waiting for
// other threads.
BENCHMARK(BM_PostToFiveMembersToTheLastPrompt)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChannelInPlayOnAFullStore(benchmark::State& state) {
    ChannelData data = filled();
    for (Channel& channel : data.channels)
        for (int w = 0; w < 5; ++w) {
            Wait wait;
            // Tags run from c1-1000 to c20-1004, 100 in all. The channel ids start at c1, so the
            // "c0-1000" asked for below matches none of them.
            wait.tag = fmt::format("{}-{}", channel.id, 1000 + w);
            wait.to = kMembers[w];
            wait.tab = "s1";
            channel.waiting.push_back(std::move(wait));
        }
    ChannelStore store("/nonexistent/channels.json", std::move(data));
    for (auto _ : state) benchmark::DoNotOptimize(channel_in_play(store, "c0-1000", "s2"));
}
BENCHMARK(BM_ChannelInPlayOnAFullStore)->Unit(benchmark::kMicrosecond);

}  // namespace

TRELVIN_BENCHMARK_MAIN_AS_APP()
