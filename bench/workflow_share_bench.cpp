// Sharing a workflow at the definition's size limit: 30 steps whose TOML
// comes to nearly 64 KB, scrubbed against ten local names and a home folder,
// rendered and read back. Goal: under 20 ms for one share. Two inputs: plain
// texts (nothing found) and texts where every step holds a home path, the
// user name, a database URL and a connection's host (59 KB given, so that
// the placeholders, longer than what they replace, stay within the limit).
// Counters: median_ms of one share, text_bytes (the shared text), changes.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/timing.hpp"
#include "workflows/files.hpp"
#include "workflows/host/share.hpp"

namespace {

using namespace trelvin;
namespace wf = app::workflows;

constexpr std::string_view kHome = "/home/zorblat";

const std::vector<app::sharing::LocalIdentifier> kNames = {
    {"db.corp.internal", "database host"},
    {"jump.corp.internal", "database host"},
    {"workstation7", "machine name"},
    {"zorblat", "user name"},
    {"analytics", "connection"},
    {"warehouse", "database"},
    {"appsvc", "database user"},
    {"orders", "connection"},
    {"ledger", "database"},
    {"ops", "database user"},
};

wf::Workflow thirty_steps(bool sensitive) {
    wf::Workflow w;
    w.id = "release-train";
    w.name = "Release train";
    w.description = "Build, test, ask, ship";
    w.icon = "rocket";
    for (int i = 0; i < 30; ++i) {
        wf::Step step;
        step.id = fmt::format("step-{}", i + 1);
        step.kind = i % 3 == 0   ? wf::StepKind::Agent
                    : i % 3 == 1 ? wf::StepKind::Check
                                 : wf::StepKind::Approval;
        step.title = fmt::format("Step number {}", i + 1);
        step.icon = "wrench";
        if (step.kind == wf::StepKind::Check)
            step.check = sensitive ? "psql postgres://appsvc:pw@db.corp.internal:5432/ledger -f check.sql"
                                   : "make test && ./run --quiet";
        if (step.kind == wf::StepKind::Approval) step.message = "Ship it? Say why if not.";
        for (int line = 0; step.instructions.size() < (sensitive ? 1800u : 1950u); ++line) {
            step.instructions +=
                fmt::format("Line {} of the work: read the diff, fix what fails, keep notes short. ", line);
            if (sensitive && line % 8 == 0)
                step.instructions += "See /home/zorblat/notes/plan.md, ask zorblat on db.corp.internal. ";
            step.instructions += '\n';
        }
        w.steps.push_back(std::move(step));
    }
    return w;
}

void share_loop(benchmark::State& state, bool sensitive) {
    const wf::Workflow workflow = thirty_steps(sensitive);
    const std::size_t input = wf::workflow_to_toml(workflow).size();
    std::vector<double> times;
    std::size_t text_bytes = 0;
    std::size_t changes = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto shared = wf::share_workflow(workflow, "1.0.0", kHome, kNames);
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!shared) {
            state.SkipWithError(shared.error().c_str());
            return;
        }
        text_bytes = shared->text.size();
        changes = shared->changes.size();
        benchmark::DoNotOptimize(shared);
    }
    state.counters["median_ms"] = trelvin::bench::median(times) * 1000;
    state.counters["input_bytes"] = static_cast<double>(input);
    state.counters["text_bytes"] = static_cast<double>(text_bytes);
    state.counters["changes"] = static_cast<double>(changes);
}

void BM_Share64KWorkflowNothingFound(benchmark::State& state) { share_loop(state, false); }
BENCHMARK(BM_Share64KWorkflowNothingFound)->Unit(benchmark::kMillisecond);

void BM_Share64KWorkflowFindingsInEveryStep(benchmark::State& state) { share_loop(state, true); }
BENCHMARK(BM_Share64KWorkflowFindingsInEveryStep)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
