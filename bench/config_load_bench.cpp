// Reading a config.toml of about 20 KB into the typed configuration: the
// TOML reader plus every section reader, as each load_config_file does.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

#include "config/config.hpp"

namespace {

// Many agents, servers and connections, comments everywhere.
std::string sample_config() {
    std::string out = "# Trelvin settings\n\ntools = [\"read\", \"bash\"]  # offered tools\n\n";
    out += "[api]\n# where the models are\nmodel = \"claude-sonnet-5\"\n\n";
    // The sample mixes TOML forms on purpose: digits split by underscores here, then an array over
    // several lines with a trailing comma, an empty array and single-quoted strings.
    out += "[budget]\nmessage_tokens = 200_000\n\n[shell]\nallow = [\"git\", \"ls\"]\n\n";
    out += "[skills]\noff = [\n    \"pdf\",\n    \"slides\",\n]\nroots = []\n\n";
    out += "[policy]\nrequire_where = true\nprotected_tables = [\"users\"]\n\n";
    // The size, not a count, ends the loop, so the text passes 20480 bytes by up to one round. The
    // number i keeps the table names unique, since TOML rejects a table defined twice.
    for (int i = 0; out.size() < 20 * 1024; ++i) {
        out += fmt::format("# agent number {}\n[acp.agent{}]\ncommand = \"npx\"\n", i, i);
        out += fmt::format("args = [\"-y\", \"@example/agent-{}\", \"--verbose\"]  # pinned\n", i);
        out += fmt::format("name = 'Agent {}'\n\n[acp.agent{}.env]\nHOME_DIR = \"/home/ada\"\n\n", i, i);
        out += fmt::format("[mcp.servers.s{}]\ncommand = \"mcp-{}\"\nenabled = {}\n\n", i, i, i % 2 == 0);
        out += fmt::format("[connections.db{}]\ndriver = \"postgres\"\nhost = \"db{}.test\"\nport = 5432\n",
                           i, i);
        out += "database = \"app\"\n\n";
    }
    return out + "[style]\nterse = false\nlean = true\n";
}

// The text is built once before the loop, so only parsing is timed.
void BM_ParseConfig(benchmark::State& state) {
    const std::string text = sample_config();
    for (auto _ : state) {
        auto config = trelvin::config::parse_config(text);
        // A rejected sample is reported as an error and can't pass for a fast parse.
        if (!config) state.SkipWithError(config.error().message().c_str());
        benchmark::DoNotOptimize(config);
    }
    // Total bytes over all iterations, from which the library derives bytes per second.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseConfig)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
