// Parsing workflow definitions at the size limit:
// - a 64 KB definition of 30 steps with comments, multi-line instructions
//   and every key: goal under 5 ms, and at most 1x the time of Python's
//   tomllib.loads of the same text, timed inside one /usr/bin/python3
//   process (vs_tomllib; skipped without that program);
// - a definition whose check command is a 64 KB run of "{{fill:" (no
//   closing brace) or of "{{fill: a}" (a brace that closes nothing): the
//   placeholder count must stay linear in the text.
// Counters: median_ms of one parse, text_bytes, and vs_tomllib.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "process/output.hpp"
#include "support/timing.hpp"
#include "workflows/parse.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using namespace std::chrono_literals;

constexpr std::size_t kLimit = app::workflows::kMaxDefinitionBytes;

std::string thirty_steps() {
    std::string out = "# Release train\nname = \"Release train\"\ndescription = \"Build, test, ask, ship\"\n";
    out += "icon = \"rocket\"\n\n";
    for (int i = 0; i < 30; ++i) {
        const char* kind = i % 3 == 0 ? "agent" : i % 3 == 1 ? "check" : "approval";
        out +=
            fmt::format("# step {}\n[[step]]\nid = \"step-{}\"\nkind = \"{}\"\ntitle = \"Step number {}\"\n",
                        i, i, kind, i);
        out += "icon = \"wrench\"\non_fail = \"retry\"\nretries = 3\nloops = 1\n";
        if (i % 3 == 1)
            out += fmt::format("check = \"make test-{} && ./run --quiet\"\ntimeout = \"5m\"\n", i);
        if (i % 3 == 2) out += "approver = \"person\"\nmessage = \"Ship it? Say why if not.\"\n";
        out += "instructions = \"\"\"\n";
        std::string body;
        for (int line = 0; body.size() < 1900; ++line)
            body +=
                fmt::format("Line {} of the work: read the diff, fix what fails, keep notes short. ", line) +
                (line % 2 ? "\n" : "\\n");
        out += body + "\"\"\"\n\n";
    }
    return out;
}

// A check command that is one long run of `piece`, as big as the limit allows.
std::string placeholder_run(std::string_view piece) {
    std::string out = "name = \"W\"\n[[step]]\nid = \"a\"\nkind = \"check\"\ntitle = \"T\"\ncheck = '";
    while (out.size() + piece.size() + 2 <= kLimit) out += piece;
    return out + "'\n";
}

using trelvin::bench::median;

// Seconds of one tomllib.loads of `text`, the median of a second's worth;
// 0 when /usr/bin/python3 cannot do it.
double tomllib_seconds(const std::string& text) {
    const fs::path file = fs::temp_directory_path() / fmt::format("trelvin-workflow-bench-{}.toml", getpid());
    std::ofstream(file, std::ios::binary) << text;
    constexpr const char* kScript = R"(import sys, time, tomllib
text = open(sys.argv[1], encoding="utf-8").read()
tomllib.loads(text)
times = []
end = time.perf_counter() + 1.0
while (len(times) < 20 or time.perf_counter() < end) and len(times) < 5000:
    t = time.perf_counter()
    tomllib.loads(text)
    times.append(time.perf_counter() - t)
times.sort()
print(times[len(times) // 2])
)";
    auto ran = process::output(
        process::Command{.program = "/usr/bin/python3", .args = {"-c", kScript, file.string()}, .env = {}},
        {.timeout = 60s});
    fs::remove(file);
    if (!ran || !ran->status.success()) return 0;
    try {
        return std::stod(ran->out.text());
    } catch (...) {
        return 0;
    }
}

void parse_loop(benchmark::State& state, const std::string& text) {
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto parsed = app::workflows::parse_workflow("release", text);
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!parsed) state.SkipWithError(parsed.error().c_str());
        benchmark::DoNotOptimize(parsed);
    }
    state.counters["median_ms"] = median(times) * 1000;
    state.counters["text_bytes"] = static_cast<double>(text.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Parse64KDefinitionOf30Steps(benchmark::State& state) {
    const std::string text = thirty_steps();
    if (text.size() > kLimit || text.size() < kLimit - 4096)
        state.SkipWithError(fmt::format("the definition is {} bytes", text.size()).c_str());
    parse_loop(state, text);
    static const double python = tomllib_seconds(text);
    if (python > 0) state.counters["vs_tomllib"] = state.counters["median_ms"] / 1000 / python;
}
BENCHMARK(BM_Parse64KDefinitionOf30Steps)->Unit(benchmark::kMillisecond);

void BM_ParseRunOfOpenPlaceholders(benchmark::State& state) { parse_loop(state, placeholder_run("{{fill:")); }
BENCHMARK(BM_ParseRunOfOpenPlaceholders)->Unit(benchmark::kMillisecond);

void BM_ParseRunOfUnclosedPlaceholders(benchmark::State& state) {
    parse_loop(state, placeholder_run("{{fill: a}"));
}
BENCHMARK(BM_ParseRunOfUnclosedPlaceholders)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
