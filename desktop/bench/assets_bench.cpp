// Decoding every asset of the embedded front-end, as serving them all once
// would (goal: under 150 ms in all).
#include <benchmark/benchmark.h>

#include <string>

#include "assets/table.hpp"

namespace {

using trelvin::desktop::embedded_assets;

// The table and its listing are taken before the timed loop, so an iteration holds just the
// get_asset calls and the adding up of their sizes. One asset that fails to decode ends the whole
// run with an error.
void BM_DecodeEveryEmbeddedAsset(benchmark::State& state) {
    const auto& table = embedded_assets();
    const auto entries = table.list();
    std::size_t compressed = 0, bytes = 0;
    for (const auto& e : entries) compressed += e.compressed.size();
    for (auto _ : state) {
        // Reset on each pass, so after the loop it holds the size of a single pass;
        // SetBytesProcessed relies on that when it multiplies by the iterations.
        bytes = 0;
        for (const auto& e : entries) {
            auto asset = table.get_asset(e.key);
            if (!asset) {
                state.SkipWithError("an asset did not decompress");
                return;
            }
            bytes += asset->size();
            benchmark::DoNotOptimize(asset->data());
        }
    }
    state.counters["assets"] = static_cast<double>(entries.size());
    state.counters["compressed_bytes"] = static_cast<double>(compressed);
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_DecodeEveryEmbeddedAsset)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
