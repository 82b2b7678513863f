// Saving one job into a jobs.json of 200 jobs with 50 runs each: goal under
// 20 ms for the whole upsert_schedule (validate, lock, read, parse, replace,
// write, rename), and at most 1x the time of `jq . jobs.json > out` on the
// same file (vs_jq; skipped without /usr/bin/jq). HOME points at a
// temporary folder for the run.
// Counters: median_ms, file_bytes, vs_jq.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "paths/paths.hpp"
#include "process/output.hpp"
#include "schedules/store.hpp"
#include "support/timing.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using namespace std::chrono_literals;
using app::schedules::Job;
using app::schedules::JobRun;

Job sample_job(int n, const fs::path& folder) {
    Job job;
    job.id = fmt::format("j{}", 1'700'000'000'000 + n);
    job.name = fmt::format("Nightly checks {}", n);
    job.space = "app";
    job.folder = folder;
    job.agent = "claude";
    job.model = "sonnet";
    job.prompt = "Run the tests, fix what fails and keep the notes short; open a pull request when green.";
    job.schedule = {app::schedules::ScheduleKind::Daily, 0, "09:00"};
    job.on = true;
    job.allow = {"npm test", "cargo test", "make check"};
    job.last_slot = 1'700'000'000;
    job.last_head = "0123456789abcdef0123456789abcdef01234567";
    for (int r = 0; r < 50; ++r) {
        JobRun run;
        run.id = fmt::format("r{}", 1'700'000'000'000 + r);
        run.at = 1'700'000'000 + r * 86'400;
        run.status = app::schedules::JobRunStatus::Diff;
        run.detail = "3 files changed, 42 insertions(+), 7 deletions(-)";
        run.tab = fmt::format("agent-{}", r);
        run.archived = true;
        job.runs.push_back(std::move(run));
    }
    return job;
}

using trelvin::bench::median;

// Seconds of one `jq . file > out` through the shell, the median of 5.
double jq_seconds(const fs::path& file) {
    if (!fs::exists("/usr/bin/jq")) return 0;
    const fs::path out = file.string() + ".jq";
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto ran = process::output(process::Command{.program = "/bin/sh",
                                                    .args = {"-c", fmt::format("/usr/bin/jq . '{}' > '{}'",
                                                                               file.string(), out.string())},
                                                    .env = {}},
                                   {.timeout = 60s});
        if (!ran || !ran->status.success()) return 0;
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    fs::remove(out);
    return median(times);
}

void BM_UpsertInto200JobsOf50Runs(benchmark::State& state) {
    const fs::path home = fs::temp_directory_path() / fmt::format("trelvin-jobs-bench-{}", getpid());
    const fs::path folder = home / "app";
    fs::create_directories(folder);
    ::setenv("HOME", home.c_str(), 1);
    fs::create_directories(paths::config_dir());
    std::vector<Job> jobs;
    for (int n = 0; n < 200; ++n) jobs.push_back(sample_job(n, folder));
    if (auto written = app::schedules::write_jobs_file(app::schedules::jobs_file(), jobs); !written) {
        state.SkipWithError(written.error().c_str());
        return;
    }
    Job edit = jobs[jobs.size() / 2];
    std::vector<double> times;
    for (auto _ : state) {
        edit.prompt = fmt::format("Run the tests ({})", times.size());
        const auto start = std::chrono::steady_clock::now();
        auto saved = app::schedules::upsert_schedule(nullptr, edit, std::nullopt);
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!saved) {
            state.SkipWithError(saved.error().c_str());
            break;
        }
    }
    if (app::schedules::load_jobs().size() != jobs.size()) state.SkipWithError("the save lost jobs");
    state.counters["median_ms"] = median(times) * 1000;
    state.counters["file_bytes"] = static_cast<double>(fs::file_size(app::schedules::jobs_file()));
    static const double jq = jq_seconds(app::schedules::jobs_file());
    if (jq > 0) state.counters["vs_jq"] = median(times) / jq;
    fs::remove_all(home);
}
BENCHMARK(BM_UpsertInto200JobsOf50Runs)->Unit(benchmark::kMillisecond)->Iterations(30);

// The two halves of a save, in memory.
std::vector<Job> two_hundred_jobs() {
    std::vector<Job> jobs;
    for (int n = 0; n < 200; ++n) jobs.push_back(sample_job(n, "/home/ada/src/app"));
    return jobs;
}

void BM_Parse200JobsOf50Runs(benchmark::State& state) {
    const std::string text = app::schedules::write_jobs_json(two_hundred_jobs()).value();
    for (auto _ : state) benchmark::DoNotOptimize(app::schedules::read_jobs_json(text));
}
BENCHMARK(BM_Parse200JobsOf50Runs)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Write200JobsOf50Runs(benchmark::State& state) {
    const std::vector<Job> jobs = two_hundred_jobs();
    for (auto _ : state) benchmark::DoNotOptimize(app::schedules::write_jobs_json(jobs));
}
BENCHMARK(BM_Write200JobsOf50Runs)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
