// embed_passages of 64 texts of about 300 tokens on a model of e5-small's
// shape with random weights (12 layers, hidden 384, a vocabulary of 250037),
// beside the same ids through ONNX Runtime's own Node.js binding with the
// same pooling (goal: at most 1.1 times Node's time; the answers are
// compared first). The model and the ids are made once in
// $TMPDIR/trelvin-embed-bench and kept; the Node peer needs
// `scripts/setup --bench`.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "notes/embed.hpp"
#include "notes/tokenizer.hpp"
#include "process/output.hpp"
#include "testing/run_child.hpp"
#include "util/fs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;

const fs::path kSource = testing::source_path("");

const fs::path& folder() {
    // The name holds no process id, so later runs find the same folder and reuse the model in it.
    static const fs::path dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        return fs::path(tmp && *tmp ? tmp : "/tmp") / "trelvin-embed-bench";
    }();
    return dir;
}

// Returns false when the program can't be run or exits with a failure, and prints its error text
// only in the second case. The out string is written on success alone, so a caller's value is
// untouched otherwise.
bool run(const std::string& program, std::vector<std::string> args, std::string* out = nullptr) {
    process::Command cmd;
    cmd.program = program;
    cmd.args = std::move(args);
    cmd.env = process::Environment::current();
    process::RunOptions options;
    options.max_output_bytes = std::size_t{256} << 20;
    auto done = process::output(std::move(cmd), options);
    if (!done || !done->status.success()) {
        if (done) std::fprintf(stderr, "warning: %s failed: %s\n", program.c_str(), done->err.bytes.c_str());
        return false;
    }
    if (out) *out = done->out.bytes;
    return true;
}

// The model's five files, made once.
const fs::path& model_dir() {
    static const fs::path dir = [] {
        const fs::path d = folder() / "model";
        // A folder with the marker is used as it stands, so a change to the two Python scripts
        // takes effect only after the folder is deleted. Without the marker everything is cleared,
        // so leftovers of an interrupted run don't mix with new files.
        if (fs::exists(d / ".complete")) return d;
        fs::remove_all(d);
        fs::create_directories(d / "onnx");
        run("/usr/bin/python3",
            {(kSource / "testing/notes/make_stand_in_model.py").string(), "--out",
             (d / "onnx" / "model.onnx").string(), "--kind", "e5_shape", "--vocab", "250037"});
        run("/usr/bin/python3",
            {(kSource / "testing/notes/make_tokenizer.py").string(), (d / "tokenizer.json").string()});
        // These three only have to be present as valid JSON; with model.onnx and tokenizer.json
        // they make up the five.
        for (const char* name : {"config.json", "special_tokens_map.json", "tokenizer_config.json"})
            (void)util::write_atomic_with_mode(d / name, "{}\n", 0644);
        (void)util::write_atomic_with_mode(d / ".complete", "done\n", 0644);
        return d;
    }();
    return dir;
}

// 64 passages of about 300 tokens each, as they go to the model.
const std::vector<std::string>& texts() {
    // Built once and shared, so both benchmarks work on the same strings in the same order, which
    // the comparison by index relies on.
    static const std::vector<std::string> all = [] {
        const std::vector<std::string> words = {
            "The cat sleeps on the warm window sill while the rain falls outside.",
            "Le chat dort sur le rebord de la fenêtre pendant que la pluie tombe.",
            "Die Katze schläft auf der Fensterbank, während draußen Regen fällt.",
            "Кошка спит на тёплом подоконнике, пока за окном идёт дождь.",
            "猫は雨が降っている間、暖かい窓辺で眠っています。",
            "Notes about meetings, projects and ideas are kept in plain text files.",
        };
        auto tokenizer = notes::load_tokenizer(model_dir() / "tokenizer.json");
        std::vector<std::string> out;
        for (std::size_t i = 0; i < 64; ++i) {
            std::string text;
            // Adds whole sentences until the text, prefix included, encodes to 300 tokens or more,
            // so it ends at most one sentence past that. Text i starts at sentence i % 6: text 0
            // in English, text 1 in French, and text 6 the same as text 0. The test for a missing
            // tokenizer comes first so that it is never dereferenced.
            for (std::size_t w = i;
                 !tokenizer ||
                 (*tokenizer)->encode(notes::prepare_text(text, notes::kPassagePrefix)).size() < 300;
                 ++w) {
                text += words[w % words.size()] + " ";
                // With no tokenizer to count tokens, length in bytes ends the loop instead;
                // without this break it would never stop.
                if (!tokenizer && text.size() > 1500) break;
            }
            // The prefix is added here, so the strings go to embed_batch and to the encoder for
            // Node as they are, and adding it again would change the ids.
            out.push_back(notes::prepare_text(text, notes::kPassagePrefix));
        }
        return out;
    }();
    return all;
}

double g_ours_ms = 0;
// Both globals carry results from the first benchmark to the second: the vectors to check Node's
// answers against, and the mean time for the ratio.
std::vector<notes::Embedding> g_ours;

void BM_EmbedPassages64(benchmark::State& state) {
    notes::EmbeddingModel model(notes::e5_small_source(), model_dir());
    if (auto loaded = model.load(); !loaded) return state.SkipWithError(loaded.error().message().c_str());
    const auto& batch = texts();
    (void)model.embed_batch(batch);  // warm-up, as the peer has
    // Summed by hand because the Node benchmark needs the mean as a plain number: 5 calls taking
    // 1000 ms together leave 200 in g_ours_ms.
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto v = model.embed_batch(batch);
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (!v) return state.SkipWithError(v.error().message().c_str());
        // Each iteration replaces the vectors, so the last one's are compared. The move comes
        // after the clock was read and adds nothing to the total.
        g_ours = std::move(*v);
    }
    g_ours_ms = total / static_cast<double>(state.iterations());
}

void BM_OnnxRuntimeNode64(benchmark::State& state) {
    const fs::path peer = kSource / "bench/onnx_node";
    if (!fs::exists(peer / "node_modules/onnxruntime-node"))
        return state.SkipWithError("the Node peer is not installed (scripts/setup --bench)");
    auto tokenizer = notes::load_tokenizer(model_dir() / "tokenizer.json");
    if (!tokenizer) return state.SkipWithError(tokenizer.error().message().c_str());
    nlohmann::json ids = nlohmann::json::array();
    // Node gets ready token ids, so tokenizing is no part of its time and can't be a cause of
    // differing answers.
    for (const auto& t : texts()) ids.push_back((*tokenizer)->encode(t));
    const fs::path ids_file = folder() / "ids.json";
    (void)util::write_atomic_with_mode(ids_file, ids.dump(), 0644);
    double node_ms = 0;
    for (auto _ : state) {
        std::string out;
        if (!run("/usr/bin/env",
                 {"node", (peer / "embed.mjs").string(), (model_dir() / "onnx" / "model.onnx").string(),
                  ids_file.string(), "5"},
                 &out))
            return state.SkipWithError("the Node peer failed");
        auto answer = nlohmann::json::parse(out);
        node_ms = answer["median_ms"].get<double>();
        // The time is what the peer measured itself, turned from milliseconds to seconds (250
        // becomes 0.25). Starting Node, loading the model and parsing the answer are therefore not
        // counted as iteration time.
        state.SetIterationTime(node_ms / 1000);
        auto vectors = answer["vectors"].get<std::vector<std::vector<float>>>();
        // Starts at infinity when the number of vectors differs, and the maximum below can't lower
        // it, so the check fails. The same happens when the first benchmark didn't run and g_ours
        // is empty.
        float worst = vectors.size() == g_ours.size() ? 0.0f : INFINITY;
        for (std::size_t i = 0; i < vectors.size() && i < g_ours.size(); ++i)
            for (std::size_t d = 0; d < vectors[i].size(); ++d)
                worst = std::max(worst, std::abs(vectors[i][d] - g_ours[i][d]));
        // The limit is on the largest difference in a single component: 0.00005 passes, 0.0002
        // ends the benchmark before a ratio is reported.
        if (!(worst < 1e-4f))
            return state.SkipWithError(fmt::format("the answers differ by {}", worst).c_str());
    }
    // Our mean over Node's median, so below 1 means ours is faster; it is left out when no time of
    // ours was recorded.
    if (g_ours_ms > 0) state.counters["ours_to_node"] = g_ours_ms / node_ms;
}

}  // namespace

// Has to stay registered before the Node benchmark, which reads the globals this one fills.
BENCHMARK(BM_EmbedPassages64)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OnnxRuntimeNode64)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK_MAIN();
