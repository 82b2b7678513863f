// The channel store with 20 channels of 500 messages of 2 KB each: one
// transaction (the whole file saved; goal under 300 ms), the `channels`
// list (under 150 ms), the store's memory against the file's size (under
// 3x, reported as a counter); and staging a 25 MiB upload in 384 KiB chunks
// (under 2 s).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "channels/commands.hpp"
#include "channels/store.hpp"
#include "channels/uploads.hpp"
#include "json/writer.hpp"
#include "json/written.hpp"
#include "support/channel_fill.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin::app::channels;

constexpr int kChannels = 20;
constexpr int kMessages = 500;

struct Filled {
    Filled() {
        dir = fs::temp_directory_path() / fmt::format("trelvin-channels-bench-{}", ::getpid());
        fs::create_directories(dir);
        ChannelData data = trelvin::bench::filled_channels(kChannels, kMessages, {"alice", "bob"}, {"alice"});
        const std::size_t before = mallinfo2().uordblks;
        ChannelStore seed(dir / "channels.json", std::move(data));
        if (!seed.transact(Wake::No, [](ChannelData&) -> ChangeResult<bool> { return true; }))
            throw std::runtime_error("could not save");
        store = load_channels(dir / "channels.json");
        memory_ratio = static_cast<double>(mallinfo2().uordblks - before) /
                       static_cast<double>(fs::file_size(dir / "channels.json"));
    }
    ~Filled() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
    std::shared_ptr<ChannelStore> store;
    double memory_ratio = 0;
};

Filled& filled() {
    static Filled f;
    return f;
}

void BM_ChannelTransaction(benchmark::State& state) {
    auto& store = *filled().store;
    for (auto _ : state) {
        auto r = store.transact(Wake::Yes, [](ChannelData& d) -> ChangeResult<bool> {
            ++d.channels[0].rev;
            return true;
        });
        if (!r) state.SkipWithError(r.error().c_str());
    }
    state.counters["memory_x_file"] = filled().memory_ratio;
}
BENCHMARK(BM_ChannelTransaction)->Unit(benchmark::kMillisecond);

// The answer as the window gets it: the list's compact text.
std::string answered(ChannelStore& store) {
    return trelvin::json::write_compact(channels_list(store)).value();
}

// The list built as a tree of every channel and message, as it was before.
std::string as_tree(ChannelStore& store) {
    auto list = trelvin::json::ordered_json::array();
    for (const Channel& c : store.channels_snapshot()) list.push_back(channel_value(c));
    return trelvin::json::write_compact(list).value();
}

void BM_ChannelsList(benchmark::State& state) {
    auto& store = *filled().store;
    for (auto _ : state) benchmark::DoNotOptimize(answered(store));
}
BENCHMARK(BM_ChannelsList)->Unit(benchmark::kMillisecond);

// The `channels` list on a store near the 64 MiB bound: 57 channels of
// 500 messages (the most a channel keeps) of 2 KB (goal under 100 ms),
// answers compared with the tree built anew first. Counters: median_ms,
// vs_tree (over the tree's time), after_change_ms (the first look after a
// change to one channel; goal under 100 ms), after_change_all_ms (after an
// edit that marks every channel), file_mb.
void BM_ChannelsListNearTheBound(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / fmt::format("trelvin-channels-big-bench-{}", ::getpid());
    fs::create_directories(dir);
    {
        ChannelStore seed(dir / "channels.json",
                          trelvin::bench::filled_channels(57, 500, {"alice", "bob"}, {"alice"}));
        if (!seed.transact(Wake::No, [](ChannelData&) -> ChangeResult<bool> { return true; })) {
            state.SkipWithError("could not save");
            return;
        }
    }
    auto store = load_channels(dir / "channels.json");
    const auto tree_start = std::chrono::steady_clock::now();
    const std::string before = as_tree(*store);
    const double tree_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - tree_start).count();
    if (answered(*store) != before) {
        state.SkipWithError("the answers differ");
        return;
    }
    // Each look after a change builds the text again; between changes it is kept.
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(answered(*store));
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    auto first_look_ms = [&] {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(answered(*store));
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 1000;
    };
    // A message posted to one channel: only that channel is written again.
    if (!store->transact(Wake::No, [](ChannelData& d) -> ChangeResult<bool> {
            d.channels[7].turns.back().text += " (edited)";
            ++d.channels[7].rev;
            return true;
        })) {
        state.SkipWithError("could not save");
        return;
    }
    state.counters["after_change_ms"] = first_look_ms();
    if (answered(*store) != as_tree(*store)) {
        state.SkipWithError("the answers differ after a change");
        return;
    }
    // A direct edit that names no channel: every channel is written again.
    store->with_data([](ChannelData& d) { ++d.channels[0].rev; });
    state.counters["after_change_all_ms"] = first_look_ms();
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times[times.size() / 2] * 1000;
    state.counters["vs_tree"] = times[times.size() / 2] / tree_s;
    state.counters["file_mb"] = static_cast<double>(fs::file_size(dir / "channels.json")) / 1e6;
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_ChannelsListNearTheBound)->Unit(benchmark::kMillisecond);

void BM_Upload25MiB(benchmark::State& state) {
    const fs::path files_dir = filled().dir / "channel-files";
    const std::string chunk(kFileChunkBytes, 'x');
    for (auto _ : state) {
        StagedUploads uploads;
        for (std::uint64_t sent = 0; sent < kMaxUploadBytes; sent += chunk.size()) {
            auto r =
                uploads.stage_chunk(files_dir, "c1", "benchupload", chunk.substr(0, kMaxUploadBytes - sent));
            if (!r) state.SkipWithError(r.error().c_str());
        }
        state.PauseTiming();
        unstage_uploads(uploads, files_dir, "c1", {"benchupload"});
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Upload25MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
