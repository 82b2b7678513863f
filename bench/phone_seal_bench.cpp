// Sealing and opening a phone frame (AES-256-GCM under the frame nonce, then
// base64url) of 1 MiB and of 200 bytes, beside Node's WebCrypto doing the
// same to the same bytes in one process (bench/phone_node/seal.mjs; goal: at
// most 1x its time). The frames sealed with counter 1 are compared first.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "phone/primitives.hpp"
#include "process/output.hpp"
#include "support/timing.hpp"
#include "testing/run_child.hpp"
#include "util/sha256.hpp"

namespace {

using namespace trelvin;
using namespace trelvin::app::phone;

// A fixed key of the bytes 0 to 31. Node gets the same key as an argument, which the comparison of
// frames needs.
const std::string kKey = [] {
    std::string k(32, '\0');
    for (int i = 0; i < 32; ++i) k[i] = static_cast<char>(i);
    return k;
}();

// Byte i is (i * 31 + 7) & 255: 7, 38, 69 and so on, with i = 9 wrapping from 286 to 30. Node is
// told just the size, so seal.mjs has to make the same bytes; change both together.
std::string plaintext(std::size_t size) {
    std::string p(size, '\0');
    for (std::size_t i = 0; i < size; ++i) p[i] = static_cast<char>((i * 31 + 7) & 255);
    return p;
}

struct Ours {
    double seal_us = 0, open_us = 0;
    std::string c_sha256;
};
// Keyed by plaintext size. BM_SealAndOpen fills it and BM_NodeWebCrypto reads it.
std::map<std::size_t, Ours> g_ours;

// The median of ten batches, per call, as the Node side measures it.
template <typename F>
double per_call_us(int iterations, F&& work) {
    // At least one call a batch, so that fewer than ten iterations do not lead to a division by
    // zero.
    const int batch = std::max(1, iterations / 10);
    std::vector<double> times;
    for (int b = 0; b < 10; ++b)
        times.push_back(bench::seconds_of([&] {
                            for (int i = 0; i < batch; ++i) work(i);
                        }) *
                        1e6 / batch);
    return bench::median(times);
}

// Large frames get 200 calls, 20 a batch, and small ones 20000, 2000 a batch, which keeps a batch
// of small frames long enough to time. Node is sent the same count.
int iterations_for(std::size_t size) { return size > 4096 ? 200 : 20000; }

void BM_SealAndOpen(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::string plain = plaintext(size);
    // The frame with counter 1 serves three times: it is opened as a check, hashed for the
    // comparison with Node, and used as the input of the timed opening.
    const std::string first = seal_for_phone(kKey, kToPhone, 1, plain);
    if (open_from_phone(kKey, kToPhone, 1, first) != plain)
        return state.SkipWithError("our frame does not open");
    Ours ours;
    // A hash is compared instead of the frame: 1 MiB sealed is about 1.4 million characters in
    // base64url, more than the output allowed from Node below.
    ours.c_sha256 = util::sha256_hex(first);
    // The first 50 seals of an iteration are thrown away as a warm-up.
    for (auto _ : state) {
        (void)per_call_us(
            50, [&](int i) { benchmark::DoNotOptimize(seal_for_phone(kKey, kToPhone, i + 1, plain)); });
        ours.seal_us = per_call_us(iterations_for(size), [&](int i) {
            benchmark::DoNotOptimize(seal_for_phone(kKey, kToPhone, i + 1, plain));
        });
        // Opens the same frame each time, so the counter stays 1; another value would not match
        // the one it was sealed with.
        ours.open_us = per_call_us(iterations_for(size), [&](int) {
            benchmark::DoNotOptimize(open_from_phone(kKey, kToPhone, 1, first));
        });
        // One seal plus one open, in seconds; the counters give the two parts.
        state.SetIterationTime((ours.seal_us + ours.open_us) / 1e6);
    }
    state.counters["seal_us"] = ours.seal_us;
    state.counters["open_us"] = ours.open_us;
    g_ours[size] = ours;
}

void BM_NodeWebCrypto(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    auto it = g_ours.find(size);
    // No entry means that BM_SealAndOpen was filtered out or skipped for this size.
    if (it == g_ours.end()) return state.SkipWithError("ours did not run");
    for (auto _ : state) {
        process::Command cmd;
        cmd.program = "/usr/bin/env";
        // Size and count travel as one argument, for example "200:20000".
        cmd.args = {"node", testing::source_path("bench/phone_node/seal.mjs").string(), b64url(kKey),
                    fmt::format("{}:{}", size, iterations_for(size))};
        cmd.env = process::Environment::current();
        process::RunOptions options;
        options.max_output_bytes = std::size_t{1} << 20;
        auto done = process::output(std::move(cmd), options);
        if (!done || !done->status.success())
            return state.SkipWithError(
                fmt::format("the Node peer failed: {}", done ? done->err.bytes : done.error().message())
                    .c_str());
        // The answer is an object keyed by the size as text, such as "1048576".
        const auto answer = nlohmann::json::parse(done->out.bytes)[std::to_string(size)];
        // Checked before a time is set, so the ratios below compare sides that made the same
        // frame.
        if (answer["c_sha256"].get<std::string>() != it->second.c_sha256)
            return state.SkipWithError("Node's frame differs from ours");
        const double seal_us = answer["seal_us"].get<double>(), open_us = answer["open_us"].get<double>();
        state.SetIterationTime((seal_us + open_us) / 1e6);
        state.counters["seal_us"] = seal_us;
        state.counters["open_us"] = open_us;
        // Ours divided by Node's, so a value up to 1 meets the goal.
        state.counters["ours_to_node_seal"] = it->second.seal_us / seal_us;
        state.counters["ours_to_node_open"] = it->second.open_us / open_us;
    }
}

}  // namespace

// Registered before the Node benchmark, with the same two sizes, because that one looks up its
// partner's result by size.
BENCHMARK(BM_SealAndOpen)
    ->Arg(1 << 20)
    ->Arg(200)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NodeWebCrypto)
    ->Arg(1 << 20)
    ->Arg(200)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
