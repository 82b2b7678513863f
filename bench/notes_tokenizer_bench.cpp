// Tokenizing 10 MB of mixed-script text, cut into passages as the notes cut
// them (4000 bytes on a character boundary), beside the reference library
// encoding the same passages with the same tokenizer.json on one thread
// (goal: at most 1.5 times its time). The ids are compared first. The file
// is a Unigram model of 8000 pieces trained on the text by
// testing/notes/make_tokenizer.py, or the real model's with TRELVIN_E5_DIR.
// Inputs are made once in $TMPDIR/trelvin-notes-bench and kept.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "json/reader.hpp"
#include "notes/tokenizer.hpp"
#include "process/search_path.hpp"
#include "testing/run_child.hpp"
#include "testing/slurp.hpp"
#include "util/chars.hpp"

namespace {

namespace fs = std::filesystem;
namespace tt = trelvin::testing;
using namespace trelvin;

// 10 << 20 is 10,485,760 bytes. mixed_text() adds whole lines until it reaches this size, so the
// text runs over by at most one line.
constexpr std::size_t kTextBytes = std::size_t{10} << 20;
constexpr std::size_t kPassageBytes = 4000;

// The path is worked out at the first call and kept, so a later change of TMPDIR has no effect. An
// empty TMPDIR counts as unset.
const fs::path& folder() {
    static const fs::path dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        return fs::path(tmp && *tmp ? tmp : "/tmp") / "trelvin-notes-bench";
    }();
    return dir;
}

// Lines of words drawn from sentences in several scripts, with the marks,
// forms and spaces that notes hold.
std::string mixed_text() {
    // The split below cuts at plain spaces, so the Japanese and Chinese sentences carry spaces to
    // yield short words. The last entry holds forms that Unicode normalization may change: a
    // combining accent, half-width kana, full-width letters and digits, a circled digit and a
    // fraction.
    const std::vector<std::string> sentences = {
        "The cat sleeps on the warm window sill while the rain falls outside",
        "Notes about meetings, projects and ideas are kept in plain text files",
        "Le chat dort sur le rebord de la fenêtre pendant que la pluie tombe",
        "Die Katze schläft auf der Fensterbank, während draußen Regen fällt",
        "Кошка спит на тёплом подоконнике, пока за окном идёт дождь",
        "Η γάτα κοιμάται στο παράθυρο ενώ βρέχει έξω",
        "القطة نائمة على حافة النافذة بينما يهطل المطر في الخارج",
        "बिल्ली खिड़की पर सो रही है जबकि बाहर बारिश हो रही है",
        "猫 は 雨 が 降って いる 間 、 暖かい 窓辺 で 眠って います 。",
        "猫 在 窗台 上 睡觉 ， 外面 正在 下雨 。",
        "고양이는 비가 오는 동안 따뜻한 창틀에서 잔다",
        "Numbers like 2024, 3.14 and 1,000,000 appear in notes too",
        "cafe\u0301 ｶﾞｷﾞ ＡＢＣ１２３ \U0001F642 \u2460 \u00BD",
    };
    // One word list per sentence. A line of text draws from a single list, so its words stay in
    // one language.
    std::vector<std::vector<std::string>> words;
    for (const auto& s : sentences) {
        auto& list = words.emplace_back();
        std::size_t start = 0;
        for (std::size_t end; (end = s.find(' ', start)) != std::string::npos; start = end + 1) {
            list.push_back(s.substr(start, end - start));
        }
        // The loop stops at the last space, so the word after it is added here.
        list.push_back(s.substr(start));
    }
    // The single space stands four times among eight entries, so about half of the gaps are plain
    // spaces and the rest are the rarer forms.
    const std::vector<std::string> gaps = {" ", " ", " ", " ", "  ", "\t", ", ", " \u00A0"};
    // The standard fixes the numbers mt19937 gives for a seed, and they are reduced with % instead
    // of a library distribution, whose results may differ between libraries. The same text
    // therefore comes out on each machine.
    std::mt19937 random(91);
    std::string text;
    text.reserve(kTextBytes + 200);
    while (text.size() < kTextBytes) {
        const auto& list = words[random() % words.size()];
        // 5 to 24 words a line, since random() % 20 gives 0 to 19.
        const auto n = 5 + random() % 20;
        for (unsigned i = 0; i < n; ++i) {
            text += list[random() % list.size()];
            text += gaps[random() % gaps.size()];
        }
        text += "\n";
    }
    return text;
}

// A non-empty error means there is no usable tokenizer file; both benchmarks look at it before
// they load one.
struct Inputs {
    fs::path tokenizer;
    fs::path texts_file;
    std::vector<std::string> texts;
    std::string error;
};

// Built at the first call and shared by both benchmarks. Files already in the folder are used as
// they are, so after an edit to mixed_text(), kPassageBytes or the training the folder must be
// emptied for the edit to show in them.
const Inputs& inputs() {
    static const Inputs in = [] {
        Inputs in;
        fs::create_directories(folder());
        const fs::path text_file = folder() / "mixed-10mb.txt";
        if (!fs::exists(text_file)) tt::spit(text_file, mixed_text());
        const std::string text = tt::slurp(text_file);
        for (std::size_t at = 0; at < text.size();) {
            // A cut that would split a character moves back to its start. If a two-byte character
            // lies at offsets 3999 and 4000, the first passage ends at 3999 and the next begins
            // there, so no byte is lost or repeated.
            const auto end = util::floor_char_boundary(text, at + kPassageBytes);
            in.texts.push_back(text.substr(at, end - at));
            at = end;
        }
        in.texts_file = folder() / "mixed-10mb-passages.json";
        // The reference reads the passages from this file, while our side uses in.texts. Both must
        // hold the same cuts or the ids cannot agree.
        if (!fs::exists(in.texts_file)) tt::spit(in.texts_file, json::ordered_json(in.texts).dump());
        // With the real model's folder given, nothing is trained and the trained file is left
        // alone.
        if (const char* e5 = std::getenv("TRELVIN_E5_DIR"); e5 && *e5) {
            in.tokenizer = fs::path(e5) / "tokenizer.json";
            return in;
        }
        // The piece count stands in this name and again in the script's arguments; change both
        // together, or an older file of another size would be taken for the new one.
        in.tokenizer = folder() / "tokenizer-8000.json";
        if (!fs::exists(in.tokenizer)) {
            // Trained on the first megabyte: enough for 8000 pieces.
            const fs::path corpus = folder() / "corpus.txt";
            tt::spit(corpus, text.substr(0, util::floor_char_boundary(text, std::size_t{1} << 20)));
            auto r = tt::run_child("/usr/bin/python3",
                                   {tt::source_path("testing/notes/make_tokenizer.py").string(),
                                    in.tokenizer.string(), "8000", corpus.string()},
                                   {.timeout = std::chrono::minutes(5)});
            // The failure is kept as text because this runs inside a static's initializer; each
            // benchmark then reports it as its own skip. Without a child result there is no stderr
            // to add.
            if (!r || r->exit_code != 0) in.error = "training the tokenizer failed: " + (r ? r->err : "");
        }
        return in;
    }();
    return in;
}

// Count and hash stand in for the full id list when the two sides are compared, so the reference
// can report two numbers instead of millions of ids.
struct IdsSeen {
    std::size_t count = 0;
    std::uint32_t hash = 0;  // h = h * 31 + id + 1, as bench.mjs computes it
};

IdsSeen our_ids(const notes::Tokenizer& tokenizer) {
    IdsSeen seen;
    for (const auto& t : inputs().texts) {
        for (auto id : tokenizer.encode(t)) {
            // The hash depends on order and wraps at 32 bits. Ids 5, 2 give 6 and then 6 * 31 + 3
            // = 189, while 2, 5 give 3 and then 99. The + 1 makes a leading id 0 count as well.
            seen.hash = seen.hash * 31 + static_cast<std::uint32_t>(id) + 1;
            ++seen.count;
        }
    }
    return seen;
}

void BM_Tokenize10MB(benchmark::State& state) {
    const auto& in = inputs();
    if (!in.error.empty()) return state.SkipWithError(in.error.c_str());
    // Loading stays outside the loop, so the measured time is encoding alone.
    auto tokenizer = notes::load_tokenizer(in.tokenizer);
    if (!tokenizer) return state.SkipWithError(tokenizer.error().message().c_str());
    IdsSeen ids;
    for (auto _ : state) {
        ids = our_ids(**tokenizer);
        benchmark::DoNotOptimize(ids);
    }
    state.counters["ids"] = static_cast<double>(ids.count);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTextBytes));
}

void BM_Reference10MB(benchmark::State& state) {
    const auto& in = inputs();
    if (!in.error.empty()) return state.SkipWithError(in.error.c_str());
    // Looked up before any work is done, so a machine without Node reports a skip that names the
    // setup script.
    if (!fs::exists(tt::source_path("testing/hf_tokenizers/node_modules/@anush008/tokenizers")) ||
        !process::find_program("node")) {
        return state.SkipWithError("node or the reference tokenizer library is missing (scripts/setup)");
    }
    auto tokenizer = notes::load_tokenizer(in.tokenizer);
    if (!tokenizer) return state.SkipWithError(tokenizer.error().message().c_str());
    // Our ids are worked out once, before the loop, and each reference round is held against them.
    const auto expected = our_ids(**tokenizer);
    for (auto _ : state) {
        tt::ChildOptions options;
        // env looks for node on this PATH.
        options.env.push_back({"PATH", process::extended_path()});
        options.timeout = std::chrono::minutes(5);
        auto r = tt::run_child("/usr/bin/env",
                               {"node", tt::source_path("testing/hf_tokenizers/bench.mjs").string(),
                                in.tokenizer.string(), in.texts_file.string(), "1"},
                               options);
        // A child that did not end with 0 gets a default result here, so the check below catches
        // it together with output that lacks "rounds".
        auto out = r && r->exit_code == 0 ? json::read(r->out) : json::ReadResult<json::ordered_json>{};
        if (!out || !out->contains("rounds")) {
            return state.SkipWithError(("the reference failed: " + (r ? r->err : "")).c_str());
        }
        const auto count = (*out)["ids"].get<std::size_t>();
        const auto hash = (*out)["hash"].get<std::uint32_t>();
        if (count != expected.count || hash != expected.hash) {
            return state.SkipWithError(
                fmt::format("the reference gave other ids: {} (hash {}), ours {} (hash {})", count, hash,
                            expected.count, expected.hash)
                    .c_str());
        }
        // The child reports milliseconds and SetIterationTime takes seconds: 850 becomes 0.85.
        // Using its own figure keeps the start of the Node process out of the result.
        state.SetIterationTime((*out)["rounds"][0].get<double>() / 1000.0);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTextBytes));
}

}  // namespace

BENCHMARK(BM_Tokenize10MB)->Unit(benchmark::kMillisecond)->Iterations(3);
// Manual time makes the report use the value from SetIterationTime; wall time would include
// launching Node.
BENCHMARK(BM_Reference10MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK_MAIN();
