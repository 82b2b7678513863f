// The connection list (`connections`) with 500 saved connections, sent
// through the command table on the state the running application assembles,
// alone and while 20 connects hang on a server that never answers.
// Goal: p99 of one answer under 5 ms while the connects run. Counters:
// p50_ms, p99_ms, p99_vs_goal (p99 / 5 ms), and for the run with connects
// p99_vs_idle (its p99 over the p99 of the same list without them).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/connection_store.hpp"
#include "ipc/app_handle.hpp"
#include "ipc/command_table.hpp"
#include "ipc/dispatcher.hpp"
#include "paths/paths.hpp"
#include "sql_workspace/connections.hpp"
#include "startup/services.hpp"
#include "startup/setup.hpp"
#include "state/app_end.hpp"
#include "support/loop_thread.hpp"
#include "testing/silent_listener.hpp"
#include "testing/test_home.hpp"

namespace {

using namespace trelvin;
using Clock = std::chrono::steady_clock;

constexpr int kSaved = 500;
constexpr int kConnecting = 20;
constexpr int kCalls = 2000;
constexpr double kGoalMs = 5.0;

// The application as it runs, without its window.
struct Running {
    trelvin::testing::TestHome home;
    trelvin::testing::LoopThread loop;
    async::Runtime runtime;
    desktop::AppHandle app{runtime, loop.context()};
    std::unique_ptr<trelvin::testing::SilentListener> silent =
        std::make_unique<trelvin::testing::SilentListener>();
    std::shared_ptr<app::state::AppState> state;

    // Empty when it started.
    std::string start() {
        std::filesystem::create_directories(paths::config_dir());
        std::ofstream(paths::config_dir() / "config.toml") << "";
        auto put = desktop::put_app_state_in_place(app, desktop::app_services(app));
        if (!put) return put.error();
        state = *put;
        desktop::start_background_tasks(app, state);
        // The hanging connects must outlast the measured calls.
        state->sql->connection_env.handle.open_timeout = std::chrono::minutes(10);
        config::ConnectionMap saved;
        for (int i = 0; i < kSaved; ++i) {
            config::ConnectionConfig c;
            c.driver = sql::Driver::postgres;
            c.host = "127.0.0.1";
            c.port = silent->port();
            c.user = "bench";
            c.database = fmt::format("db{}", i);
            saved.emplace(fmt::format("conn{:03}", i), std::move(c));
        }
        if (auto wrote = config::write_connections(*state->secrets, saved); !wrote)
            return wrote.error().message();
        auto reloaded = runtime.block_on(app::sql_workspace::reload_connections(*state->sql, std::nullopt));
        return reloaded ? std::string() : reloaded.error();
    }
    ~Running() {
        // The hanging connects fail at once, so nothing waits out their limit.
        silent.reset();
        if (state) runtime.block_on(app::state::end_app(*state));
        runtime.stop();
    }

    // Sends a command as the window does; the answer comes to `answered`.
    void send(std::string command, json::ordered_json args,
              std::function<void(desktop::CommandResult)> answered) {
        desktop::Invocation c;
        c.command = std::move(command);
        c.body.bytes = args.dump();
        c.window = "main";
        c.webview = "main";
        c.responder = desktop::Responder(std::move(answered));
        desktop::dispatch_command(desktop::command_table(), app, c);
    }

    struct Listed {
        double ms = 0;  // from sending `connections` to its answer
        int connecting = 0;
    };
    // Empty when the answer was not the whole list.
    std::optional<Listed> list_once() {
        std::promise<std::optional<int>> done;
        auto answer = done.get_future();
        const auto t0 = Clock::now();
        send("connections", json::ordered_json::object(), [&](const desktop::CommandResult& r) {
            if (!r || r->size() != static_cast<std::size_t>(kSaved)) return done.set_value(std::nullopt);
            int n = 0;
            for (const auto& row : *r) n += row.value("state", std::string()) == "connecting";
            done.set_value(n);
        });
        auto connecting = answer.get();
        if (!connecting) return std::nullopt;
        return Listed{std::chrono::duration<double, std::milli>(Clock::now() - t0).count(), *connecting};
    }
};

double quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

double idle_p99 = 0;

void measure(benchmark::State& state, bool connecting) {
    Running r;
    if (auto failed = r.start(); !failed.empty()) {
        state.SkipWithError(failed.c_str());
        return;
    }
    if (connecting) {
        for (int i = 0; i < kConnecting; ++i)
            r.send("connect_database", {{"name", fmt::format("conn{:03}", i)}},
                   [](desktop::CommandResult) {});
        // Connects beyond the statement threads wait for one; all count.
        for (;;) {
            auto listed = r.list_once();
            if (listed && listed->connecting == kConnecting && r.silent->accepted() > 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::vector<double> all;
    for (auto _ : state) {
        std::vector<double> ms;
        for (int i = 0; i < kCalls; ++i) {
            auto took = r.list_once();
            if (!took) {
                state.SkipWithError("connections did not list every saved connection");
                return;
            }
            ms.push_back(took->ms);
            if (connecting && took->connecting != kConnecting) {
                state.SkipWithError("a connect ended while the list was timed");
                return;
            }
        }
        double total = 0;
        for (double v : ms) total += v;
        state.SetIterationTime(total / 1000.0);
        all.insert(all.end(), ms.begin(), ms.end());
    }
    const double p99 = quantile(all, 0.99);
    state.counters["p50_ms"] = quantile(all, 0.50);
    state.counters["p99_ms"] = p99;
    state.counters["p99_vs_goal"] = p99 / kGoalMs;
    state.counters["max_ms"] = quantile(all, 1.0);
    if (!connecting) idle_p99 = p99;
    if (connecting && idle_p99 > 0) state.counters["p99_vs_idle"] = p99 / idle_p99;
}

void BM_ConnectionsFiveHundredIdle(benchmark::State& state) { measure(state, false); }
void BM_ConnectionsFiveHundredWhileTwentyConnect(benchmark::State& state) { measure(state, true); }

BENCHMARK(BM_ConnectionsFiveHundredIdle)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConnectionsFiveHundredWhileTwentyConnect)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
