// The tool panels in the real window, on a private X server. Goals: the tree
// of a 100k-file folder shown within 300 ms of its listing arriving; the
// results grid scrolled three rows a frame, as a wheel does, with frames under 20 ms at
// p95; 10 MB of terminal output shown (no terminal emulator library is at
// hand to compare with, so its time and rate are reported as they are).
// Counters: list_ms (the listing alone), shown_after_list_ms (click to
// rows, less the listing), open_folder_ms (a folder of 1000 files opened);
// frame_p95_ms, frame_max_ms, idle_frame_p95_ms (frames with nothing to do)
// and pixel_scroll_p95_ms (scrolls that change no row); output_ms and mb_per_s.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/app_session.hpp"
#include "support/bench_app.hpp"
#include "testing/run_child.hpp"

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
    std::ofstream(home.config() / "trelvin" / "config.toml")
        << "[acp.fake]\ncommand = \"" << trelvin::testing::bin_path("fake_agent").string()
        << "\"\nargs = [\"--scenario\", \"" << (home.root() / "scenario.txt").string() << "\"]\n";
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

void BM_TenMegabytesOfTerminalOutput(benchmark::State& state) {
    auto r = trelvin::testing::start_bench_app(state, configure);
    if (!r || !open_tab(state, *r, r->home->root())) return;
    auto opened = r->app->eval("document.querySelector('.tool-terminal').click();" +
                               until_frames("document.querySelector('.new-terminal')") +
                               "document.querySelector('.new-terminal').click();" +
                               until_frames("document.querySelector('.term-screen')") + "return true;");
    if (!opened || *opened != true) {
        state.SkipWithError("no terminal opened");
        return;
    }
    int run = 0;
    for (auto _ : state) {
        // The typed line differs from the marker it prints.
        const std::string mark = "END" + std::to_string(++run);
        const std::string line = "head -c 10000000 /dev/zero | tr '\\0' x | fold -w 100; echo; echo " +
                                 mark.substr(0, 2) + "''" + mark.substr(2) + "\r";
        auto t = r->app->eval(
            "const s = document.querySelector('.term-screen'); s.focus();"
            "const t0 = performance.now();"
            "for (const key of " +
            json(line).dump() +
            ") s.dispatchEvent(new KeyboardEvent('keydown', {key: key === '\\r' ? 'Enter' : key, bubbles: "
            "true}));" +
            until_frames("[...s.querySelectorAll('.term-line')].some(l => l.textContent === '" + mark + "')",
                         100000) +
            "return performance.now() - t0;");
        if (!t || !t->is_number()) {
            state.SkipWithError(("the output did not finish: " + (t ? t->dump() : t.error())).c_str());
            return;
        }
        const double ms = t->get<double>();
        state.SetIterationTime(ms / 1000.0);
        state.counters["output_ms"] = ms;
        state.counters["mb_per_s"] = 10.0 / (ms / 1000.0);
    }
}
BENCHMARK(BM_TenMegabytesOfTerminalOutput)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
