// The shell policy's judgement of the command lines agents send most: a
// mix of reading, building, git and npm lines under deny and broad allow
// rules, as run_command judges them and as a terminal's program and
// arguments are judged, in lines per second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "config/sections.hpp"
#include "tools/shell/policy.hpp"

namespace {

namespace tools = trelvin::tools;

const std::vector<std::string>& lines() {
    static const std::vector<std::string> all = {
        "ls -la | grep foo && wc -l x",
        "git status",
        "git --no-pager log --oneline -20",
        "git diff HEAD~1 -- src/main.cpp",
        "npm run build",
        "npm install left-pad",
        "cargo test --workspace",
        "rg -n 'TODO' src | head -50",
        "cd build && cmake --build . -j4",
        "git commit -m 'fix the parser' && git push origin main",
        "sed -n '1,40p' src/policy.cpp",
        "find . -name '*.rs' -not -path './target/*'",
        "python3 -m pytest -x tests/",
        "bash -c 'make && make install'",
    };
    return all;
}

trelvin::config::ShellConfig settings() {
    trelvin::config::ShellConfig s;
    s.deny = {"rm *", "git push*", "npm publish*"};
    s.allow = {"git *", "npm *"};
    return s;
}

void BM_JudgeCommand(benchmark::State& state) {
    const auto s = settings();
    for (auto _ : state)
        for (const std::string& line : lines()) benchmark::DoNotOptimize(tools::judge_command(line, s));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines().size()));
}
BENCHMARK(BM_JudgeCommand);

void BM_TerminalRefusal(benchmark::State& state) {
    const auto s = settings();
    const std::vector<std::pair<std::string, std::vector<std::string>>> terminals = {
        {"git", {"status"}},
        {"npm", {"run", "build"}},
        {"bash", {"-c", "cd x && make -j4"}},
        {"git", {"log", "--oneline", "-n", "20"}},
        {"cargo", {"build", "--release"}},
        {"node", {"scripts/dev server.js", "--port", "3000"}},
    };
    for (auto _ : state)
        for (const auto& [program, args] : terminals)
            benchmark::DoNotOptimize(tools::terminal_refusal(s, program, args));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * terminals.size()));
}
BENCHMARK(BM_TerminalRefusal);

}  // namespace

BENCHMARK_MAIN();
