// "/api/state" of 100 open tabs: over loopback HTTP from the local web
// server, as a phone on the network asks (goal: p95 under 20 ms), and the
// same request through the relay road's handler in-process (goal: at most
// 1x the loopback time). The two answers are compared before timing.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "approvals/questions.hpp"
#include "approvals/registry.hpp"
#include "async/runtime.hpp"
#include "http/client.hpp"
#include "remote/lan_server.hpp"
#include "remote/relay_http.hpp"
#include "sessions/manager.hpp"
#include "sessions/neighbours.hpp"
#include "sessions/tab_tasks.hpp"
#include "util/base64.hpp"

namespace {

namespace asio = boost::asio;
using namespace trelvin;

// Events raised while the tabs are added or the state is read end here, so their delivery adds
// nothing to the times.
class NoEvents final : public app::events::EventSink {
public:
    void emit(const std::string&, const json::ordered_json&) override {}
};

struct Bench {
    // Declared first and so destroyed last: the manager and the server, both made on this runtime,
    // are gone before it.
    async::Runtime rt{4, 2};
    std::shared_ptr<app::sessions::SessionsManager> manager;
    app::remote::LanServer server;
    std::string token;
    std::uint16_t port = 0;

    Bench() {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char home[] = "/tmp/trelvin-lan-bench-XXXXXX";
        if (!::mkdtemp(home)) throw std::runtime_error("no temp folder");
        home_ = home;
        ::setenv("HOME", home, 1);
        // HOME already names the temporary folder at this point. Making the manager before the
        // setenv above could let it see the user's real home.
        manager = app::sessions::new_sessions_manager(rt, std::nullopt,
                                                      std::make_shared<app::sessions::NullTabNeighbours>());
        for (int i = 0; i < 100; ++i)
            rt.block_on(app::sessions::add_tab(*manager, "main", std::nullopt, std::nullopt,
                                               "tab " + std::to_string(i)));
        auto events = std::make_shared<NoEvents>();
        app::remote::LanHandles handles{events,
                                        manager,
                                        app::approvals::new_approvals({}),
                                        app::approvals::new_questions(events),
                                        std::make_shared<app::sessions::TabTasks>(events),
                                        std::make_shared<app::remote::ManagerMirror>()};
        // Port 0 leaves the choice of a free port to the system, which is why the port is read
        // back from the URL below.
        auto started = app::remote::start_lan_server(rt.executor(), std::move(handles), 0);
        if (!started) throw std::runtime_error(started.error().message());
        server = std::move(*started);
        token = server.url.substr(server.url.find("?t=") + 3);
        auto colon = server.url.rfind(':');
        port = static_cast<std::uint16_t>(std::stoi(server.url.substr(colon + 1)));
    }
    ~Bench() {
        // The server's shutdown handle is released before the folder is removed. The removal takes
        // an error_code because an exception leaving a destructor would end the process.
        server.shutdown.reset();
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }

    // A refused or failed request throws. A body that can't be read comes back as an empty string,
    // which then fails the comparison with the relayed answer.
    std::string over_loopback(http::Client& client) {
        http::Request request;
        request.url = "http://127.0.0.1:" + std::to_string(port) + "/api/state?t=" + token;
        request.timeout = std::chrono::seconds(10);
        // The lambda captures nothing: its parameters live in the coroutine's frame, while
        // captures would live in the lambda object. The client may be a reference because block_on
        // waits for the result.
        return rt.block_on([](http::Client& client, http::Request request) -> asio::awaitable<std::string> {
            auto response = co_await client.send(std::move(request));
            if (!response || response->status() != 200) throw std::runtime_error("state refused");
            auto body = co_await response->read_all();
            co_return body ? std::move(*body) : std::string();
        }(client, std::move(request)));
    }

    // Method, path and token are those of over_loopback, so the two bodies can be compared byte
    // for byte.
    std::string through_relay(const app::remote::LanInstance& instance) {
        app::remote::HttpFrame frame{"c", 1, "GET", "/api/state?t=" + token, {}, ""};
        auto answer = rt.block_on(app::remote::relay_http_answer(frame, instance));
        if (answer.status != 200) throw std::runtime_error("relayed state refused");
        return answer.body;
    }

private:
    std::filesystem::path home_;
};

// Takes a copy, as sorting would disturb the caller's order, and needs at least one time. With 300
// times the index is 0.95 * 299 = 284.05, cut to 284, so 15 slower times lie above it.
double p95(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[static_cast<std::size_t>(0.95 * static_cast<double>(times.size() - 1))];
}

template <typename F>
double time_ms(F&& f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_LanState100Tabs(benchmark::State& state) {
    Bench b;
    auto client = http::http_client();
    const auto instance = app::remote::lan_instance(b.server);
    if (b.over_loopback(*client) != b.through_relay(instance)) {
        state.SkipWithError("the two roads answer differently");
        return;
    }
    std::vector<double> loopback, relayed;
    // Both roads are timed in each pass, so a slow spell of the machine touches both. The time the
    // library itself reports is their sum; the separate figures are in the counters.
    for (auto _ : state) {
        loopback.push_back(time_ms([&] { benchmark::DoNotOptimize(b.over_loopback(*client)); }));
        relayed.push_back(time_ms([&] { benchmark::DoNotOptimize(b.through_relay(instance)); }));
    }
    state.counters["loopback_p95_ms"] = p95(loopback);
    state.counters["relay_p95_ms"] = p95(relayed);
    // A ratio of the two p95 values, not the p95 of the ratios of single passes. The goal is met
    // at 1 or less.
    state.counters["relay_x_loopback"] = p95(relayed) / p95(loopback);
}
BENCHMARK(BM_LanState100Tabs)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
