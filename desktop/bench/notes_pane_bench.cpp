// The notes pane in the real window, on a private X server. Goals: in a
// vault of 5,000 notes, a query's hits on screen within 100 ms of the query
// being sent; the graph of 2,000 notes drawn within 500 ms of its answer.
// Counters: hits_after_send_ms (the search command sent to its hits in a
// frame), typed_to_hits_ms (the same from the keystroke, the pane's pause
// for typing included), hits; drawn_after_answer_ms (the graph's answer to
// its canvas drawn, in a frame), nodes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/app_session.hpp"
#include "support/bench_app.hpp"
#include "testing/run_child.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using trelvin::testing::BenchApp;
using trelvin::testing::TestHome;
using trelvin::testing::until_frames;

const std::string kCall = trelvin::testing::kPageCallJs;

// No model is downloaded: the index's full-text rows are all these need.
void prepare(const TestHome& home, const fs::path& vault, int notes, bool star) {
    fs::create_directories(vault);
    for (int i = 0; i < notes; ++i) {
        std::ofstream out(vault / ("n" + std::to_string(i) + ".md"));
        out << "# Note " << i << "\nsome common words and tag" << (i % 50) << " here.\n";
        if (star && i == 0)
            for (int j = 1; j < notes; ++j) out << "[[n" << j << "]]\n";
    }
    // The fake agent as the tabs' agent: the pane's buttons stand over a tab.
    fs::create_directories(home.config() / "trelvin");
    std::ofstream(home.root() / "scenario.txt")
        << "on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n";
    trelvin::testing::write_fake_agent_config(home);
}

// The pane open on `vault`, its index synced; false with the reason given.
// The vault is read from what the window remembers: the page is loaded
// again first.
bool open_pane(benchmark::State& state, BenchApp& r, const fs::path& vault) {
    (void)r.app->eval("window.__reloading = 1; localStorage.setItem('trelvin.notesVault', " +
                      json(vault.string()).dump() + "); location.reload(); return null;");
    bool reloaded = false;
    for (int i = 0; i < 300 && !reloaded; ++i) {
        auto v = r.app->eval(
            "return window.__reloading === undefined && !!document.querySelector('.pane-head "
            ".notes-toggle');");
        reloaded = v && *v == true;
        if (!reloaded) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!reloaded) {
        state.SkipWithError("the page did not load again");
        return false;
    }
    auto opened =
        r.app->eval(kCall + "localStorage.setItem('trelvin.notesVault', " + json(vault.string()).dump() +
                    "); const synced = await call('notes_refresh', {vault: " + json(vault.string()).dump() +
                    "}); " + until_frames("document.querySelector('.pane-head .notes-toggle')") +
                    "document.querySelector('.pane-head .notes-toggle').click();" +
                    until_frames("document.querySelector('.notes-search')") +
                    " return !!document.querySelector('.notes-search');");
    if (!opened || *opened != true) {
        state.SkipWithError(
            ("the notes pane did not open: " + (opened ? opened->dump() : opened.error())).c_str());
        return false;
    }
    return true;
}

// Records when the page sends a command and when its answer comes back.
const std::string kWatchCalls =
    "if (!window.__notesTimes) { window.__notesTimes = {}; const real = window.fetch;"
    "  window.fetch = async (url, init) => { const name = String(url).split('/').pop();"
    "    window.__notesTimes[name + ':sent'] = performance.now(); const res = await real(url, init);"
    "    window.__notesTimes[name + ':answered'] = performance.now(); return res; }; }";

void BM_SearchHitsOfA5000NoteVault(benchmark::State& state) {
    ::setenv("TRELVIN_MODEL_HUB", "http://127.0.0.1:9", 1);
    fs::path vault;
    auto r = trelvin::testing::start_bench_app(state, [&vault](const TestHome& home) {
        vault = home.root() / "vault";
        prepare(home, vault, 5000, false);
    });
    if (!r) return;
    if (!open_pane(state, *r, vault)) return;
    int k = 0;
    for (auto _ : state) {
        const std::string tag = "tag" + std::to_string(k++ % 50);
        auto t = r->app->eval(
            kWatchCalls +
            "const f = document.querySelector('.notes-search'); const t0 = performance.now();"
            "f.value = " +
            json(tag).dump() + "; f.dispatchEvent(new Event('input', {bubbles: true}));" +
            until_frames("[...document.querySelectorAll('.notes-hit mark')].some(m => m.textContent === " +
                         json(tag).dump() + ")") +
            "const shown = performance.now(); const sent = window.__notesTimes['notes_search:sent'];"
            "return {typed: shown - t0, after: shown - sent, hits: "
            "document.querySelectorAll('.notes-hit').length};");
        if (!t || !t->is_object() || (*t)["hits"].get<int>() == 0) {
            state.SkipWithError("no hits showed");
            return;
        }
        const double after = (*t)["after"].get<double>();
        state.SetIterationTime(after / 1000.0);
        state.counters["hits_after_send_ms"] = after;
        state.counters["typed_to_hits_ms"] = (*t)["typed"].get<double>();
        state.counters["hits"] = (*t)["hits"].get<int>();
    }
}
BENCHMARK(BM_SearchHitsOfA5000NoteVault)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_GraphOf2000NotesDrawn(benchmark::State& state) {
    ::setenv("TRELVIN_MODEL_HUB", "http://127.0.0.1:9", 1);
    fs::path vault;
    auto r = trelvin::testing::start_bench_app(state, [&vault](const TestHome& home) {
        vault = home.root() / "vault";
        prepare(home, vault, 2000, true);
    });
    if (!r) return;
    if (!open_pane(state, *r, vault)) return;
    // The note that links every other one, opened from its hit.
    auto found = r->app->eval(
        "const f = document.querySelector('.notes-search'); f.value = 'Note 0';"
        "f.dispatchEvent(new Event('input', {bubbles: true}));" +
        until_frames("document.querySelector(\".notes-hit[data-path='n0.md']\")") +
        "return !!document.querySelector(\".notes-hit[data-path='n0.md']\");");
    if (!found || *found != true) {
        state.SkipWithError("the note n0.md did not show");
        return;
    }
    for (auto _ : state) {
        // Opened again each round: the graph is asked anew.
        auto t = r->app->eval(
            kWatchCalls +
            "delete window.__notesTimes['notes_graph:answered'];"
            "document.querySelector(\".notes-hit[data-path='n0.md']\").click();" +
            until_frames("window.__notesTimes['notes_graph:answered'] !== undefined") +
            until_frames("Number(document.querySelector('.notes-graph')?.dataset.nodes) === 2000") +
            "await new Promise(r => requestAnimationFrame(r)); const drawn = performance.now();"
            "return {after: drawn - window.__notesTimes['notes_graph:answered'], nodes: "
            "Number(document.querySelector('.notes-graph').dataset.nodes)};");
        if (!t || !t->is_object() || (*t)["nodes"].get<int>() != 2000) {
            state.SkipWithError("the graph of 2000 notes did not show");
            return;
        }
        const double after = (*t)["after"].get<double>();
        state.SetIterationTime(after / 1000.0);
        state.counters["drawn_after_answer_ms"] = after;
        state.counters["nodes"] = (*t)["nodes"].get<int>();
    }
}
BENCHMARK(BM_GraphOf2000NotesDrawn)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
