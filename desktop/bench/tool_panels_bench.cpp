// The tool panels in the real window, on a private X server. Goals: the tree
// of a 100k-file folder shown within 300 ms of its listing arriving; the
// results grid scrolled three rows a frame, as a wheel does, with frames under 20 ms at
// p95; 10 MB of terminal output shown no slower than 1.1 times a bare page of
// the same terminal emulator fed the same text, in a frame of the same
// window, the same size; `yes` in the terminal for 60 s leaves the web
// process under 300 MiB resident.
// Counters: list_ms (the listing alone), shown_after_list_ms (click to
// rows, less the listing), open_folder_ms (a folder of 1000 files opened);
// frame_p95_ms, frame_max_ms, idle_frame_p95_ms (frames with nothing to do)
// and pixel_scroll_p95_ms (scrolls that change no row); output_ms, mb_per_s,
// bare_ms (the bare page), ratio (output_ms over bare_ms), echo_ms,
// first_piece_ms and last_piece_ms (the typed line to the first output, the
// flood's first piece and its last);
// web_MiB_before, web_MiB_flooding, web_MiB_peak and web_MiB_after (the web
// process's resident memory before the flood, at its last second, its most
// sampled each second, and 5 s after it stopped), drawn_M_chars and
// drawn_M_chars_per_s (what reached the page).
// TRELVIN_TERMINAL_FLOOD_S sets the flood's length (default 60).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "support/app_session.hpp"
#include "support/bench_app.hpp"
#include "testing/http_server.hpp"
#include "testing/run_child.hpp"
#include "util/fs.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using trelvin::testing::BenchApp;
using trelvin::testing::numbers;
using trelvin::testing::quantile;
using trelvin::testing::TestHome;
using trelvin::testing::until_frames;

const std::string kCall = trelvin::testing::kPageCallJs;

// The fake agent as the tabs' agent, and a tab of `folder` shown.
void configure(const TestHome& home) {
    fs::create_directories(home.config() / "trelvin");
    std::ofstream(home.root() / "scenario.txt")
        << "on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n";
    trelvin::testing::write_fake_agent_config(home);
}

bool open_tab(benchmark::State& state, BenchApp& r, const fs::path& folder) {
    auto made =
        r.app->eval(kCall + "const m = await call('create_agent', {space: " + json(folder.string()).dump() +
                    ", acpAgent: 'fake'}); " + until_frames("document.querySelector('.rail .tab')") +
                    "[...document.querySelectorAll('.rail .tab')].at(-1).click(); " +
                    until_frames("document.querySelector('.composer textarea')") + " return m.ok;");
    if (!made || *made != true) {
        state.SkipWithError("no tab could be opened");
        return false;
    }
    return true;
}

void BM_TreeOfA100kFileFolder(benchmark::State& state) {
    auto r = trelvin::testing::start_bench_app(state, [](const TestHome& home) {
        configure(home);
        const fs::path folder = home.root() / "big";
        for (int d = 0; d < 100; ++d) {
            const fs::path dir = folder / ("d" + std::to_string(d));
            fs::create_directories(dir);
            for (int f = 0; f < 1000; ++f) std::ofstream(dir / ("f" + std::to_string(f) + ".txt"));
        }
    });
    if (!r || !open_tab(state, *r, r->home->root() / "big")) return;
    for (auto _ : state) {
        auto t = r->app->eval(
            kCall +
            "const close = document.querySelector('.tool-files[aria-pressed=true]'); if (close) "
            "close.click();" +
            until_frames("!document.querySelector('.files-panel')") +
            "let t0 = performance.now(); const listing = await call('list_files');"
            "const list = performance.now() - t0;"
            // The listing stops at its cap part way: the folder it has most of.
            "const counts = {}; for (const e of listing.value) if (!e.is_dir) {"
            "  const p = e.path.split('/')[0]; counts[p] = (counts[p] || 0) + 1; }"
            "const fullest = Object.keys(counts).sort((a, b) => counts[b] - counts[a])[0];"
            "t0 = performance.now(); document.querySelector('.tool-files').click();" +
            until_frames("document.querySelector('.tree-row')") +
            "const shown = performance.now() - t0;"
            "t0 = performance.now(); document.querySelector(`.tree-row[data-path='${fullest}']`).click();" +
            until_frames("document.querySelector(`.tree-row[data-path^='${fullest}/']`)") +
            "return {list, shown, open: performance.now() - t0};");
        if (!t || !t->is_object()) {
            state.SkipWithError("the tree did not show");
            return;
        }
        const double list = (*t)["list"].get<double>(), shown = (*t)["shown"].get<double>();
        state.SetIterationTime(std::max(0.0, shown - list) / 1000.0);
        state.counters["list_ms"] = list;
        state.counters["shown_after_list_ms"] = std::max(0.0, shown - list);
        state.counters["open_folder_ms"] = (*t)["open"].get<double>();
    }
}
BENCHMARK(BM_TreeOfA100kFileFolder)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_GridScrollFrames(benchmark::State& state) {
    auto r = trelvin::testing::start_bench_app(state, [](const TestHome& home) {
        configure(home);
        const fs::path db = home.root() / "rows.db";
        sqlite3* lite = nullptr;
        sqlite3_open(db.c_str(), &lite);
        sqlite3_exec(lite,
                     "CREATE TABLE t (id INTEGER PRIMARY KEY, a TEXT, b TEXT, c TEXT);"
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
                     "INSERT INTO t SELECT i, 'a' || i, NULL, printf('%.40d', i) FROM n;",
                     nullptr, nullptr, nullptr);
        sqlite3_close(lite);
        std::ofstream(home.config() / "trelvin" / "config.toml", std::ios::app)
            << "[connections.lite]\ndriver = \"sqlite\"\ndatabase = \"" << db.string() << "\"\n";
    });
    if (!r) return;
    auto shown = r->app->eval(kCall + "await call('connect_database', {name: 'lite'});" +
                              "document.querySelector('.tool-sql').click();" +
                              until_frames("document.querySelector(\".connection[data-name='lite']\")") +
                              "document.querySelector(\".connection[data-name='lite']\").click();"
                              "const e = document.querySelector('.sql-editor'); e.value = 'SELECT * FROM t';"
                              "e.dispatchEvent(new Event('input', {bubbles: true}));"
                              "document.querySelector('.run-sql').click();" +
                              until_frames("document.querySelector(\".grid-row[data-row='0']\")") +
                              "return document.querySelector('.grid') !== null;");
    if (!shown || *shown != true) {
        state.SkipWithError("the grid did not show");
        return;
    }
    for (auto _ : state) {
        auto idle = r->app->eval(
            "const out = []; let last = performance.now();"
            "for (let i = 0; i < 120; i++) { await new Promise(r => requestAnimationFrame(r));"
            "  const now = performance.now(); out.push(now - last); last = now; }"
            "return out;");
        // Scrolls of a pixel change no row: what painting a scroll costs here.
        auto nudged = r->app->eval(
            "const g = document.querySelector('.grid'); g.scrollTop = 13;"
            "const out = []; let last = performance.now();"
            "for (let i = 0; i < 120; i++) { g.scrollTop = 13 + (i % 2);"
            "  await new Promise(r => requestAnimationFrame(r));"
            "  const now = performance.now(); out.push(now - last); last = now; }"
            "return out;");
        auto frames = r->app->eval(
            "const g = document.querySelector('.grid'); g.scrollTop = 0;"
            "const out = []; let last = performance.now();"
            "for (let i = 0; i < 240; i++) {"
            "  g.scrollTop = (g.scrollTop + 78) % Math.max(1, g.scrollHeight - g.clientHeight);"
            "  await new Promise(r => requestAnimationFrame(r));"
            "  const now = performance.now(); out.push(now - last); last = now; }"
            "return out;");
        if (!frames) {
            state.SkipWithError(frames.error().c_str());
            return;
        }
        auto ms = numbers(*frames);
        const double p95 = quantile(ms, 0.95);
        state.SetIterationTime(p95 / 1000.0);
        state.counters["frame_p95_ms"] = p95;
        state.counters["frame_max_ms"] = ms.empty() ? 0 : ms.back();
        // What a frame takes here with nothing to do, for comparison.
        if (idle) {
            auto still = numbers(*idle);
            state.counters["idle_frame_p95_ms"] = quantile(still, 0.95);
        }
        if (nudged) {
            auto paint = numbers(*nudged);
            state.counters["pixel_scroll_p95_ms"] = quantile(paint, 0.95);
        }
    }
}
BENCHMARK(BM_GridScrollFrames)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The emulator alone: its own build from the front-end's packages, fitted to
// the frame it is shown in, fed the very pieces of output the window got
// from the shell, timed until the marker is on the screen.
const char* const kBarePage = R"(<!doctype html>
<html><head><link rel="stylesheet" href="/xterm.css">
<style>html, body { margin: 0; height: 100%; background: #101012; } #t { position: absolute; inset: 4px 8px; }</style>
</head><body><div id="t"></div>
<script src="/xterm.js"></script><script src="/addon-fit.js"></script>
<script>
const term = new Terminal({ scrollback: 5000, fontSize: 13,
  fontFamily: 'ui-monospace, "DejaVu Sans Mono", "Liberation Mono", monospace',
  theme: { background: "#101012", foreground: "#e8e8e8", cursor: "#e8e8e8" } });
const fit = new FitAddon.FitAddon();
term.loadAddon(fit);
term.open(document.getElementById("t"));
fit.fit();
addEventListener("message", async (e) => {
  const { mark, pieces } = e.data;
  const rows = document.querySelector(".xterm-rows");
  const t0 = performance.now();
  for (const piece of pieces) term.write(piece);
  for (let i = 0; i < 100000 && ![...rows.children].some((r) => r.textContent.trim() === mark); i++)
    await new Promise((r) => requestAnimationFrame(r));
  parent.postMessage({ bare: performance.now() - t0, size: [term.cols, term.rows] }, "*");
});
</script></body></html>)";

void BM_TenMegabytesOfTerminalOutput(benchmark::State& state) {
    trelvin::testing::HttpServer bare;
    const fs::path lib = trelvin::testing::source_path("desktop/ui/node_modules/@xterm");
    bare.set_handler([&lib](const trelvin::testing::RecordedRequest& req) {
        const auto file = [](const fs::path& p, const char* type) {
            auto bytes = trelvin::util::read_file(p);
            return bytes ? trelvin::testing::ScriptedResponse::text(200, *bytes, type)
                         : trelvin::testing::ScriptedResponse::text(404, p.string());
        };
        if (req.target == "/xterm.js") return file(lib / "xterm/lib/xterm.js", "text/javascript");
        if (req.target == "/addon-fit.js") return file(lib / "addon-fit/lib/addon-fit.js", "text/javascript");
        if (req.target == "/xterm.css") return file(lib / "xterm/css/xterm.css", "text/css");
        return trelvin::testing::ScriptedResponse::text(200, kBarePage, "text/html");
    });
    auto r = trelvin::testing::start_bench_app(state, configure);
    if (!r || !open_tab(state, *r, r->home->root())) return;
    auto opened =
        r->app->eval("document.querySelector('.tool-terminal').click();" +
                     until_frames("document.querySelector('.new-terminal')") +
                     "document.querySelector('.new-terminal').click();" +
                     until_frames("document.querySelector('.term-screen .xterm-rows')") + "return true;");
    if (!opened || *opened != true) {
        state.SkipWithError("no terminal opened");
        return;
    }
    // Kept across the runs, as the window's terminal is.
    auto framed = r->app->eval(
        "const box = document.querySelector('.term-screen').getBoundingClientRect();"
        "const f = document.createElement('iframe'); f.className = 'bench-bare';"
        "f.style.cssText = `position: fixed; left: ${box.left}px; top: ${box.top}px; width: ${box.width}px;"
        " height: ${box.height}px; border: 0; z-index: 1000;`;"
        "const loaded = new Promise(r => f.onload = r);"
        "f.src = " +
        json(bare.base_url() + "/bare.html").dump() +
        "; document.body.append(f); await loaded; f.style.display = 'none'; return true;");
    if (!framed || *framed != true) {
        state.SkipWithError("the bare page did not load");
        return;
    }
    const std::string shows_mark =
        "[...document.querySelector('.term-screen .xterm-rows').children].some(r => "
        "r.textContent.trim() === mark)";
    int run = 0;
    struct {
        double output_ms = 0, bare_ms = 0, ratio = 0, echo_ms = 0, first_ms = 0, last_ms = 0;
    } sums;
    for (auto _ : state) {
        // The typed line differs from the marker it prints.
        const std::string mark = "END" + std::to_string(++run);
        const std::string line = "head -c 10000000 /dev/zero | tr '\\0' x | fold -w 100; echo; echo " +
                                 mark.substr(0, 2) + "''" + mark.substr(2) + "\r";
        auto t = r->app->eval(
            "const mark = " + json(mark).dump() +
            ";"
            // What reaches the terminal is kept for the bare page.
            "window.__benchPieces = []; const deliver = window.__TRELVIN_EVENTS__;"
            "let echo = 0, first = 0, last = 0;"
            "window.__TRELVIN_EVENTS__ = (batch) => { for (const e of batch) if (e.event === 'term-output') {"
            "  window.__benchPieces.push(e.payload.data); last = performance.now() - t0;"
            "  if (!echo) echo = last; if (!first && e.payload.data.length > 8192) first = last; }"
            "  deliver(batch); };"
            "const t = document.querySelector('.term-screen .xterm-helper-textarea'); t.focus();"
            "const t0 = performance.now();"
            "for (const ch of " +
            json(line).dump() +
            ") t.dispatchEvent(new InputEvent('input', {inputType: 'insertText', data: ch, bubbles: "
            "true}));" +
            until_frames(shows_mark, 100000) +
            "const ms = performance.now() - t0; window.__TRELVIN_EVENTS__ = deliver; return {ms, echo, "
            "first, last};");
        if (!t || !t->is_object() || !(*t)["ms"].is_number()) {
            state.SkipWithError(("the output did not finish: " + (t ? t->dump() : t.error())).c_str());
            return;
        }
        // The bare page over the terminal's screen, shown for its own run.
        auto b = r->app->eval(
            "const f = document.querySelector('.bench-bare'); f.style.display = 'block';"
            "const done = new Promise(r => addEventListener('message', function heard(e) {"
            "  if (e.data && e.data.bare !== undefined) { removeEventListener('message', heard); r(e.data); "
            "} }));"
            "f.contentWindow.postMessage({pieces: window.__benchPieces, mark: " +
            json(mark).dump() +
            "}, '*'); const bytes = window.__benchPieces.reduce((n, p) => n + p.length, 0);"
            "const count = window.__benchPieces.length; window.__benchPieces = [];"
            "const answer = await done; f.style.display = 'none';"
            "const rows = document.querySelectorAll('.term-screen .xterm-rows > div').length;"
            "return {ms: answer.bare, rows: answer.size[1], same: answer.size[1] === rows, bytes, count};");
        if (!b || !b->is_object() || !(*b)["ms"].is_number()) {
            state.SkipWithError(("the bare page did not answer: " + (b ? b->dump() : b.error())).c_str());
            return;
        }
        if ((*b)["same"] != true) {
            state.SkipWithError(("the bare page's size differs: " + b->dump()).c_str());
            return;
        }
        const double ms = (*t)["ms"].get<double>(), bare_ms = (*b)["ms"].get<double>();
        state.SetIterationTime(ms / 1000.0);
        sums.output_ms += ms;
        sums.bare_ms += bare_ms;
        sums.ratio += ms / bare_ms;
        sums.echo_ms += (*t)["echo"].get<double>();
        sums.first_ms += (*t)["first"].get<double>();
        sums.last_ms += (*t)["last"].get<double>();
        state.counters["pieces"] = (*b)["count"].get<double>();
        state.counters["chars"] = (*b)["bytes"].get<double>();
    }
    // Means over the runs: the bare page's time alone varies by half from run to run.
    const auto mean = [](double sum) { return benchmark::Counter(sum, benchmark::Counter::kAvgIterations); };
    state.counters["output_ms"] = mean(sums.output_ms);
    state.counters["mb_per_s"] = benchmark::Counter(10.0 * state.iterations() / (sums.output_ms / 1000.0));
    state.counters["bare_ms"] = mean(sums.bare_ms);
    state.counters["ratio"] = mean(sums.ratio);
    // Where the time goes: until the shell's echo of the typed line reaches
    // the page, until the flood's first piece and its last; the rest is the
    // emulator's own tail.
    state.counters["echo_ms"] = mean(sums.echo_ms);
    state.counters["first_piece_ms"] = mean(sums.first_ms);
    state.counters["last_piece_ms"] = mean(sums.last_ms);
}
BENCHMARK(BM_TenMegabytesOfTerminalOutput)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The resident bytes of the web engine's page processes below `root`.
double web_process_bytes(pid_t root) {
    double bytes = 0;
    for (const auto& proc : trelvin::testing::processes_below(root, "WebKitWebProces")) {
        long pages = 0, resident = 0;
        std::ifstream("/proc/" + std::to_string(proc.pid) + "/statm") >> pages >> resident;
        bytes += static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
    }
    return bytes;
}

void BM_WebProcessAfterAFlood(benchmark::State& state) {
    const char* length = std::getenv("TRELVIN_TERMINAL_FLOOD_S");
    const int seconds = length && std::atoi(length) > 0 ? std::atoi(length) : 60;
    auto r = trelvin::testing::start_bench_app(state, configure);
    if (!r || !open_tab(state, *r, r->home->root())) return;
    auto opened =
        r->app->eval("document.querySelector('.tool-terminal').click();" +
                     until_frames("document.querySelector('.new-terminal')") +
                     "document.querySelector('.new-terminal').click();" +
                     until_frames("document.querySelector('.term-screen .xterm-rows')") + "return true;");
    if (!opened || *opened != true) {
        state.SkipWithError("no terminal opened");
        return;
    }
    const auto type = [&](const std::string& text) {
        return r->app->eval(
            "const t = document.querySelector('.term-screen .xterm-helper-textarea'); t.focus();"
            "for (const ch of " +
            json(text).dump() +
            ") t.dispatchEvent(new InputEvent('input', {inputType: 'insertText', data: ch, bubbles: true}));"
            "return true;");
    };
    constexpr double kMiB = 1024.0 * 1024.0;
    for (auto _ : state) {
        // What reaches the page is counted as it arrives.
        r->app->eval(
            "window.__floodChars = 0; const deliver = window.__TRELVIN_EVENTS__;"
            "window.__TRELVIN_EVENTS__ = (batch) => { for (const e of batch) if (e.event === 'term-output')"
            "  window.__floodChars += e.payload.data.length; deliver(batch); }; return true;");
        const double before = web_process_bytes(r->app->pid());
        double peak = before;
        type("yes\r");
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < seconds; ++i) {
            std::this_thread::sleep_until(start + std::chrono::seconds(i + 1));
            peak = std::max(peak, web_process_bytes(r->app->pid()));
        }
        const double after = web_process_bytes(r->app->pid());
        auto drawn = r->app->eval("return window.__floodChars;");
        type("\x03");
        // Settled: what the page keeps once the flood is over.
        auto last = drawn;
        for (int i = 0; i < 50; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            auto now = r->app->eval("return window.__floodChars;");
            if (now == last) break;
            last = std::move(now);
        }
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const double settled = web_process_bytes(r->app->pid());
        state.SetIterationTime(seconds);
        state.counters["web_MiB_before"] = before / kMiB;
        state.counters["web_MiB_flooding"] = after / kMiB;
        state.counters["web_MiB_after"] = settled / kMiB;
        state.counters["web_MiB_peak"] = peak / kMiB;
        if (drawn && drawn->is_number()) {
            state.counters["drawn_M_chars"] = drawn->get<double>() / 1e6;
            state.counters["drawn_M_chars_per_s"] = drawn->get<double>() / 1e6 / seconds;
        }
    }
}
BENCHMARK(BM_WebProcessAfterAFlood)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
