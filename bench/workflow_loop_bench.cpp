// A four-step run (an agent step; an agent step with a check that loops
// twice; a check; the parent's approval) from its start to done through the
// run loop, with a host that answers every operation at once: what the
// engine itself costs end to end (goal: under 2 ms a run).
// Counter: us_per_run.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <string>

#include "workflows/engine.hpp"
#include "workflows/loop.hpp"
#include "workflows/transitions.hpp"

namespace {

using namespace trelvin::app::workflows;
namespace review = trelvin::app::review;
namespace asio = boost::asio;

// Drives one workflow from start_workflow_run to RunStatus::Done on a single thread, with a new
// engine for each iteration. whole_run plays the agent's part: it advances the run, reports the
// agent steps in order and hands the action from each report to run_after_report. InstantHost's
// coroutines return constants without waiting on anything, so the measured time goes to the
// engine, the loop and the coroutine machinery. BM_FourStepRun spawns whole_run, lets the
// io_context run dry and reads the outcome from a bool that the coroutine sets last.
class InstantHost final : public WorkflowHost {
public:
    asio::awaitable<review::CheckRun> run_step_check(Run, std::string, std::uint64_t) override {
        co_return review::CheckRun{.passed = true, .summary = "passed"};
    }
    asio::awaitable<std::optional<std::uint64_t>> changes_mark(Run) override { co_return 1; }
    asio::awaitable<std::optional<RunnerChange>> changed_runner_files(Run, std::string) override {
        co_return std::nullopt;
    }
    asio::awaitable<std::string> runner_files_fingerprint(Run, std::string) override { co_return "|"; }
    asio::awaitable<bool> tab_busy(Run) override { co_return false; }
    asio::awaitable<void> prompt_tab(Run, std::string text) override {
        benchmark::DoNotOptimize(text);
        co_return;
    }
    void save_run(const Run& run) override { benchmark::DoNotOptimize(run.id); }
    void record_run_event(const Run&, const trelvin::json::ordered_json& event) override {
        benchmark::DoNotOptimize(event);
    }
    void notify_person(const Run&, const std::string&) override {}
    void run_finished(const Run&) override {}
    asio::awaitable<void> stop_tab(Run, std::string) override { co_return; }
    void audit_workflow_decision(const Run&, const std::string&, const std::string&) override {}
    void message_parent(const Run&, const std::string&) override {}
    asio::awaitable<StepApproval> ask_step_approval(Run, std::size_t) override {
        co_return StepApproval::Approved;
    }
};

Step step(std::string id, StepKind kind) {
    Step s{};
    s.id = std::move(id);
    s.kind = kind;
    s.title = "Work " + s.id;
    s.icon = "box";
    s.instructions = "Do it.";
    return s;
}

Workflow four_steps() {
    Workflow wf{};
    wf.id = "flow";
    wf.name = "Flow";
    wf.icon = "flow";
    wf.trusted = true;
    wf.steps.push_back(step("write", StepKind::Agent));
    Step looped = step("polish", StepKind::Agent);
    // No command is started for this text: InstantHost::run_step_check answers passed whatever it
    // is given.
    looped.check = "make test";
    looped.loops = 2;
    wf.steps.push_back(looped);
    Step check = step("verify", StepKind::Check);
    check.check = "make test";
    wf.steps.push_back(check);
    Step gate = step("gate", StepKind::Approval);
    gate.approver = Approver::Parent;
    wf.steps.push_back(gate);
    return wf;
}

// Leaves *done untouched on each early return, so a refused start or report shows up in the caller
// as a run that did not finish. The pointers are kept in the coroutine frame, so what they point
// to must outlive the io.run() that drives it.
asio::awaitable<void> whole_run(WorkflowEngine* engine, WorkflowHost* host, const Workflow* wf, bool* done) {
    const std::string tab = "t1";
    auto started =
        engine->start_workflow_run(*host, tab, "Ada", "/space", "main", "go", *wf, std::nullopt, false);
    if (!started) co_return;
    engine->set_run_parent(tab, std::pair<std::string, std::string>{"t0", "Boss"});
    co_await advance_workflow_run(*engine, *host, tab);
    // polish appears twice because its loops is 2, one report for each pass. verify and gate get
    // no report here; the host's answers carry the run through them.
    for (const char* id : {"write", "polish", "polish"}) {
        auto changed = engine->apply_run_change(
            tab, *host, [&](Run& run) { return report_workflow_step(run, id, std::uint64_t{7}, "done"); });
        // Two failures are told apart by type but treated alike: the change was not applied, or it
        // was applied and the report itself was refused.
        if (!changed || !changed->result) co_return;
        NextAction action = std::move(*changed->result);
        co_await run_after_report(std::move(action), *engine, *host, tab, 0);
    }
    auto run = engine->active_run_of_tab(tab);
    *done = run && run->status == RunStatus::Done;
}

void BM_FourStepRun(benchmark::State& state) {
    const Workflow wf = four_steps();
    InstantHost host;
    asio::io_context io;
    std::int64_t runs = 0;
    for (auto _ : state) {
        WorkflowEngine engine;
        bool done = false;
        asio::co_spawn(io, whole_run(&engine, &host, &wf, &done), asio::detached);
        io.run();
        // run() leaves the context stopped once it is out of work; without restart() the next
        // iteration's run() would return at once and done would stay false.
        io.restart();
        if (!done) {
            state.SkipWithError("the run did not reach done");
            break;
        }
        ++runs;
    }
    // The rate is runs * 1e-6 / seconds, and kInvert turns it into microseconds per run: 1000 runs
    // in 0.5 s give 0.002, inverted 500.
    state.counters["us_per_run"] = benchmark::Counter(
        static_cast<double>(runs) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FourStepRun)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
