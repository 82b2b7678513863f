// app_control's `call` answer for a command whose result is 5 MB of JSON:
// the window's answer taken through the request channel and cut to the
// agent's 20,000 bytes, beside the same answer taken as the page would use
// it itself (the channel alone, the result written compactly). Goal: within
// 1.5 times; the cut alone under 10 ms. The window is scripted, not the
// real page.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "app_control/call.hpp"
#include "app_control/invoke.hpp"
#include "async/runtime.hpp"
#include "json/writer.hpp"
#include "support/scripted_window.hpp"

namespace {

using namespace trelvin;
using json::ordered_json;

// Rows as a query gives them: about 5 MB of JSON text.
ordered_json five_megabytes() {
    ordered_json rows = ordered_json::array();
    while (rows.size() < 40000) {
        ordered_json row = ordered_json::object();
        row["id"] = rows.size();
        row["name"] = "customer " + std::to_string(rows.size());
        row["note"] = std::string(80, 'n') + "\u00e9";
        rows.push_back(std::move(row));
    }
    return rows;
}

const ordered_json& result() {
    static const ordered_json value = five_megabytes();
    return value;
}

struct Channel {
    Channel() {
        window->connect(requests.get());
        window->set_script([](const ordered_json& request) {
            return std::vector<ordered_json>{
                testing::ok_answer(request["id"].get<std::uint64_t>(), result())};
        });
    }
    async::Runtime runtime{2, 1};
    std::shared_ptr<testing::ScriptedWindow> window = std::make_shared<testing::ScriptedWindow>();
    std::shared_ptr<app::app_control::WindowRequests> requests =
        std::make_shared<app::app_control::WindowRequests>(window);
};

void BM_CutOfFiveMegabytes(benchmark::State& state) {
    const auto& value = result();
    state.counters["json_bytes"] = static_cast<double>(json::write_compact(value)->size());
    for (auto _ : state) benchmark::DoNotOptimize(app::app_control::call_answer_text(value));
}
BENCHMARK(BM_CutOfFiveMegabytes)->Unit(benchmark::kMillisecond);

void BM_AgentsCall(benchmark::State& state) {
    Channel channel;
    for (auto _ : state) {
        auto answer = channel.runtime.block_on(
            channel.requests->invoke_app_action("run_query", ordered_json::object(), calls::CallContext{}));
        benchmark::DoNotOptimize(app::app_control::call_answer_text(*answer));
    }
}
BENCHMARK(BM_AgentsCall)->Unit(benchmark::kMillisecond);

void BM_PagesOwnCall(benchmark::State& state) {
    Channel channel;
    for (auto _ : state) {
        auto answer = channel.runtime.block_on(
            channel.requests->invoke_app_action("run_query", ordered_json::object(), calls::CallContext{}));
        benchmark::DoNotOptimize(json::write_compact(*answer));
    }
}
BENCHMARK(BM_PagesOwnCall)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
