// An agent's app_control `call` of a command whose result is about 5 MB of
// JSON, answered by the real main page on a private X server (the backend
// asks through the window request channel, the page invokes the command and
// answers, the backend cuts the answer for the agent), against the page
// invoking the same command itself. The answers are compared first.
// Goal: the agent's call at most 1.5 times the page's own.
// Counters: own_mean_ms (the page's call, timed in the page), call_mean_ms
// (the tool's call, timed in the application), channel_mean_ms (the channel
// alone, no tool and no cut), ratio, result_bytes (the command's JSON);
// and the page's share of the channel, timed in the page: page_fetch_ms
// (the command's answer read), page_parse_ms, page_stringify_ms (the answer
// written as the page sends it) and page_post_ms (that answer sent to the
// backend as an event, as the page answers a request).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app_control/call.hpp"
#include "support/app_session.hpp"
#include "support/bench_app.hpp"
#include "testing/run_child.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using trelvin::testing::BenchApp;
using trelvin::testing::TestHome;
using trelvin::testing::until_frames;

constexpr int kRounds = 10;
const std::string kCall = trelvin::testing::kPageCallJs;
const std::string kFile = "rows.json";

// Rows as a query gives them, written as a workspace file of about 5 MB.
void prepare(const TestHome& home) {
    fs::create_directories(home.config() / "trelvin");
    std::ofstream(home.root() / "scenario.txt")
        << "on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n";
    trelvin::testing::write_fake_agent_config(home);
    fs::create_directories(home.root() / "work");
    json rows = json::array();
    while (rows.size() < 30000) {
        json row = json::object();
        row["id"] = rows.size();
        row["name"] = "customer " + std::to_string(rows.size());
        row["note"] = std::string(80, 'n') + "\u00e9";
        rows.push_back(std::move(row));
    }
    std::ofstream(home.root() / "work" / kFile) << rows.dump(2);
}

// The tab of the workspace, shown; its id, or empty.
std::string open_tab(BenchApp& r) {
    auto made = r.app->eval(
        kCall +
        "const m = await call('create_agent', {space: " + json((r.home->root() / "work").string()).dump() +
        ", acpAgent: 'fake'}); " + until_frames("document.querySelector('.rail .tab')") +
        "[...document.querySelectorAll('.rail .tab')].at(-1).click(); " +
        until_frames("document.querySelector('.composer textarea')") + " return m.ok ? m.value.id : '';");
    return made && made->is_string() ? made->get<std::string>() : std::string();
}

// The steps of the page's answer to a request, each timed in the page; the
// event sent has no listener, so only the sending is timed.
const std::string kPageSteps = kCall + R"(
const key = window.__TRELVIN_IPC_KEY__;
const post = (command, body) => fetch('ipc://localhost/' + encodeURIComponent(command),
  {method: 'POST', headers: {'Content-Type': 'application/json', 'Trelvin-Ipc-Key': key}, body});
const out = {fetch: 0, parse: 0, stringify: 0, post: 0};
for (let i = 0; i < 5; i++) {
  let t = performance.now();
  const text = await (await post('read_workspace_file', JSON.stringify({path: 'rows.json'}))).text();
  out.fetch += performance.now() - t; t = performance.now();
  const value = JSON.parse(text);
  out.parse += performance.now() - t; t = performance.now();
  const body = JSON.stringify({event: 'bench-unheard', payload: {id: 1, ok: true, result: value}});
  out.stringify += performance.now() - t; t = performance.now();
  if (!(await post('plugin:event|emit', body)).ok) return null;
  out.post += performance.now() - t;
}
for (const k in out) out[k] /= 5;
return out;)";

json call_input() {
    return {{"action", "call"}, {"command", "read_workspace_file"}, {"args", {{"path", kFile}}}};
}

void BM_AgentsCallThroughThePageAgainstThePagesOwn(benchmark::State& state) {
    auto r = trelvin::testing::start_bench_app(state, prepare);
    if (!r) return;
    const std::string tab = open_tab(*r);
    if (tab.empty()) {
        state.SkipWithError("no tab could be opened");
        return;
    }
    // The answers first: the agent reads the page's own result as the cut
    // gives it.
    auto own_value = r->app->eval(kCall + "const got = await call('read_workspace_file', {path: '" + kFile +
                                  "'}); return got.ok ? got.value : null;");
    auto agents = r->app->request({{"op", "app_control"}, {"tab", tab}, {"input", call_input()}});
    if (!own_value || !own_value->is_string() || !agents || !(*agents)["ok"].get<bool>()) {
        state.SkipWithError("the command did not answer");
        return;
    }
    if ((*agents)["error"].get<bool>() ||
        (*agents)["text"].get<std::string>() != trelvin::app::app_control::call_answer_text(*own_value)) {
        state.SkipWithError(
            ("the agent's answer is not the page's: " + (*agents)["text"].get<std::string>().substr(0, 300))
                .c_str());
        return;
    }
    const double result_bytes = static_cast<double>(own_value->dump().size());

    const std::string own_calls = kCall + "const t0 = performance.now(); let size = 0;" +
                                  "for (let i = 0; i < " + std::to_string(kRounds) +
                                  "; i++) { const got = await call('read_workspace_file', {path: '" + kFile +
                                  "'}); size += got.value.length; }" + "return (performance.now() - t0) / " +
                                  std::to_string(kRounds) + ";";
    for (auto _ : state) {
        auto own = r->app->eval(own_calls);
        if (!own || !own->is_number()) {
            state.SkipWithError("the page's own calls failed");
            return;
        }
        double call_total = 0;
        double channel_total = 0;
        for (int i = 0; i < kRounds; ++i) {
            auto called = r->app->request({{"op", "app_control"}, {"tab", tab}, {"input", call_input()}});
            auto channel = r->app->request({{"op", "app_invoke"},
                                            {"cmd", "read_workspace_file"},
                                            {"args", {{"path", kFile}}},
                                            {"limit_ms", 60000}});
            if (!called || !(*called)["ok"].get<bool>() || (*called)["error"].get<bool>() || !channel ||
                !(*channel)["ok"].get<bool>()) {
                state.SkipWithError("a call failed");
                return;
            }
            call_total += (*called)["ms"].get<double>();
            channel_total += (*channel)["ms"].get<double>();
        }
        auto steps = r->app->eval(kPageSteps);
        if (!steps || !steps->is_object()) {
            state.SkipWithError("the page's steps could not be timed");
            return;
        }
        const double own_mean = own->get<double>();
        const double call_mean = call_total / kRounds;
        state.SetIterationTime(call_mean / 1000.0);
        state.counters["own_mean_ms"] = own_mean;
        state.counters["call_mean_ms"] = call_mean;
        state.counters["channel_mean_ms"] = channel_total / kRounds;
        state.counters["ratio"] = call_mean / own_mean;
        state.counters["result_bytes"] = result_bytes;
        for (const char* step : {"fetch", "parse", "stringify", "post"})
            state.counters[std::string("page_") + step + "_ms"] = (*steps)[step].get<double>();
    }
}
BENCHMARK(BM_AgentsCallThroughThePageAgainstThePagesOwn)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
