// A phone's session hello as the machine answers it, its keyring read aside
// (the device keys already in hand; phone-devices.json read from a file),
// beside Node's WebCrypto doing the same ECDH, HMACs and HKDF in one process
// (bench/phone_node/hello.mjs; goal: at most 1x its time). Node first checks
// our answer: its proof and the two keys we recorded must be what it derives.
//
// Then the change signal: 1,000 notices within 0.4 s with 20 open sessions
// must make 20 frames, one per session.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "async/runtime.hpp"
#include "json/writer.hpp"
#include "phone/phone_service.hpp"
#include "phone/primitives.hpp"
#include "phone/session_hello.hpp"
#include "process/output.hpp"
#include "remote/phone_relay.hpp"
#include "support/timing.hpp"
#include "testing/async_run.hpp"
#include "testing/phone_peer.hpp"
#include "testing/run_child.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace trelvin;
using namespace trelvin::app::phone;
using json::ordered_json;

const std::string kDevice = "ZGV2aWNlLW9uZS0wMDAwMQ";
const std::string kKey(32, '\x4b');
// Ours runs these as ten batches of 200; Node is given the same number on its command line.
constexpr int kIterations = 2000;

// Written by BM_AnswerPhoneHello and read by BM_NodeWebCryptoHello, as is g_check. Zero means that
// ours has not run.
double g_ours_us = 0;
ordered_json g_check;

// The member order counts: devices is built from dir, so dir must come first. The temporary folder
// lasts as long as the bench object.
struct HelloBench {
    testing::TempDir dir;
    std::filesystem::path devices = dir.path() / "phone-devices.json";
    DeviceKeys keys{{kDevice, b64url(kKey)}};
    app::remote::RemoteShared remote;

    // Puts in place what a hello is checked against: the device on file and the relay client "c1",
    // the name that the calls below pass.
    HelloBench() {
        Device d;
        d.id = kDevice;
        d.label = "Pixel";
        d.paired_at = d.last_seen = unix_now().seconds;
        (void)save_phone_devices(devices, {d});
        note_relay_client(remote.phone_store, remote.phones, "c1");
    }
    // Answers one hello and drops the session it opened, so each call starts from the same empty
    // table. The clearing is part of the measured time.
    std::expected<ordered_json, std::string> once(const HelloRequest& hello) {
        auto answer =
            open_phone_session(remote.phone_store, remote.phones, devices, keys, "c1", hello, unix_now());
        std::lock_guard lock(remote.phones.sessions_mutex);
        remote.phones.phone_sessions.clear();
        return answer;
    }
};

void BM_AnswerPhoneHello(benchmark::State& state) {
    auto phone = testing::run_phone_peer({{{"op", "hello"}, {"device", kDevice}, {"key", b64url(kKey)}}});
    if (!phone.is_array() || !phone[0].contains("args"))
        return state.SkipWithError("the fake phone did not run");
    const auto hello = read_phone_hello(phone[0]["args"]).value();
    HelloBench bench;
    // The answer Node checks, with the keys it must derive.
    auto first = open_phone_session(bench.remote.phone_store, bench.remote.phones, bench.devices, bench.keys,
                                    "c1", hello, unix_now());
    if (!first) return state.SkipWithError(first.error().c_str());
    // A copy, not a reference, because the next line clears the map while the two keys are still
    // needed below.
    const PhoneSession session = bench.remote.phones.phone_sessions.at("c1");
    bench.remote.phones.phone_sessions.clear();
    // Carries the inputs beside our results, so Node can derive the keys on its own and compare.
    g_check = {{"key", b64url(kKey)},
               {"device", kDevice},
               {"epk", b64url(hello.epk)},
               {"proof", b64url(hello.proof)},
               {"jwk", phone[0]["jwk"]},
               {"answer", *first},
               {"key_in", b64url(session.key_in)},
               {"key_out", b64url(session.key_out)}};
    for (auto _ : state) {
        // Fifty calls outside the timing, so that first-use costs do not fall on the first batch.
        for (int i = 0; i < 50; ++i) (void)bench.once(hello);
        std::vector<double> times;
        // 2000 / 10 gives 200 calls a batch. A batch of 0.03 s makes 0.03 * 1e6 / 200 = 150
        // microseconds a call, and the median keeps one disturbed batch from moving the result.
        const int batch = kIterations / 10;
        for (int b = 0; b < 10; ++b)
            times.push_back(bench::seconds_of([&] {
                                for (int i = 0; i < batch; ++i)
                                    if (!bench.once(hello)) std::abort();
                            }) *
                            1e6 / batch);
        g_ours_us = bench::median(times);
        // The time reported is that of one hello, not of the whole loop, so it can be read
        // directly against Node's.
        state.SetIterationTime(g_ours_us / 1e6);
    }
    state.counters["hello_us"] = g_ours_us;
}

void BM_NodeWebCryptoHello(benchmark::State& state) {
    // Needs the figures of the benchmark above, so running this one alone through a filter ends in
    // a skip.
    if (g_ours_us == 0) return state.SkipWithError("ours did not run");
    for (auto _ : state) {
        process::Command cmd;
        cmd.program = "/usr/bin/env";
        cmd.args = {"node", testing::source_path("bench/phone_node/hello.mjs").string(),
                    json::write_compact(g_check).value(), std::to_string(kIterations)};
        cmd.env = process::Environment::current();
        process::RunOptions options;
        options.max_output_bytes = std::size_t{1} << 20;
        auto done = process::output(std::move(cmd), options);
        if (!done || !done->status.success())
            return state.SkipWithError(
                fmt::format("the Node peer failed: {}", done ? done->err.bytes : done.error().message())
                    .c_str());
        const auto answer = nlohmann::json::parse(done->out.bytes);
        // Checked before a time is set: a speed comparison means nothing if the two sides derive
        // different keys.
        if (!answer["ok"].get<bool>()) return state.SkipWithError("Node does not derive our answer's keys");
        const double node_us = answer["hello_us"].get<double>();
        state.SetIterationTime(node_us / 1e6);
        state.counters["hello_us"] = node_us;
        // Below 1 ours is faster: 120 against 150 microseconds gives 0.8.
        state.counters["ours_to_node"] = g_ours_us / node_us;
    }
}

// 1,000 notices in a burst with 20 sessions open: one frame per session.
void BM_ChangeBurst(benchmark::State& state) {
    // Declared before the service, so the runtime whose executor the service uses is destroyed
    // after it.
    async::Runtime rt;
    auto remote = std::make_shared<app::remote::RemoteShared>();
    // Sessions c00 to c19 are put straight into the table, without a hello.
    for (int i = 0; i < 20; ++i)
        remote->phones.phone_sessions[fmt::format("c{:02}", i)] =
            PhoneSession{"d", "Pixel", std::string(32, 'i'), std::string(32, 'o'), 0, 0, false};
    PhoneService service;
    service.attach(rt.executor(), app::remote::phone_link(remote));
    for (auto _ : state) {
        // A new outbox for each iteration, so the frames of an earlier burst cannot enter this
        // count.
        auto made = app::remote::make_outbox();
        {
            std::lock_guard lock(remote->relay.mutex);
            remote->relay.outbox = std::move(made.writer);
        }
        // Just the 1,000 calls are timed; the waiting and counting below stay out of the result.
        const double calls = bench::seconds_of([&] {
            for (int i = 0; i < 1000; ++i) service.notify_phones_changed();
        });
        if (calls >= 0.4) return state.SkipWithError("the calls took 0.4 s or more");
        // Waits for the pending broadcast to finish; the further 100 ms let a surplus frame
        // arrive, so that the count would show it.
        while (remote->phones.broadcast_pending.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        {
            std::lock_guard lock(remote->relay.mutex);
            // Letting go of the writer ends the stream. The counting loop relies on that to get an
            // empty result after the last frame instead of waiting for more.
            remote->relay.outbox.reset();
        }
        int frames = 0;
        while (testing::run_io<std::optional<std::string>>([&] { return made.reader.next(); })) ++frames;
        // Fewer than 20 means a session was passed over, more means the notices were not merged
        // into one.
        if (frames != 20) return state.SkipWithError(fmt::format("{} frames, not 20", frames).c_str());
        state.SetIterationTime(calls);
        state.counters["frames"] = frames;
        state.counters["ns_per_call"] = calls * 1e9 / 1000;
    }
}

}  // namespace

// Benchmarks run in the order they are registered, so this line must stay above the Node one. One
// iteration is enough, since each side takes its own median.
BENCHMARK(BM_AnswerPhoneHello)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NodeWebCryptoHello)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChangeBurst)->Iterations(3)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
