// Input-to-paint while twenty tabs stream (goal: under 50 ms). The real
// window on a private X server with a window manager; twenty tabs of the
// fake agent each stream a long answer in small pieces while keys are
// pressed into the open tab's composer with the real keyboard. The page
// marks each key's frame: the first animation frame after the composer took
// the key, once that frame is painted. Two spans are kept: from the key
// event's own time stamp, and from just before xdotool sent it (wall clock,
// so the X server and the event's way into the page count too).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "paths/paths.hpp"
#include "support/app_session.hpp"
#include "support/app_under_test.hpp"
#include "support/window_manager.hpp"
#include "support/x_server.hpp"
#include "testing/run_child.hpp"
#include "testing/test_home.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace trelvin::testing;

constexpr int kTabs = 20;
constexpr int kKeys = 60;
constexpr int kPieces = 1500;  // per answer, one every kPieceMs
constexpr int kPieceMs = 20;

double now_epoch_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// An answer of many short Markdown pieces, paced like a model's output.
std::string streaming_scenario() {
    std::string s = "on session/prompt\n";
    for (int i = 0; i < kPieces; ++i) {
        const std::string text = i % 40 == 39 ? "\\n\\n" : fmt::format("word{} **bold** `code` ", i);
        s += fmt::format(
            "  update "
            "{{\"sessionUpdate\":\"agent_message_chunk\",\"content\":{{\"type\":\"text\",\"text\":\"{}\"}}}}"
            "\n",
            text);
        s += fmt::format("  sleep {}\n", kPieceMs);
    }
    s += "  reply {\"stopReason\":\"end_turn\"}\n";
    return s;
}

// Records, per key, the spans described above in window.__paint.
constexpr const char* kMarkFramesJs = R"(
window.__paint = [];
const box = document.querySelector('.composer textarea');
box.focus();
box.addEventListener('keydown', e => {
  const stamp = e.timeStamp;
  requestAnimationFrame(() => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => {
      const t = performance.now();
      window.__paint.push({fromEvent: t - stamp, at: performance.timeOrigin + t});
    };
    ch.port2.postMessage(null);
  });
});
return null;
)";

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto at = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(at, v.size() - 1)];
}

void BM_InputToPaintWhileTwentyTabsStream(benchmark::State& state) {
#if !TRELVIN_TEST_HOOKS
    state.SkipWithError("needs a build configured with -DTRELVIN_TEST_HOOKS=ON");
    return;
#endif
    if (auto why = app_unavailable()) {
        state.SkipWithError(why->c_str());
        return;
    }
    auto x = XServer::start();
    if (!x) {
        state.SkipWithError(x.error().c_str());
        return;
    }
    auto wm = WindowManager::start((*x)->display());
    if (!wm) {
        state.SkipWithError(wm.error().c_str());
        return;
    }
    TestHome home;
    const fs::path scenario = home.root() / "scenario.txt";
    std::ofstream(scenario) << streaming_scenario();
    fs::create_directories(trelvin::paths::config_dir());
    std::ofstream(trelvin::paths::config_dir() / "config.toml")
        << "[acp.fake]\ncommand = \"" << bin_path("fake_agent").string() << "\"\nargs = [\"--scenario\", \""
        << scenario.string() << "\"]\n";

    auto app = start_loaded_app((*x)->display(), home.root());
    if (!app) {
        state.SkipWithError(app.error().c_str());
        return;
    }
    auto page = [&](const std::string& body) { return (*app)->eval(kPageCallJs + body); };
    auto x_tool = [&](const std::string& line) {
        return run_script("DISPLAY=" + (*x)->display() + " " + line);
    };

    std::vector<double> from_event, from_key;
    for (auto _ : state) {
        // Twenty tabs, each in a folder of its own, each given a prompt.
        std::string last;
        for (int i = 0; i < kTabs; ++i) {
            const fs::path folder = home.root() / fmt::format("project{}", i);
            fs::create_directories(folder);
            auto made = page("return await call('create_agent', " +
                             json{{"space", folder.string()}, {"acpAgent", "fake"}}.dump() + ");");
            if (!made || (*made)["ok"] != true) {
                state.SkipWithError("a tab could not be made");
                return;
            }
            last = (*made)["value"]["id"];
            // The answer of send_prompt comes when the turn ends: not awaited.
            auto sent = page("call('send_prompt', " +
                             json{{"session", last}, {"prompt", "stream"}, {"images", json::array()}}.dump() +
                             "); return null;");
            if (!sent) {
                state.SkipWithError("a prompt could not be sent");
                return;
            }
        }
        // The last tab open in the window, its answer streaming on screen.
        (void)page(
            "await new Promise(r => setTimeout(r, 300));"
            "[...document.querySelectorAll('.tab')].at(-1).click(); return null;");
        (void)page("await new Promise(r => setTimeout(r, 500)); return null;");
        const auto geometry = (*app)->request({{"op", "window_state"}, {"window", "main"}});
        if (geometry && (*geometry).contains("x")) {
            const json& g = *geometry;
            (void)x_tool(fmt::format("xdotool mousemove {} {} click 1", g["x"].get<int>() + 600,
                                     g["y"].get<int>() + 300));
        }
        auto marked = page(kMarkFramesJs);
        if (!marked) {
            state.SkipWithError(("the composer is not on screen: " + marked.error()).c_str());
            return;
        }
        std::vector<double> sent_at;
        for (int k = 0; k < kKeys; ++k) {
            sent_at.push_back(now_epoch_ms());
            (void)x_tool("xdotool key a");
            std::this_thread::sleep_for(std::chrono::milliseconds(120));
        }
        auto marks = page("await new Promise(r => setTimeout(r, 300)); return window.__paint;");
        auto streaming = page("return document.querySelectorAll('.rail .status.working').length;");
        if (!marks || !marks->is_array() || marks->size() != sent_at.size()) {
            state.SkipWithError("the page did not mark a frame for every key");
            return;
        }
        for (size_t k = 0; k < sent_at.size(); ++k) {
            from_event.push_back((*marks)[k]["fromEvent"].get<double>());
            from_key.push_back((*marks)[k]["at"].get<double>() - sent_at[k]);
        }
        state.counters["tabs_streaming"] = streaming && streaming->is_number() ? streaming->get<double>() : 0;
    }
    state.counters["event_to_paint_median_ms"] = percentile(from_event, 0.5);
    state.counters["event_to_paint_p95_ms"] = percentile(from_event, 0.95);
    state.counters["key_to_paint_median_ms"] = percentile(from_key, 0.5);
    state.counters["key_to_paint_p95_ms"] = percentile(from_key, 0.95);
    fmt::print(
        stderr,
        "note: input-to-paint with {} tabs streaming: median {:.1f} ms, p95 {:.1f} ms (goal: under 50 ms)\n",
        kTabs, percentile(from_key, 0.5), percentile(from_key, 0.95));
    (void)(*app)->request({{"op", "exit"}, {"code", 0}});
    (*app)->wait(std::chrono::seconds(10));
}
BENCHMARK(BM_InputToPaintWhileTwentyTabsStream)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
