// What a phone reads of a full tab: the transcript's 400 lines of 4,000
// bytes written as the phone's JSON text (the value, then its compact
// text by the answers' writer), and the conversation text that
// `chat_image` searches for a path, built from the same tab. Nothing outside
// does this, so there is no second program to compare with; the goal is
// each within 10 ms (the counter ms, and within_goal 1 when it holds).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "files/phone_images.hpp"
#include "json/writer.hpp"
#include "phone/transcript.hpp"
#include "sessions/manager.hpp"
#include "sessions/neighbours.hpp"
#include "sessions/open_tabs.hpp"
#include "sessions/session.hpp"

namespace {

using namespace trelvin;
namespace fs = std::filesystem;

// Every line different, so that no search can stop early on a repeat.
std::string line_text(std::size_t n) {
    std::string text(4000, 'w');
    for (std::size_t i = 0; i < text.size(); i += 9) text[i] = static_cast<char>('a' + (n + i) % 26);
    for (std::size_t i = 5; i < text.size(); i += 11) text[i] = ' ';
    return text;
}

struct FullTab {
    FullTab() {
        char place[] = "/tmp/trelvin-phone-bench-XXXXXX";
        home = ::mkdtemp(place);
        ::setenv("HOME", home.c_str(), 1);
        manager = app::sessions::new_sessions_manager(runtime, std::nullopt,
                                                      std::make_shared<app::sessions::NullTabNeighbours>());
        tab = runtime.block_on(app::sessions::add_tab(*manager, "main", std::nullopt, std::nullopt, "t"));
        for (std::size_t n = 0; n < app::sessions::kTranscriptLines; ++n)
            tab->transcript.note(
                n % 2 ? app::sessions::TranscriptRole::Agent : app::sessions::TranscriptRole::You,
                line_text(n));
        entries = tab->transcript.entries();
    }
    ~FullTab() {
        manager.reset();
        std::error_code ignored;
        fs::remove_all(home, ignored);
    }

    async::Runtime runtime{2, 2};
    std::string home;
    std::shared_ptr<app::sessions::SessionsManager> manager;
    app::sessions::SessionPtr tab;
    std::vector<app::sessions::TranscriptEntry> entries;
};

FullTab& full_tab() {
    static FullTab tab;
    return tab;
}

void report(benchmark::State& state, double seconds) {
    const double ms = seconds * 1000.0 / static_cast<double>(state.iterations());
    state.counters["ms"] = ms;
    state.counters["within_goal"] = ms <= 10.0 ? 1 : 0;
}

void BM_WriteTranscriptEntries(benchmark::State& state) {
    FullTab& tab = full_tab();
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto text = json::write_compact(app::phone::write_transcript_entries(tab.entries));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(text->size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 400 * 4000));
    report(state, seconds);
}

// The text `chat_image` builds for every piece, and the search of a path
// that it names last.
void BM_ChatImageConversationText(benchmark::State& state) {
    FullTab& tab = full_tab();
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto text = tab.runtime.block_on(app::files::tab_conversation_text(*tab.manager, tab.tab->id));
        const bool named = app::files::conversation_names_path(*text, "/tmp/chart.png");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(named);
    }
    report(state, seconds);
}

BENCHMARK(BM_WriteTranscriptEntries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatImageConversationText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
