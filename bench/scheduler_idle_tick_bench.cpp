// An idle scheduler tick over a jobs.json of 200 jobs with 50 runs each: the
// quick pass the loop makes every 30 seconds (the bounded read and parse of
// the file, then every job's due slot in local time) when no job is due.
// Goal: under 20 ms of CPU and no write. Beside it `jq length` on the same
// file (vs_jq: our median CPU time over jq's whole process, goal at most
// 1.0; skipped without /usr/bin/jq).
// Counters: median_cpu_ms, file_bytes, written (1 when the file changed),
// vs_jq.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "process/output.hpp"
#include "schedules/loop.hpp"
#include "schedules/store.hpp"
#include "support/timing.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using namespace std::chrono_literals;
using app::schedules::Job;
using app::schedules::JobRun;
using app::schedules::Schedule;
using app::schedules::ScheduleKind;

constexpr std::int64_t kNow = 1'770'109'500;

// Every kind of schedule, each with its latest slot already dealt with.
Job sample_job(int n) {
    Job job;
    job.id = fmt::format("j{}", 1'700'000'000'000 + n);
    job.name = fmt::format("Nightly checks {}", n);
    job.space = "app";
    job.folder = "/home/ada/src/app";
    job.agent = "claude";
    job.model = "sonnet";
    job.prompt = "Run the tests, fix what fails and keep the notes short; open a pull request when green.";
    static const Schedule kinds[] = {{ScheduleKind::Hourly, 0, ""},
                                     {ScheduleKind::Every, 3, ""},
                                     {ScheduleKind::Daily, 0, "09:00"},
                                     {ScheduleKind::Weekdays, 0, "07:30"},
                                     {ScheduleKind::Once, 0, "2025-06-01T08:00"}};
    job.schedule = kinds[n % 5];
    job.on = true;
    job.allow = {"npm test", "cargo test", "make check"};
    job.last_slot = kNow;
    job.last_head = "0123456789abcdef0123456789abcdef01234567";
    for (int r = 0; r < 50; ++r) {
        JobRun run;
        run.id = fmt::format("r{}", 1'700'000'000'000 + r);
        run.at = 1'700'000'000 + r * 86'400;
        run.status = static_cast<app::schedules::JobRunStatus>(2 + r % 4);
        run.detail = "3 files changed, 42 insertions(+), 7 deletions(-)";
        run.tab = fmt::format("agent-{}", r);
        run.archived = true;
        job.runs.push_back(std::move(run));
    }
    return job;
}

using trelvin::bench::median;

double thread_cpu_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Seconds of one `jq length file`, wall time of its whole process; the
// median of 5.
double jq_seconds(const fs::path& file) {
    if (!fs::exists("/usr/bin/jq")) return 0;
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto ran = process::output(
            process::Command{.program = "/usr/bin/jq", .args = {"length", file.string()}, .env = {}},
            {.timeout = 120s});
        if (!ran || !ran->status.success()) return 0;
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return median(times);
}

void BM_IdleTickOver200JobsOf50Runs(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / fmt::format("trelvin-idle-tick-bench-{}", getpid());
    fs::create_directories(dir);
    const fs::path file = dir / "jobs.json";
    std::vector<Job> jobs;
    for (int n = 0; n < 200; ++n) jobs.push_back(sample_job(n));
    if (auto written = app::schedules::write_jobs_file(file, jobs); !written) {
        state.SkipWithError(written.error().c_str());
        return;
    }
    const auto before = fs::last_write_time(file);
    std::vector<double> times;
    for (auto _ : state) {
        const double start = thread_cpu_seconds();
        auto read = app::schedules::read_jobs_file(file);
        const bool due = read && app::schedules::any_slot(*read, app::schedules::local_now(kNow + 60));
        times.push_back(thread_cpu_seconds() - start);
        if (!read || read->size() != jobs.size() || due) {
            state.SkipWithError("the tick was not idle");
            break;
        }
    }
    state.counters["median_cpu_ms"] = median(times) * 1000;
    state.counters["file_bytes"] = static_cast<double>(fs::file_size(file));
    state.counters["written"] = fs::last_write_time(file) == before ? 0 : 1;
    const double jq = jq_seconds(file);
    if (jq > 0) state.counters["vs_jq"] = median(times) / jq;
    fs::remove_all(dir);
}
BENCHMARK(BM_IdleTickOver200JobsOf50Runs)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
