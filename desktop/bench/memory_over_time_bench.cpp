// Memory over time while many tabs stream (goal: flat after the first
// minutes, in both the application and its web process). The real window on
// a private X server; N tabs of the fake agent (TRELVIN_MEMORY_TABS, default
// 30) each send one prompt after another, every answer many short pieces and
// a tool call, for TRELVIN_MEMORY_SECONDS (default 1800). Every few seconds
// the resident size of the application and of its WebKitWebProcess child is
// read from /proc, with the messages streamed so far and the page's element
// count; after a warm-up (a fifth of the run, at most five minutes) the
// growth per 10,000 messages is the slope of a least-squares line. Private
// memory (what the process alone holds, from smaps_rollup) is read with it,
// and its growth from TRELVIN_MEMORY_FROM seconds (default: the end of the
// warm-up) to the end is reported: TRELVIN_MEMORY_SECONDS=600
// TRELVIN_MEMORY_FROM=300 is the growth between minute 5 and minute 10.
// Both sizes are read again 30 s after the streams stopped.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/app_session.hpp"
#include "support/bench_app.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace trelvin::testing;

constexpr int kPiecesPerTurn = 60;
constexpr int kPieceMs = 25;
// Pieces, the tool call and its update: the updates of one turn.
constexpr int kMessagesPerTurn = kPiecesPerTurn + 2;

long env_number(const char* name, long fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    return end && *end == '\0' && v > 0 ? v : fallback;
}

// One turn: a tool call with its output, then an answer in short Markdown
// pieces paced like a model's output.
std::string streaming_scenario() {
    std::string s = "on session/prompt\n";
    s += "  update {\"sessionUpdate\":\"tool_call\",\"toolCallId\":\"read-$id\",\"title\":\"Read notes.md\","
         "\"kind\":\"read\",\"status\":\"in_progress\"}\n";
    s += "  update {\"sessionUpdate\":\"tool_call_update\",\"toolCallId\":\"read-$id\",\"status\":"
         "\"completed\",\"content\":[{\"type\":\"content\",\"content\":{\"type\":\"text\",\"text\":"
         "\"line one\\nline two\\nline three\"}}]}\n";
    for (int i = 0; i < kPiecesPerTurn; ++i) {
        const std::string text = i % 20 == 19 ? "\\n\\n" : fmt::format("word{} **bold** `code` ", i);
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

// VmRSS of a process in MB; none once it is gone.
std::optional<double> rss_mb(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
    return std::nullopt;
}

// Private_Clean plus Private_Dirty of a process in MB; none once it is gone.
std::optional<double> private_mb(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
    std::string line;
    double kb = 0;
    bool seen = false;
    while (std::getline(in, line))
        if (line.starts_with("Private_Clean:") || line.starts_with("Private_Dirty:")) {
            kb += std::stod(line.substr(line.find(':') + 1));
            seen = true;
        }
    if (!seen) return std::nullopt;
    return kb / 1024.0;
}

// The largest process whose command name starts with `name` among `root`
// and its descendants: the application itself (started under a profiler,
// say) and its web process.
std::optional<pid_t> process_named(pid_t root, std::string_view name) {
    std::optional<pid_t> found;
    double largest = -1;
    for (const auto& proc : trelvin::testing::processes_below(root, name)) {
        const double rss = rss_mb(proc.pid).value_or(0);
        if (rss > largest) largest = rss, found = proc.pid;
    }
    return found;
}

struct Sample {
    double seconds, messages, app_mb, web_mb, elements, app_private_mb, web_private_mb;
};

// Least-squares slope of y over x.
double slope(const std::vector<Sample>& s, double Sample::*x, double Sample::*y) {
    if (s.size() < 2) return 0;
    double mx = 0, my = 0;
    for (const auto& v : s) mx += v.*x, my += v.*y;
    mx /= static_cast<double>(s.size());
    my /= static_cast<double>(s.size());
    double num = 0, den = 0;
    for (const auto& v : s) num += (v.*x - mx) * (v.*y - my), den += (v.*x - mx) * (v.*x - mx);
    return den > 0 ? num / den : 0;
}

// Starts a prompt loop per tab; window.__turns counts the turns ended.
constexpr const char* kStreamLoopJs = R"(
window.__turns = 0;
window.__stopStreaming = false;
for (const id of ids) {
  (async () => {
    while (!window.__stopStreaming) {
      let r;
      try {
        r = await call('send_prompt', {session: id, prompt: 'stream', images: []});
      } catch (err) {
        // A call that threw would otherwise end its tab's stream unseen.
        window.__streamError = 'send_prompt threw: ' + String(err);
        return;
      }
      if (!r.ok) { window.__streamError = JSON.stringify(r); return; }
      window.__turns++;
    }
  })();
}
return null;
)";

// The page's elements counted by the part of the window they are in: the
// drawn conversation and its items, then the part of the shell, the
// workspace or the pane that holds each of the rest.
constexpr const char* kElementsByPartJs = R"(
const parts = {};
const conv = document.querySelectorAll('.conversation');
parts.conversations = conv.length;
parts['conversation elements'] = [...conv].reduce((n, c) => n + c.getElementsByTagName('*').length, 0);
parts['conversation items'] = document.querySelectorAll('.conversation-body > *').length;
for (const el of document.body.getElementsByTagName('*')) {
  if (el.closest('.conversation')) continue;
  let part = 'other';
  for (let c = el; c && c !== document.body; c = c.parentElement)
    if (c.parentElement?.matches('.shell, .workspace, .pane')) {
      part = c.tagName.toLowerCase() + (c.classList.length ? '.' + c.classList[0] : '');
      break;
    }
  parts[part] = (parts[part] || 0) + 1;
}
return parts;
)";

void BM_MemoryWhileTabsStream(benchmark::State& state) {
    if (auto why = app_unavailable()) {
        state.SkipWithError(why->c_str());
        return;
    }
    const long tabs = env_number("TRELVIN_MEMORY_TABS", 30);
    const long seconds = env_number("TRELVIN_MEMORY_SECONDS", 1800);
    const double warm_up = std::min(300.0, static_cast<double>(seconds) / 5);
    const double from_s = static_cast<double>(env_number("TRELVIN_MEMORY_FROM", static_cast<long>(warm_up)));
    const long every_s = std::clamp(seconds / 60, 5L, 30L);
    // A profiler to start the application under, for finding what grows:
    // TRELVIN_MEMORY_WRAPPER="heaptrack -o /tmp/app", say.
    AppOptions options;
    if (const char* wrapper = std::getenv("TRELVIN_MEMORY_WRAPPER")) {
        std::istringstream words(wrapper);
        for (std::string word; words >> word;) options.wrapper.push_back(word);
    }
    auto bench = start_bench_app(
        state,
        [](const TestHome& home) {
            std::ofstream(home.root() / "scenario.txt") << streaming_scenario();
            write_fake_agent_config(home);
        },
        std::move(options));
    if (!bench) return;
    auto& app = *bench->app;
    auto page = [&](const std::string& body) { return app.eval(kPageCallJs + body); };
    // A function body run in the page at each sample, its value printed:
    // sizes of the page's own stores, say, while looking for what grows.
    const char* probe = std::getenv("TRELVIN_MEMORY_PROBE");

    for (auto _ : state) {
        json ids = json::array();
        for (long i = 0; i < tabs; ++i) {
            const fs::path folder = bench->home->root() / fmt::format("project{}", i);
            fs::create_directories(folder);
            auto made = page("return await call('create_agent', " +
                             json{{"space", folder.string()}, {"acpAgent", "fake"}}.dump() + ");");
            if (!made || (*made)["ok"] != true) {
                state.SkipWithError("a tab could not be made");
                return;
            }
            ids.push_back((*made)["value"]["id"]);
        }
        if (!page("const ids = " + ids.dump() + ";" + kStreamLoopJs)) {
            state.SkipWithError("the prompts could not be started");
            return;
        }
        // The last tab open in the window, its answers streaming on screen.
        (void)page("[...document.querySelectorAll('.tab')].at(-1)?.click(); return null;");

        std::vector<Sample> samples;
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            auto seen = page(
                "return {turns: window.__turns, error: window.__streamError || null,"
                " elements: document.getElementsByTagName('*').length};");
            const auto web = process_named(app.pid(), "WebKitWebProces");
            const auto trelvin = process_named(app.pid(), "trelvin");
            const auto app_mb = trelvin ? rss_mb(*trelvin) : std::nullopt;
            if (!seen || !app_mb || !web) {
                state.SkipWithError("the application or its web process is gone");
                return;
            }
            if (!(*seen)["error"].is_null()) {
                fmt::print(stderr, "warning: a prompt failed: {}\n", (*seen)["error"].dump());
                state.SkipWithError("a prompt failed");
                return;
            }
            const Sample s{at,
                           (*seen)["turns"].get<double>() * kMessagesPerTurn,
                           *app_mb,
                           rss_mb(*web).value_or(0),
                           (*seen)["elements"].get<double>(),
                           private_mb(*trelvin).value_or(0),
                           private_mb(*web).value_or(0)};
            samples.push_back(s);
            fmt::print(stderr,
                       "note: {:6.0f} s  {:8.0f} messages  app {:6.1f} MB ({:6.1f} private)  web {:6.1f} MB "
                       "({:6.1f} private)  {} elements\n",
                       s.seconds, s.messages, s.app_mb, s.app_private_mb, s.web_mb, s.web_private_mb,
                       s.elements);
            if (probe && *probe)
                if (auto seen_probe = page(probe))
                    fmt::print(stderr, "note: {:6.0f} s  probe {}\n", s.seconds, seen_probe->dump());
            if (at >= static_cast<double>(seconds)) break;
            std::this_thread::sleep_for(std::chrono::seconds(every_s));
        }
        (void)page("window.__stopStreaming = true; return null;");
        // Once the streams are quiet the engines collect what was garbage:
        // what stays is what was kept.
        std::this_thread::sleep_for(std::chrono::seconds(30));
        const auto web_quiet = process_named(app.pid(), "WebKitWebProces");
        const auto app_quiet = process_named(app.pid(), "trelvin");
        const double quiet_app_mb = app_quiet ? rss_mb(*app_quiet).value_or(0) : 0;
        const double quiet_web_mb = web_quiet ? rss_mb(*web_quiet).value_or(0) : 0;
        if (probe && *probe)
            if (auto seen_probe = page(probe))
                fmt::print(stderr, "note: quiet  probe {}\n", seen_probe->dump());

        // Where the elements are, by the window's main parts: what grows shows there.
        if (auto parts = page(kElementsByPartJs))
            fmt::print(stderr, "note: elements by part at the end: {}\n", parts->dump());

        std::vector<Sample> settled;
        for (const auto& s : samples)
            if (s.seconds >= warm_up) settled.push_back(s);
        const double per_10k = 10000;
        const double app_growth = slope(settled, &Sample::messages, &Sample::app_mb) * per_10k;
        const double web_growth = slope(settled, &Sample::messages, &Sample::web_mb) * per_10k;
        const double dom_growth = slope(settled, &Sample::messages, &Sample::elements) * per_10k;
        const auto& first = settled.empty() ? samples.front() : settled.front();
        const auto& last = samples.back();
        // Private memory swings by some MB between samples as the
        // allocators hand pages back: each end of the span is the median of
        // its samples over a minute (a tenth of the run when shorter).
        const double edge = std::min(60.0, static_cast<double>(seconds) / 10);
        auto median_of = [&](double lo, double hi, double Sample::*y) {
            std::vector<double> v;
            for (const auto& x : samples)
                if (x.seconds >= lo && x.seconds < hi) v.push_back(x.*y);
            if (v.empty()) return samples.back().*y;
            std::ranges::sort(v);
            return v[v.size() / 2];
        };
        const double end_s = last.seconds + 1;
        const double app_from = median_of(from_s, from_s + edge, &Sample::app_private_mb);
        const double web_from = median_of(from_s, from_s + edge, &Sample::web_private_mb);
        const double app_to = median_of(end_s - edge, end_s, &Sample::app_private_mb);
        const double web_to = median_of(end_s - edge, end_s, &Sample::web_private_mb);
        const double app_private_growth = app_to - app_from;
        const double web_private_growth = web_to - web_from;
        fmt::print(
            stderr,
            "note: private memory from {:.0f} s to {:.0f} s (medians over {:.0f} s): app {:.1f} → {:.1f} "
            "MB ({:+.1f}), web process {:.1f} → {:.1f} MB ({:+.1f}); goal: under 10 MB each between "
            "minute 5 and 10\n",
            from_s, last.seconds, edge, app_from, app_to, app_private_growth, web_from, web_to,
            web_private_growth);
        fmt::print(
            stderr,
            "note: {} tabs, {:.0f} s, {:.0f} messages; after {:.0f} s of warm-up: app {:.1f} → {:.1f} MB "
            "({:+.2f} MB per 10,000 messages), web process {:.1f} → {:.1f} MB ({:+.2f} MB per 10,000 "
            "messages), page elements {:.0f} → {:.0f} ({:+.0f} per 10,000 messages); goal: flat\n",
            tabs, last.seconds, last.messages, warm_up, first.app_mb, last.app_mb, app_growth, first.web_mb,
            last.web_mb, web_growth, first.elements, last.elements, dom_growth);
        state.counters["messages"] = last.messages;
        state.counters["app_start_mb"] = samples.front().app_mb;
        state.counters["app_end_mb"] = last.app_mb;
        state.counters["web_start_mb"] = samples.front().web_mb;
        state.counters["web_end_mb"] = last.web_mb;
        state.counters["app_mb_per_10k_messages"] = app_growth;
        state.counters["web_mb_per_10k_messages"] = web_growth;
        state.counters["elements_per_10k_messages"] = dom_growth;
        state.counters["app_private_growth_mb"] = app_private_growth;
        state.counters["web_private_growth_mb"] = web_private_growth;
        state.counters["app_private_end_mb"] = app_to;
        state.counters["web_private_end_mb"] = web_to;
        state.counters["app_quiet_mb"] = quiet_app_mb;
        state.counters["web_quiet_mb"] = quiet_web_mb;
    }
}
BENCHMARK(BM_MemoryWhileTabsStream)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
