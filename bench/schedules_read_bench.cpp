// Reading a jobs.json of 1,000 jobs with 50 runs each, as the store reads it
// (the bounded file read, the parse and every record), beside `jq -c .` on
// the same file (vs_jq: our median over jq's, goal at most 1.0; skipped
// without /usr/bin/jq). jq's time is its whole process, ours the read alone.
// Counters: median_ms, file_bytes, vs_jq.
// And the `schedules` answer on that file: the read, the window form of
// every job and its text, as the window gets it (goal under 100 ms), beside
// `jq -c .` likewise. Counters: median_ms, vs_jq.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include "json/writer.hpp"
#include "json/written.hpp"
#include "paths/paths.hpp"
#include "process/output.hpp"
#include "schedules/commands.hpp"
#include "schedules/run_entries.hpp"
#include "schedules/store.hpp"
#include "support/timing.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using namespace std::chrono_literals;
using app::schedules::Job;
using app::schedules::JobRun;

Job sample_job(int n) {
    Job job;
    // list_answered builds these ids again from the same base number to address a job, so the two
    // formats must stay alike.
    job.id = fmt::format("j{}", 1'700'000'000'000 + n);
    job.name = fmt::format("Nightly checks {}", n);
    job.space = "app";
    job.folder = "/home/ada/src/app";
    job.agent = "claude";
    job.model = "sonnet";
    job.prompt = "Run the tests, fix what fails and keep the notes short; open a pull request when green.";
    // Odd jobs run daily at 09:00 and even ones use the Every kind with 3, so the file mixes
    // schedules with and without a time text.
    job.schedule = n % 2 ? app::schedules::Schedule{app::schedules::ScheduleKind::Daily, 0, "09:00"}
                         : app::schedules::Schedule{app::schedules::ScheduleKind::Every, 3, ""};
    job.on = true;
    job.allow = {"npm test", "cargo test", "make check"};
    job.created_by = "Agent 2";
    job.created_by_session = "t2@1700000000000";
    job.last_slot = 1'700'000'000;
    job.last_head = "0123456789abcdef0123456789abcdef01234567";
    for (int r = 0; r < 50; ++r) {
        JobRun run;
        // Run ids repeat from job to job: the first run of each is r1700000000000. A run is
        // therefore identified by its job id and run id together.
        run.id = fmt::format("r{}", 1'700'000'000'000 + r);
        run.at = 1'700'000'000 + r * 86'400;
        // Cycles through the status numbers 2 to 5: r = 0 gives 2, r = 3 gives 5 and r = 4 gives 2
        // again. Reordering the enum changes what the sample holds.
        run.status = static_cast<app::schedules::JobRunStatus>(2 + r % 4);
        run.detail = "3 files changed, 42 insertions(+), 7 deletions(-)";
        run.tab = fmt::format("agent-{}", r);
        run.archived = true;
        run.refused = static_cast<std::uint32_t>(r % 3);
        job.runs.push_back(std::move(run));
    }
    return job;
}

using trelvin::bench::median;

// Seconds of one `jq -c . file`, its output read and dropped; the median of 5.
double jq_seconds(const fs::path& file) {
    // 0 stands for no measurement, here and when a run fails below. Callers leave out vs_jq unless
    // the value is above 0, which also avoids a division by zero.
    if (!fs::exists("/usr/bin/jq")) return 0;
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto ran = process::output(
            process::Command{.program = "/usr/bin/jq", .args = {"-c", ".", file.string()}, .env = {}},
            {.timeout = 120s});
        if (!ran || !ran->status.success()) return 0;
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return median(times);
}

void BM_Read1000JobsOf50Runs(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / fmt::format("trelvin-jobs-read-bench-{}", getpid());
    fs::create_directories(dir);
    const fs::path file = dir / "jobs.json";
    std::vector<Job> jobs;
    for (int n = 0; n < 1000; ++n) jobs.push_back(sample_job(n));
    if (auto written = app::schedules::write_jobs_file(file, jobs); !written) {
        state.SkipWithError(written.error().c_str());
        return;
    }
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto read = app::schedules::read_jobs_file(file);
        // The clock stops before the check, so comparing the job count is not part of the measured
        // read.
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!read || read->size() != jobs.size()) {
            state.SkipWithError("the read lost jobs");
            break;
        }
        benchmark::DoNotOptimize(read);
    }
    state.counters["median_ms"] = median(times) * 1000;
    state.counters["file_bytes"] = static_cast<double>(fs::file_size(file));
    // jq reads the same file, so this has to come before the directory is removed.
    const double jq = jq_seconds(file);
    if (jq > 0) state.counters["vs_jq"] = median(times) / jq;
    fs::remove_all(dir);
}
BENCHMARK(BM_Read1000JobsOf50Runs)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ScheduleListOf1000Jobs(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / fmt::format("trelvin-jobs-list-bench-{}", getpid());
    fs::create_directories(dir);
    const fs::path file = dir / "jobs.json";
    std::vector<Job> jobs;
    for (int n = 0; n < 1000; ++n) jobs.push_back(sample_job(n));
    if (auto written = app::schedules::write_jobs_file(file, jobs); !written) {
        state.SkipWithError(written.error().c_str());
        return;
    }
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto read = app::schedules::read_jobs_file(file);
        // Checked inside the timed span because the next step dereferences the result.
        if (!read) {
            state.SkipWithError("the read failed");
            break;
        }
        // The temporary list is destroyed at the end of this statement, so building and freeing it
        // are both timed; the jobs in read are freed after the clock has stopped.
        const std::string text = app::schedules::window_list(*read).dump();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(text);
    }
    state.counters["median_ms"] = median(times) * 1000;
    const double jq = jq_seconds(file);
    if (jq > 0) state.counters["vs_jq"] = median(times) / jq;
    fs::remove_all(dir);
}
BENCHMARK(BM_ScheduleListOf1000Jobs)->Unit(benchmark::kMillisecond)->Iterations(10);

// The sink that stands for the window: takes every event, keeps none.
class Dropping final : public app::events::EventSink {
public:
    void emit(const std::string&, const json::ordered_json&) override { ++sent; }
    void emit_text(const std::string&, std::string) override { ++sent; }
    // Atomic because the updating threads share one sink.
    std::atomic<int> sent{0};
};

// Times the answer from load_jobs_text against reading the file and building the list anew
// (vs_tree). With with_runs set, four threads keep updating the running jobs meanwhile. The order
// matters: compare the answers, time the baseline, start the threads, time the answers, then stop
// and save before the home is removed.
void list_answered(benchmark::State& state, bool with_runs) {
    const fs::path home = fs::temp_directory_path() / fmt::format("trelvin-jobs-answer-bench-{}", getpid());
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    // Comes after HOME is set, so a path taken from HOME from here on lies in the scratch home.
    fs::create_directories(trelvin::paths::config_dir());
    std::vector<Job> jobs;
    for (int n = 0; n < 1000; ++n) jobs.push_back(sample_job(n));
    // The first 100 jobs each have a run going.
    for (int n = 0; n < 100; ++n) {
        // runs[0] has the id r1700000000000, the one the updating threads name, and their job
        // numbers stay below 100, so they address just these running entries.
        jobs[n].runs[0].status = app::schedules::JobRunStatus::Running;
        jobs[n].runs[0].archived = false;
    }
    if (auto written = app::schedules::write_jobs_file(app::schedules::jobs_file(), jobs); !written) {
        state.SkipWithError(written.error().c_str());
        return;
    }
    // A failed load or write gives an empty string, which cannot equal the expected list of 1,000
    // jobs, so the comparison below catches it.
    auto answer = [] {
        auto text = app::schedules::load_jobs_text();
        return text ? json::write_compact(json::written_json(*text)).value_or("") : std::string();
    };
    // Built from the jobs in memory, so the comparison covers the way through the file as well. It
    // has to run before the threads start, since their updates change the answer.
    const std::string before = *json::write_compact(app::schedules::window_list(jobs));
    if (answer() != before) {
        state.SkipWithError("the answers differ");
        return;
    }
    // The baseline is timed before the threads start, so their updates do not slow it.
    std::vector<double> tree_times;
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto read = app::schedules::read_jobs_file(app::schedules::jobs_file());
        benchmark::DoNotOptimize(json::write_compact(app::schedules::window_list(*read)));
        tree_times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    auto sink = std::make_shared<Dropping>();
    app::schedules::announce_saves_to(sink);
    std::atomic<bool> stop{false};
    std::atomic<long> updates{0};
    std::vector<std::thread> runs;
    // The threads capture locals by reference, which holds because they are joined before this
    // function returns; t is copied because the loop changes it.
    if (with_runs)
        for (int t = 0; t < 4; ++t)
            runs.emplace_back([&, t] {
                for (long k = 0; !stop; ++k) {
                    // Since 4 divides 100, thread t stays on jobs whose number leaves t when
                    // divided by 4, and no two threads update the same job. Thread 1 takes 1, 5,
                    // up to 97 at k = 24, then 1 again at k = 25.
                    const int n = static_cast<int>((k * 4 + t) % 100);
                    const std::string job_id = fmt::format("j{}", 1'700'000'000'000 + n);
                    app::schedules::record_tab_opened(sink.get(), job_id, "r1700000000000",
                                                      fmt::format("agent-{}", k));
                    if (k % 4 == 0)
                        (void)app::schedules::record_result(sink.get(), job_id, "r1700000000000",
                                                            app::schedules::JobRunStatus::Running, "x", {});
                    // Counts rounds, not calls: a round that also records a result still adds one.
                    ++updates;
                    // 200 updates a second in all, a quarter of them a run's end: a
                    // hundred runs each ending within a few seconds of the others.
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            });
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const std::string text = answer();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(text);
        // Outside the timed span. The pause leaves room for about ten updates between two answers
        // (four threads, one round per 20 ms each), so answers are measured after fresh changes.
        if (with_runs) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A sleeping thread sees the flag after at most its 20 ms pause. The joins are required, as
    // destroying a joinable std::thread ends the program.
    stop = true;
    for (std::thread& t : runs) t.join();
    // Runs once no thread can add updates, and while the home directory still exists to be written
    // to.
    app::schedules::save_unsaved_jobs();
    app::schedules::announce_saves_to(nullptr);
    state.counters["median_ms"] = median(times) * 1000;
    // The slowest answer shows a delay behind an update, which the median would hide.
    state.counters["max_ms"] = *std::max_element(times.begin(), times.end()) * 1000;
    state.counters["vs_tree"] = median(times) / median(tree_times);
    state.counters["updates"] = static_cast<double>(updates);
    fs::remove_all(home);
}

void BM_ScheduleListAnswered(benchmark::State& state) { list_answered(state, false); }
BENCHMARK(BM_ScheduleListAnswered)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ScheduleListAnsweredWhileRunsGo(benchmark::State& state) { list_answered(state, true); }
// Forty iterations with their 50 ms pauses last at least two seconds, long enough for each thread
// to pass over its 25 jobs about four times.
BENCHMARK(BM_ScheduleListAnsweredWhileRunsGo)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
