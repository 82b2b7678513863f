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
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "paths/paths.hpp"
#include "support/app_session.hpp"
#include "support/app_under_test.hpp"
#include "support/bench_app.hpp"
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

// Records, per key, the spans described above in window.__paint. "Once
// painted" is a zero timer queued in the frame: a message port would do the
// same, but this engine carries each port message through its network
// process, which then costs more CPU than the page being measured.
constexpr const char* kMarkFramesJs = R"(
await call('plugin:window|set_focus');
window.__paint = [];
window.__events = {};
window.__work = {batches: 0, deliverMs: 0, frameWorkMs: 0, renderMs: 0, nodesAdded: 0, nodesRemoved: 0, textsChanged: 0, frames: 0, longFrames: 0, worstFrameMs: 0};
document.querySelector('.composer textarea').focus();
if (!window.__marking) {
  window.__marking = true;
  const deliver = window.__TRELVIN_EVENTS__;
  window.__TRELVIN_EVENTS__ = batch => {
    for (const e of batch) window.__events[e.event] = (window.__events[e.event] || 0) + 1;
    const t = performance.now();
    deliver(batch);
    window.__work.batches++;
    window.__work.deliverMs += performance.now() - t;
  };
  // The page's own frame work (with the renders its changes queued).
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = cb => raf(now => {
    const t = performance.now();
    cb(now);
    queueMicrotask(() => (window.__work.frameWorkMs += performance.now() - t));
  });
  // How much of the page's DOM the streaming changes.
  new MutationObserver(records => {
    for (const r of records) {
      window.__work.nodesAdded += r.addedNodes.length;
      window.__work.nodesRemoved += r.removedNodes.length;
      if (r.type === 'characterData') window.__work.textsChanged++;
    }
  }).observe(document.body, {childList: true, subtree: true, characterData: true});
  // Frames that came late: the main thread was busy for that long.
  let last = performance.now();
  const tick = now => {
    const gap = now - last;
    last = now;
    window.__work.frames++;
    if (gap > 50) window.__work.longFrames++;
    window.__work.worstFrameMs = Math.max(window.__work.worstFrameMs, gap);
    // Style, layout and paint of the frame: from its callbacks to just after.
    setTimeout(() => (window.__work.renderMs += performance.now() - now), 0);
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  document.addEventListener('keydown', e => {
    if (!e.target.matches || !e.target.matches('.composer textarea')) return;
    const stamp = e.timeStamp;
    requestAnimationFrame(() => setTimeout(() => {
      const t = performance.now();
      window.__paint.push({fromEvent: t - stamp, at: performance.timeOrigin + t});
    }, 0));
  }, true);
}
return null;
)";

// CPU time (user and system) of a process and all its descendants, by
// command name: here the benchmark's own tree, so the X server and the window
// manager show beside the application and the web engine's processes.
std::map<std::string, double> cpu_ms_by_name(pid_t root) {
    std::map<std::string, double> out;
    for (const auto& proc : trelvin::testing::processes_below(root)) out[proc.name] += proc.cpu_ms;
    return out;
}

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

    // Keys into the open tab's composer; per key, the two spans.
    struct Spans {
        std::vector<double> from_event, from_key;
    };
    auto press_keys = [&](Spans& spans) -> bool {
        // The window manager maps the window a moment after the page loaded.
        const auto geometry = read_until(
            [&] {
                return (*app)->request({{"op", "window_state"}, {"window", "main"}});
            },
            [](const auto& g) { return g && g->value("visible", false); }, 500);
        if (geometry && geometry->contains("x"))
            (void)x_tool(fmt::format("xdotool mousemove {} {} click 1", (*geometry)["x"].get<int>() + 600,
                                     (*geometry)["y"].get<int>() + 300));
        if (!page(kMarkFramesJs)) return false;
        std::vector<double> sent_at;
        const auto cpu_before = cpu_ms_by_name(getpid());
        const double wall_before = now_epoch_ms();
        for (int k = 0; k < kKeys; ++k) {
            sent_at.push_back(now_epoch_ms());
            (void)x_tool("xdotool key a");
            std::this_thread::sleep_for(std::chrono::milliseconds(120));
        }
        const auto cpu_after = cpu_ms_by_name(getpid());
        const double wall_s = (now_epoch_ms() - wall_before) / 1000;
        std::string cpu_line;
        for (const auto& [name, ms] : cpu_after) {
            const auto before = cpu_before.find(name);
            const double used = ms - (before == cpu_before.end() ? 0 : before->second);
            cpu_line += fmt::format("{}{} {:.0f} ms/s", cpu_line.empty() ? "" : ", ", name, used / wall_s);
        }
        fmt::print(stderr, "note: CPU of the processes while keys were pressed: {}\n", cpu_line);
        auto marks = page("await new Promise(r => setTimeout(r, 300)); return window.__paint;");
        auto events = page("return window.__events;");
        if (events) fmt::print(stderr, "note: events while keys were pressed: {}\n", events->dump());
        auto work = page("return window.__work;");
        if (work) fmt::print(stderr, "note: the page's work meanwhile: {}\n", work->dump());
        if (!marks || !marks->is_array() || marks->size() != sent_at.size()) {
            fmt::print(stderr, "warning: the page marked {} of {} keys\n",
                       marks ? marks->dump() : marks.error(), sent_at.size());
            return false;
        }
        for (size_t k = 0; k < sent_at.size(); ++k) {
            spans.from_event.push_back((*marks)[k]["fromEvent"].get<double>());
            spans.from_key.push_back((*marks)[k]["at"].get<double>() - sent_at[k]);
        }
        return true;
    };
    auto report = [](const char* when, const Spans& spans) {
        fmt::print(
            stderr,
            "note: input-to-paint {}: median {:.1f} ms, p95 {:.1f} ms (from the key event: median {:.1f} ms, "
            "p95 {:.1f} ms; goal: under 50 ms)\n",
            when, percentile(spans.from_key, 0.5), percentile(spans.from_key, 0.95),
            percentile(spans.from_event, 0.5), percentile(spans.from_event, 0.95));
    };

    // The same keys in the idle window first: what this machine adds anyway,
    // once the start-up work of the page has settled.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    Spans idle, busy;
    if (!press_keys(idle)) {
        state.SkipWithError("the idle page did not mark a frame for every key");
        return;
    }
    for (auto _ : state) {
        // Twenty tabs, each in a folder of its own, each given a prompt.
        for (int i = 0; i < kTabs; ++i) {
            const fs::path folder = home.root() / fmt::format("project{}", i);
            fs::create_directories(folder);
            auto made = page("return await call('create_agent', " +
                             json{{"space", folder.string()}, {"acpAgent", "fake"}}.dump() + ");");
            if (!made || (*made)["ok"] != true) {
                state.SkipWithError("a tab could not be made");
                return;
            }
            // The answer of send_prompt comes when the turn ends: not awaited.
            auto sent = page(
                "call('send_prompt', " +
                json{{"session", (*made)["value"]["id"]}, {"prompt", "stream"}, {"images", json::array()}}
                    .dump() +
                "); return null;");
            if (!sent) {
                state.SkipWithError("a prompt could not be sent");
                return;
            }
        }
        // The last tab open in the window, its answer streaming on screen.
        (void)page(
            "await new Promise(r => setTimeout(r, 300));"
            "[...document.querySelectorAll('.tab')].at(-1).click();"
            "await new Promise(r => setTimeout(r, 500)); return null;");
        if (!press_keys(busy)) {
            state.SkipWithError("the page did not mark a frame for every key");
            return;
        }
        auto streaming = page("return document.querySelectorAll('.rail .status.working').length;");
        state.counters["tabs_streaming"] = streaming && streaming->is_number() ? streaming->get<double>() : 0;
    }
    state.counters["idle_key_to_paint_median_ms"] = percentile(idle.from_key, 0.5);
    state.counters["key_to_paint_median_ms"] = percentile(busy.from_key, 0.5);
    state.counters["key_to_paint_p95_ms"] = percentile(busy.from_key, 0.95);
    report("in the idle window", idle);
    report(fmt::format("with {} tabs streaming", kTabs).c_str(), busy);
    (void)(*app)->request({{"op", "exit"}, {"code", 0}});
    (*app)->wait(std::chrono::seconds(10));
}
BENCHMARK(BM_InputToPaintWhileTwentyTabsStream)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
