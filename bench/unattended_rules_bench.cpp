// The rules for unattended runs on the largest texts they meet: a 1 MB
// command against a short allow list, and a short command against 10,000
// allow entries. Goal: linear in the text and the list, under 5 ms each.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "approvals/unattended_rules.hpp"

namespace {

using trelvin::app::approvals::command_allowed_unattended;

// "npm test" followed by harmless arguments up to `bytes`.
std::string long_command(std::size_t bytes) {
    std::string command = "npm test";
    while (command.size() < bytes) command += " --reporter dot-" + std::to_string(command.size() % 97);
    return command;
}

void BM_LongCommand(benchmark::State& state) {
    const std::string command = long_command(1 << 20);
    // Prefixes of the command, so every entry matches and its rest is judged.
    const std::vector<std::string> allow = {"npm test", "npm test --reporter", "cargo test", "make check"};
    for (auto _ : state) benchmark::DoNotOptimize(command_allowed_unattended(command, allow));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * command.size()));
}
BENCHMARK(BM_LongCommand)->Unit(benchmark::kMillisecond);

void BM_LongAllowList(benchmark::State& state) {
    std::vector<std::string> allow;
    for (int i = 0; i < 10000; ++i) allow.push_back("  npm run task-" + std::to_string(i) + "  ");
    // Matches none, so every entry is trimmed, judged and compared.
    const std::string command = "npm run build --watch";
    for (auto _ : state) benchmark::DoNotOptimize(command_allowed_unattended(command, allow));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * allow.size()));
}
BENCHMARK(BM_LongAllowList)->Unit(benchmark::kMillisecond);

// The worst list for a naive scan: every entry a longer prefix of a 1 MB
// command (some 4 MB of text in all), so each would judge nearly the whole
// rest again; here it costs one pass over the command and the entries.
void BM_NestedPrefixes(benchmark::State& state) {
    std::string command = "make";
    std::vector<std::string> allow;
    while (allow.size() < 1000) {
        allow.push_back(command);
        command += " t" + std::to_string(allow.size());
    }
    command += " x=1";  // a bad argument at the very end: no entry accepts
    while (command.size() < (1 << 20)) command += " --ok";
    for (auto _ : state) benchmark::DoNotOptimize(command_allowed_unattended(command, allow));
}
BENCHMARK(BM_NestedPrefixes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
