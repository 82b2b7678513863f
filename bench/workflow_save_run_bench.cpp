// A run's change saved through the engine while workflow-runs.json holds
// 10 MB (1050 stored runs): the change is back to the engine in under 50 µs
// (handed to the writer), on disk within 100 ms, and meanwhile another
// tab's active_run_of_tab answers within 1 ms at the 99th percentile.
// With the argument 1 the changing run is one late in its work: each step
// holds a check output at the stored cap and four finished passes with
// theirs.
// Counters: handover_us (median), on_disk_ms (median), other_tab_p99_us.
#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <unistd.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/timing.hpp"
#include "util/allocator.hpp"
#include "workflows/engine.hpp"
#include "workflows/host/saving.hpp"
#include "workflows/runs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using app::workflows::Run;
using Clock = std::chrono::steady_clock;

// Measures what saving a changed run costs the thread that changes it, how long the change takes
// to reach the disk, and how much it delays a reader of another tab. Four parties work at once:
// the main thread paces the iterations, an I/O thread applies the changes to tab-a, a two-thread
// pool serves RunSaves, and a reader thread keeps asking the engine about tab-b. A change goes
// from apply_run_change through SavingHost::save_run into RunSaves, and drain tells the main
// thread that it has been written. Threads must be joined before their samples are read and before
// the directory is removed.
std::string check_output(std::size_t bytes) {
    std::string output;
    while (output.size() < bytes) output += "test result: ok. 120 passed; 0 failed \"quoted\"\n";
    return output;
}

// The outputs account for most of the file's size: three per run, each 2021 bytes because
// check_output stops at the first whole line past 2000. The workflow part also serves as the
// definition for the two live runs.
Run stored_run(int workflow, int n) {
    Run run;
    run.id = fmt::format("wr_{}_{}", workflow, n);
    run.workflow.id = fmt::format("flow-{}", workflow);
    run.workflow.name = "Release train";
    run.tab = "agent-12";
    run.session = "s-1";
    run.status = app::workflows::RunStatus::Done;
    run.started = 1'700'000'000 + n;
    run.ended = run.started + 60;
    for (int i = 0; i < 3; ++i) {
        app::workflows::Step step;
        step.id = fmt::format("step-{}", i);
        step.title = "Run the tests";
        step.check = "make test";
        run.workflow.steps.push_back(step);
        app::workflows::StepRun step_run;
        step_run.status = app::workflows::StepStatus::Done;
        step_run.check = app::review::CheckRun{
            .passed = true, .summary = "make test passed", .output = check_output(2000)};
        run.steps.push_back(std::move(step_run));
    }
    return run;
}

// Only saving reaches the application; every other operation is inert.
class SavingHost final : public app::workflows::WorkflowHost {
public:
    explicit SavingHost(std::shared_ptr<app::workflows::RunSaves> saves) : saves_(std::move(saves)) {}
    boost::asio::awaitable<app::review::CheckRun> run_step_check(Run, std::string, std::uint64_t) override {
        co_return app::review::CheckRun{};
    }
    boost::asio::awaitable<std::optional<std::uint64_t>> changes_mark(Run) override {
        co_return std::nullopt;
    }
    boost::asio::awaitable<std::optional<app::workflows::RunnerChange>> changed_runner_files(
        Run, std::string) override {
        co_return std::nullopt;
    }
    boost::asio::awaitable<std::string> runner_files_fingerprint(Run, std::string) override { co_return ""; }
    boost::asio::awaitable<bool> tab_busy(Run) override { co_return false; }
    boost::asio::awaitable<void> prompt_tab(Run, std::string) override { co_return; }
    // The one operation with an effect: its cost on the calling thread is part of handover_us.
    void save_run(const Run& run) override { saves_->save(run); }
    void record_run_event(const Run&, const json::ordered_json&) override {}
    void notify_person(const Run&, const std::string&) override {}
    void run_finished(const Run&) override {}
    boost::asio::awaitable<void> stop_tab(Run, std::string) override { co_return; }
    void audit_workflow_decision(const Run&, const std::string&, const std::string&) override {}
    void message_parent(const Run&, const std::string&) override {}
    boost::asio::awaitable<app::workflows::StepApproval> ask_step_approval(Run, std::size_t) override {
        co_return app::workflows::StepApproval::NobodyAsked;
    }

private:
    std::shared_ptr<app::workflows::RunSaves> saves_;
};

using trelvin::bench::median;

void BM_SaveRunBesideALiveTab(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / fmt::format("trelvin-save-bench-{}", ::getpid());
    fs::create_directories(dir);
    const fs::path file = dir / "workflow-runs.json";
    std::vector<Run> list;
    // 35 workflows with 30 runs each give the 1050 stored runs.
    for (int w = 0; w < 35; ++w)
        for (int n = 0; n < 30; ++n) list.push_back(stored_run(w, n));
    app::workflows::write_private_file_quietly(file, *app::workflows::write_workflow_runs_json(list));
    // Taken before the live runs are saved, so the counter describes the starting file.
    const auto file_bytes = static_cast<double>(fs::file_size(file));

    boost::asio::thread_pool pool(2);
    // Runs change on an I/O thread in the application, as here.
    boost::asio::io_context io;
    // Without this guard io.run() would return as soon as the queue was empty, and a change posted
    // after that would never run, leaving the main thread blocked on its future.
    auto work = boost::asio::make_work_guard(io);
    std::thread io_thread([&io] { io.run(); });
    auto saves = std::make_shared<app::workflows::RunSaves>(
        pool.get_executor(), nullptr, [file] { return file; }, io.get_executor());
    SavingHost host(saves);
    app::workflows::WorkflowEngine engine;
    app::workflows::Workflow workflow = stored_run(0, 0).workflow;
    workflow.trusted = true;
    // tab-a is the run that changes; tab-b is only read, so its latency shows how far work on one
    // tab holds up another.
    for (const char* tab : {"tab-a", "tab-b"})
        (void)engine.start_workflow_run(host, tab, tab, "/tmp", "main", "", workflow, std::nullopt, false);
    // Each step ends up with five outputs of the cap's size: its own check and a copy in each of
    // passes 1 to 4. The check is set first because the passes copy it.
    if (state.range(0) == 1) {
        engine.apply_run_change("tab-a", host, [](Run& run) {
            for (auto& step_run : run.steps) {
                step_run.check =
                    app::review::CheckRun{.passed = true,
                                          .summary = "make test passed",
                                          .output = check_output(app::workflows::kStoredOutputBytes)};
                for (std::uint8_t n = 1; n <= 4; ++n)
                    step_run.passes.push_back(app::workflows::PassRun{.n = n, .check = step_run.check});
            }
        });
    }
    // Saves caused by the setup must be finished here, or the first iteration would be charged for
    // them.
    saves->drain(std::chrono::seconds(30));

    std::atomic<bool> stop{false};
    std::vector<double> other_us;
    // Only this thread appends to other_us until it is joined, so the vector needs no lock. The
    // 200 µs sleep lies outside the timed span and spaces the samples over the whole measurement.
    std::thread reader([&] {
        while (!stop.load()) {
            const auto t0 = Clock::now();
            benchmark::DoNotOptimize(engine.active_run_of_tab("tab-b"));
            other_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::vector<double> handover_us;
    std::vector<double> disk_ms;
    std::uint64_t step = 0;
    for (auto _ : state) {
        // Carries both time points back from the I/O thread. Waiting on the future also keeps the
        // captured locals alive until the change has been made, and keeps changes from
        // overlapping.
        std::promise<std::pair<Clock::time_point, Clock::time_point>> changed;
        boost::asio::post(io, [&] {
            // Taken inside the posted handler, so time spent waiting in the I/O queue is not
            // counted.
            const auto t0 = Clock::now();
            engine.apply_run_change("tab-a", host, [&](Run& run) { run.note = std::to_string(++step); });
            changed.set_value({t0, Clock::now()});
        });
        const auto [t0, t1] = changed.get_future().get();
        saves->drain(std::chrono::seconds(30));
        // Both spans start at t0: if apply_run_change returns after 30 µs and drain after 40 ms,
        // the samples are 30 for handover_us and 40 for disk_ms.
        const auto t2 = Clock::now();
        handover_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        disk_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t0).count());
    }
    stop = true;
    reader.join();
    // The guard has to go before the join, since io.run() does not return while it is held. The
    // pool is joined last, so no save is still running on it when the directory is deleted.
    work.reset();
    io_thread.join();
    pool.join();
    std::sort(other_us.begin(), other_us.end());
    state.counters["handover_us"] = median(handover_us);
    state.counters["on_disk_ms"] = median(disk_ms);
    // Works on the sorted samples: with 1000 of them the index is 990. Integer division keeps the
    // index below the size for any non-empty list.
    state.counters["other_tab_p99_us"] = other_us.empty() ? 0 : other_us[other_us.size() * 99 / 100];
    state.counters["file_bytes"] = file_bytes;
    fs::remove_all(dir);
}
// UseRealTime is needed because the main thread mostly waits while other threads work, so its CPU
// time would say little.
BENCHMARK(BM_SaveRunBesideALiveTab)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30)
    ->UseRealTime();

}  // namespace

// As the application's own entry sets the allocator up.
int main(int argc, char** argv) {
    // Runs before the library allocates or starts anything, which is why main is written out here
    // instead of using BENCHMARK_MAIN.
    trelvin::util::set_up_allocator();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
