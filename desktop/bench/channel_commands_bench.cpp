// 100 channel commands (create, pin, mentions seen, the list) sent from the
// main thread through the command table, on the state the running
// application assembles, with a channels.json of about 22 MB. A heartbeat
// on the main loop ticks every millisecond; the longest gap between two
// ticks, less that millisecond, is the main thread's longest stall; the
// main thread's CPU time between two ticks is the longest stretch of work
// it did, whatever else the machine ran. Goal: under 5 ms. Counters:
// stall_max_ms, stall_cpu_max_ms, stall_vs_goal (of the CPU time),
// per_command_ms.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <glib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "channels/store.hpp"
#include "ipc/app_handle.hpp"
#include "ipc/command_table.hpp"
#include "ipc/dispatcher.hpp"
#include "ipc/events.hpp"
#include "paths/paths.hpp"
#include "startup/services.hpp"
#include "startup/setup.hpp"
#include "state/app_end.hpp"
#include "support/loop_thread.hpp"
#include "testing/test_home.hpp"

namespace {

using namespace trelvin;
using Clock = std::chrono::steady_clock;
namespace channels = app::channels;

// About 22 MB, every message within the history a channel keeps.
constexpr int kChannels = 22;
constexpr int kMessages = 500;
constexpr int kCommands = 100;
constexpr double kGoalMs = 5.0;

bool write_store(const std::filesystem::path& file) {
    channels::ChannelData data;
    for (int c = 1; c <= kChannels; ++c) {
        channels::Channel channel;
        channel.id = fmt::format("c{}", c);
        channel.name = fmt::format("channel-{}", c);
        channel.members = {"alice", "bob"};
        for (std::uint32_t n = 1; n <= kMessages; ++n) {
            app::sessions::Turn turn;
            turn.n = n;
            turn.who = n % 2 ? "you" : "alice";
            turn.at = 1700000000 + n;
            turn.kind = n % 2 ? app::sessions::TurnKind::Person : app::sessions::TurnKind::Say;
            turn.text = std::string(2000, static_cast<char>('a' + n % 26));
            channel.turns.push_back(std::move(turn));
        }
        channel.next_n = kMessages + 1;
        data.channels.push_back(std::move(channel));
    }
    for (int t = 1; t <= 50; ++t)
        data.threads.push_back(app::sessions::Thread{
            .tag = fmt::format("m{}", t), .from = "alice", .to = "bob", .q = "?", .at = 1, .answer = "yes"});
    data.seq = kChannels;
    channels::ChannelStore seed(file, std::move(data));
    return seed
        .transact(channels::Wake::No,
                  [](channels::ChannelData&) -> channels::ChangeResult<bool> { return true; })
        .has_value();
}

double thread_cpu_ms() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Ticks on the main loop; the longest time between two ticks, on the clock
// and in the main thread's own CPU time (what it did, without the waits of
// a loaded machine).
class Heartbeat {
public:
    explicit Heartbeat(GMainContext* context) : source_(g_timeout_source_new(1)) {
        g_source_set_callback(source_, &Heartbeat::tick, this, nullptr);
        g_source_attach(source_, context);
    }
    ~Heartbeat() {
        g_source_destroy(source_);
        g_source_unref(source_);
    }
    void reset() {
        std::lock_guard lock(mutex_);
        last_ = {};
        longest_ = {};
        last_cpu_ = -1;
        longest_cpu_ = 0;
    }
    double longest_ms() {
        std::lock_guard lock(mutex_);
        return std::chrono::duration<double, std::milli>(longest_).count();
    }
    double longest_cpu_ms() {
        std::lock_guard lock(mutex_);
        return longest_cpu_;
    }

private:
    static gboolean tick(gpointer self) {
        auto* h = static_cast<Heartbeat*>(self);
        const auto now = Clock::now();
        const double cpu = thread_cpu_ms();
        std::lock_guard lock(h->mutex_);
        if (h->last_ != Clock::time_point{}) h->longest_ = std::max(h->longest_, now - h->last_);
        if (h->last_cpu_ >= 0) h->longest_cpu_ = std::max(h->longest_cpu_, cpu - h->last_cpu_);
        h->last_ = now;
        h->last_cpu_ = cpu;
        return G_SOURCE_CONTINUE;
    }
    GSource* source_;
    std::mutex mutex_;
    Clock::time_point last_{};
    Clock::duration longest_{};
    double last_cpu_ = -1;
    double longest_cpu_ = 0;
};

// Does on the main thread what a window does with each event: adds it to
// the batch for its page.
class PageSink final : public desktop::WindowSink {
public:
    void deliver_to_all(const std::string& event, const std::string& text) override {
        deliver_to("main", event, text);
    }
    void deliver_to(std::string_view, const std::string& event, const std::string& text) override {
        pending += R"({"event":)" + json::ordered_json(event).dump() + R"(,"payload":)" + text + "}";
        if (pending.size() > (1u << 20)) pending.clear();
    }
    std::string pending;
};

struct Running {
    trelvin::testing::TestHome home;
    trelvin::testing::LoopThread loop;
    async::Runtime runtime;
    desktop::AppHandle app{runtime, loop.context()};
    PageSink page;
    std::shared_ptr<app::state::AppState> state;

    std::string start() {
        loop.run([&] { app.events().attach_windows(&page); });
        std::filesystem::create_directories(paths::config_dir());
        std::ofstream(paths::config_dir() / "config.toml") << "";
        if (!write_store(paths::config_dir() / "channels.json")) return "could not write channels.json";
        auto put = desktop::put_app_state_in_place(app, desktop::app_services(app));
        if (!put) return put.error();
        state = *put;
        return {};
    }
    ~Running() {
        if (state) runtime.block_on(app::state::end_app(*state));
        loop.run([&] { app.events().attach_windows(nullptr); });
        runtime.stop();
    }

    // Sends the command from the main thread and waits for its answer.
    bool call(std::string command, json::ordered_json args) {
        std::promise<bool> done;
        auto answered = done.get_future();
        loop.run([&] {
            desktop::Invocation c;
            c.command = std::move(command);
            c.body.bytes = args.dump();
            c.window = "main";
            c.webview = "main";
            c.responder =
                desktop::Responder([&done](desktop::CommandResult r) { done.set_value(r.has_value()); });
            desktop::dispatch_command(desktop::command_table(), app, c);
        });
        return answered.get();
    }
};

void BM_MainThreadStallDuringChannelCommands(benchmark::State& state) {
    Running r;
    if (auto failed = r.start(); !failed.empty()) {
        state.SkipWithError(failed.c_str());
        return;
    }
    Heartbeat beat(r.loop.context());
    double longest = 0, longest_cpu = 0, total_ms = 0;
    int round = 0;
    for (auto _ : state) {
        beat.reset();
        const auto t0 = Clock::now();
        for (int i = 0; i < kCommands; ++i) {
            const int k = round * kCommands + i;
            bool ok = false;
            switch (i % 4) {
                case 0:
                    ok = r.call("channel_create",
                                {{"name", fmt::format("new-{}", k)}, {"members", {"alice"}}});
                    break;
                case 1:
                    ok = r.call("channel_act", {{"id", "c1"}, {"n", 1 + k % kMessages}, {"act", "pin"}});
                    break;
                case 2:
                    ok = r.call("mentions_seen",
                                {{"from", "alice"}, {"tags", {fmt::format("m{}", 1 + k % 50)}}});
                    break;
                default:
                    ok = r.call("channels", json::ordered_json::object());
            }
            if (!ok) {
                state.SkipWithError("a channel command failed");
                return;
            }
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        state.SetIterationTime(ms / 1000.0);
        total_ms += ms;
        longest = std::max(longest, std::max(0.0, beat.longest_ms() - 1.0));
        longest_cpu = std::max(longest_cpu, beat.longest_cpu_ms());
        ++round;
    }
    state.counters["stall_max_ms"] = longest;
    state.counters["stall_cpu_max_ms"] = longest_cpu;
    state.counters["stall_vs_goal"] = longest_cpu / kGoalMs;
    state.counters["per_command_ms"] = total_ms / (round * kCommands);
}
BENCHMARK(BM_MainThreadStallDuringChannelCommands)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
