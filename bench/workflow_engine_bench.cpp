// The engine's one path of change on a 30-step run whose every step holds
// an 8000-byte check output and a finished pass with another: the change,
// the outbox taken and the copy handed out, with a host whose save does
// nothing (goal: under 50 us a change). And another tab's query while a
// thread changes its own run, with a save that copies it as the real host
// hands one to its writer (goal: under 1 ms at the 99th percentile).
// Counters: us_per_change, p50_us, p99_us, changes, changes_per_s.
//
// The outputs are copied twice a change (the caller's copy, and here also
// the save's), so the figures depend on the allocator more than on the
// engine: the process sets it up as the application does, and
// BM_ApplyRunChangeGlibcDefaults shows the same change without that.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "util/allocator.hpp"
#include "workflows/engine.hpp"
#include "workflows/transitions.hpp"

namespace {

using namespace trelvin::app::workflows;
namespace review = trelvin::app::review;
namespace asio = boost::asio;

// Answers nothing; `copy_on_save` keeps a copy of each saved run, as the
// real host does for its writer.
class QuietHost final : public WorkflowHost {
public:
    explicit QuietHost(bool copy_on_save) : copy_on_save_(copy_on_save) {}
    asio::awaitable<review::CheckRun> run_step_check(Run, std::string, std::uint64_t) override {
        co_return review::CheckRun{};
    }
    asio::awaitable<std::optional<std::uint64_t>> changes_mark(Run) override { co_return std::nullopt; }
    asio::awaitable<std::optional<RunnerChange>> changed_runner_files(Run, std::string) override {
        co_return std::nullopt;
    }
    asio::awaitable<std::string> runner_files_fingerprint(Run, std::string) override { co_return ""; }
    asio::awaitable<bool> tab_busy(Run) override { co_return false; }
    asio::awaitable<void> prompt_tab(Run, std::string) override { co_return; }
    void save_run(const Run& run) override {
        if (copy_on_save_) benchmark::DoNotOptimize(Run(run));
    }
    void record_run_event(const Run&, const trelvin::json::ordered_json& event) override {
        benchmark::DoNotOptimize(event);
    }
    void notify_person(const Run&, const std::string&) override {}
    void run_finished(const Run&) override {}
    asio::awaitable<void> stop_tab(Run, std::string) override { co_return; }
    void audit_workflow_decision(const Run&, const std::string&, const std::string&) override {}
    void message_parent(const Run&, const std::string&) override {}
    asio::awaitable<StepApproval> ask_step_approval(Run, std::size_t) override {
        co_return StepApproval::NobodyAsked;
    }

private:
    bool copy_on_save_;
};

Workflow thirty_steps() {
    Workflow wf{};
    wf.name = "Bench";
    wf.icon = "flow";
    wf.trusted = true;
    for (int i = 0; i < 30; ++i) {
        Step s{};
        s.id = fmt::format("step-{}", i);
        s.title = fmt::format("Step number {}", i);
        s.icon = "box";
        s.instructions = std::string(3000, 'i');
        s.check = "make test";
        s.loops = 2;
        wf.steps.push_back(std::move(s));
    }
    return wf;
}

// Every step with its check output and one finished pass with another.
void fill_outputs(Run& run) {
    const review::CheckRun check{.passed = true, .summary = "ok", .output = std::string(8000, 'o')};
    for (auto& step : run.steps) {
        step.check = check;
        step.passes.push_back(PassRun{.n = 1, .note = "first pass", .check = check});
    }
}

void start_full(WorkflowEngine& engine, WorkflowHost& host, const std::string& tab) {
    auto run =
        engine.start_workflow_run(host, tab, "Ada", "/x", "main", "go", thirty_steps(), std::nullopt, false);
    if (!run) throw std::runtime_error("the bench run did not start");
    engine.apply_run_change(tab, host, fill_outputs);
}

void BM_ApplyRunChange(benchmark::State& state) {
    QuietHost host(false);
    WorkflowEngine engine;
    start_full(engine, host, "t1");
    std::uint64_t n = 0;
    // The caller keeps its copy until the next change, as the run loop does.
    std::optional<RunChange<std::uint64_t>> kept;
    double secs = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        auto changed = engine.apply_run_change("t1", host, [&](Run& run) {
            run.steps[n % 30].note = "changed";
            run.outbox.emplace_back(RunNotice{"n"});
            return ++n;
        });
        secs += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        kept = std::move(changed);
        benchmark::DoNotOptimize(kept);
    }
    state.counters["us_per_change"] = secs * 1e6 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ApplyRunChange)->Unit(benchmark::kMicrosecond);

// The same with glibc's own thresholds: it hands the top of its heap back
// once more than 128 KiB is free there, and the next copy faults those
// pages in again. Run last, as the setting stays.
void BM_ApplyRunChangeGlibcDefaults(benchmark::State& state) {
    mallopt(M_TRIM_THRESHOLD, 128 << 10);
    mallopt(M_MMAP_THRESHOLD, 128 << 10);
    BM_ApplyRunChange(state);
}

void BM_QueryWhileOtherTabsChange(benchmark::State& state) {
    QuietHost host(true);
    WorkflowEngine engine;
    start_full(engine, host, "busy");
    if (!engine.start_workflow_run(host, "quiet", "Bo", "/x", "main", "", thirty_steps(), std::nullopt,
                                   false))
        throw std::runtime_error("the quiet run did not start");
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> changes{0};
    const auto pause = std::chrono::microseconds(state.range(1));
    std::vector<std::thread> changers;
    for (int t = 0; t < state.range(0); ++t)
        changers.emplace_back([&, tab = std::string("busy")] {
            std::uint64_t n = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                engine.apply_run_change(tab, host, [&](Run& run) { run.steps[++n % 30].note = "x"; });
                changes.fetch_add(1, std::memory_order_relaxed);
                if (pause.count() > 0) std::this_thread::sleep_for(pause);
            }
        });
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(state.max_iterations));
    const auto began = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        auto run = engine.active_run_of_tab("quiet");
        us.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        benchmark::DoNotOptimize(run);
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    stop = true;
    for (auto& t : changers) t.join();
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    // The count depends on how long the queries took: compare the rate.
    state.counters["changes"] = static_cast<double>(changes.load());
    state.counters["changes_per_s"] = static_cast<double>(changes.load()) / secs;
}
// Args: the changing threads and their pause between changes in us. The
// query alone; a run changed as a task does, with its waits in between;
// and changed flat out, where the two meet only on the map's lock. The
// changes are counted over the queries' own time, which is short now
// that they wait for no change: changes_per_s is the figure to compare.
BENCHMARK(BM_QueryWhileOtherTabsChange)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(20000)
    ->Args({0, 0})
    ->Args({1, 200})
    ->Args({1, 0});
BENCHMARK(BM_ApplyRunChangeGlibcDefaults)->Unit(benchmark::kMicrosecond);

}  // namespace

// As the application's own entry sets the allocator up.
int main(int argc, char** argv) {
    trelvin::util::set_up_allocator();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
