// Reading a config.toml of about 20 KB as a layout-keeping document, and one
// whole edit cycle of it (read, change, render, write with fsync, rename).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "error/try.hpp"
#include "toml/document.hpp"
#include "toml/file_edit.hpp"

namespace {

namespace fs = std::filesystem;
namespace t = trelvin::toml;

// A config as people grow them: comments everywhere, many agents and
// servers, multi-line arrays.
std::string sample_config() {
    std::string out = "# Trelvin settings\n\ntools = [\"read\", \"bash\"]  # offered tools\n\n";
    out += "[api]\n# where the models are\nmodel = \"claude-sonnet-5\"\n\n";
    out += "[skills]\noff = [\n    \"pdf\",\n    \"slides\",\n]\nroots = []\n\n";
    // The size bounds the loop, not a count, so the text ends up to one block past 20 KB. The
    // index goes into each header because TOML refuses a table that is defined twice.
    for (int i = 0; out.size() < 20 * 1024; ++i) {
        out += fmt::format("# agent number {}\n[acp.agent{}]\ncommand = \"npx\"\n", i, i);
        out += fmt::format("args = [\"-y\", \"@example/agent-{}\", \"--verbose\"]  # pinned\n", i);
        out += fmt::format("name = 'Agent {}'\n\n[acp.agent{}.env]\nHOME_DIR = \"/home/ada\"\n\n", i, i);
        out += fmt::format("[mcp.servers.s{}]\ncommand = \"mcp-{}\"\nenabled = {}\n\n", i, i, i % 2 == 0);
    }
    return out + "[style]\nterse = false\nlean = true\n";
}

void BM_ParseAndRender(benchmark::State& state) {
    // Built before the loop, so only parsing and rendering are timed.
    const std::string text = sample_config();
    for (auto _ : state) {
        auto doc = t::Document::parse(text);
        std::string out = doc->render();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseAndRender);

void BM_EditFileWithFsync(benchmark::State& state) {
    // The process id keeps two runs at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / fmt::format("trelvin_toml_bench_{}", ::getpid());
    fs::create_directories(dir);
    const fs::path path = dir / "config.toml";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the first edit reads it.
    std::ofstream(path, std::ios::binary) << sample_config();
    bool on = false;
    for (auto _ : state) {
        // Flipped on every pass, so no edit asks for the value that the previous one wrote: true
        // first, then false, then true.
        on = !on;
        auto r = t::edit_file(path, [&](t::Document& doc) -> trelvin::Result<void> {
            // The sample has [mcp.servers.sN] tables but no plain [mcp] header, so the table has
            // to be asked for before a key is set in it. A failure here leaves the lambda before
            // set_value runs.
            TRY_VOID(doc.get_or_create_table({"mcp"}));
            return doc.set_value({"mcp", "share_tools"}, on, t::Rewrite::WholeLine);
        });
        if (!r) state.SkipWithError(r.error().message().c_str());
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_EditFileWithFsync)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
