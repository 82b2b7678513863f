// A morning after the lid stayed closed all night: jobs.json holds 1,000
// jobs of 50 runs each, 100 of them with a catch-up slot a few hours old.
// The state the running application assembles starts its scheduler as the
// app does (the leftover runs repaired, then the loop on the real clock);
// each run opens its own tab in one of ten repositories, its fake agent
// streams a turn's worth of text and ends quiet, and the app closes the
// tab. Every 100 ms throughout, the process's resident and private memory
// are read and `schedules` is answered as the window gets it.
// Goals: peak resident under 600 MB, private under 150 MB once every tab
// is closed, every `schedules` answer under 100 ms.
// Counters: peak_rss_mb, private_end_mb, private_start_mb, worst_list_ms,
// median_list_ms, runs_ended, closed_by_bench, seconds.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "async/runtime.hpp"
#include "json/written.hpp"
#include "paths/paths.hpp"
#include "schedules/commands.hpp"
#include "schedules/due_slot.hpp"
#include "schedules/loop.hpp"
#include "schedules/run_tabs_closing.hpp"
#include "schedules/store.hpp"
#include "sessions/manager.hpp"
#include "state/app_end.hpp"
#include "state/app_state.hpp"
#include "state/schedule_services.hpp"
#include "support/app_main.hpp"
#include "support/app_state.hpp"
#include "support/git_scratch.hpp"
#include "support/timing.hpp"
#include "util/clock.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using namespace std::chrono_literals;
using app::schedules::Job;
using app::schedules::JobRun;
using app::schedules::JobRunStatus;

constexpr int kJobs = 1000;
constexpr int kDue = 100;
constexpr int kRepos = 10;
constexpr int kRepoFiles = 2000;
constexpr auto kBound = 15min;

// A turn's worth of streamed text, then a quiet end.
constexpr const char* kScenario =
    "on session/prompt\n  flood 300\n  sleep 1500\n  reply {\"stopReason\":\"end_turn\"}\n";

double mb(double bytes) { return bytes / (1024.0 * 1024.0); }

// A "Key:   N kB" line of a /proc file, in bytes.
double kb_field(const std::string& text, std::string_view key) {
    std::istringstream in(text);
    std::string line;
    double sum = 0;
    while (std::getline(in, line))
        if (line.starts_with(key)) sum += std::atof(line.c_str() + key.size()) * 1024.0;
    return sum;
}

std::string slurp(const char* path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct Memory {
    double hwm = 0, rss = 0, priv = 0;
};

Memory memory_now() {
    const std::string status = slurp("/proc/self/status");
    const std::string rollup = slurp("/proc/self/smaps_rollup");
    return {kb_field(status, "VmHWM:"), kb_field(status, "VmRSS:"),
            kb_field(rollup, "Private_Clean:") + kb_field(rollup, "Private_Dirty:")};
}

// The peak so far starts again from what is resident now.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Scratch {
    Scratch() {
        const char* tmp = std::getenv("TMPDIR");
        root = fs::path(tmp && *tmp ? tmp : "/tmp") / ("trelvin-catchup-bench-" + std::to_string(::getpid()));
        fs::create_directories(root);
        bench::scratch_git_env(root);
        for (int r = 0; r < kRepos; ++r) {
            repos.push_back(root / "repos" / fmt::format("proj{}", r));
            bench::big_repo_with_origin(repos.back(), root / fmt::format("origin{}.git", r), kRepoFiles);
        }
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
    std::vector<fs::path> repos;
};

// Daily at a time three hours ago; the first kDue jobs missed today's slot,
// the others ran it. The old runs are finished, their tabs long closed.
std::vector<Job> night_jobs(const std::vector<fs::path>& repos, std::int64_t now_s) {
    const auto now = app::schedules::local_now(now_s);
    const auto earlier = app::schedules::local_now(now_s - 3 * 3600);
    const std::string at = fmt::format("{:02}:{:02}", earlier.local.time.hour, earlier.local.time.minute);
    std::vector<Job> jobs;
    for (int n = 0; n < kJobs; ++n) {
        Job job;
        job.id = fmt::format("j{}", 1'700'000'000'000 + n);
        job.name = fmt::format("nightly-{}", n);
        job.space = fmt::format("proj{}", n % kRepos);
        job.folder = repos[n % kRepos];
        job.agent = "fake";
        job.prompt = "Run the tests, fix what fails and keep the notes short.";
        job.schedule = {app::schedules::ScheduleKind::Daily, 0, at};
        job.on = true;
        job.allow = {"make test"};
        for (int r = 0; r < 50; ++r) {
            JobRun run;
            run.id = fmt::format("r{}", 1'600'000'000'000 + r);
            run.at = now_s - (r + 1) * 86'400;
            run.status = static_cast<JobRunStatus>(2 + r % 4);
            run.detail = "3 files changed, 42 insertions(+), 7 deletions(-)";
            run.tab = fmt::format("agent-{}", r);
            run.archived = true;
            job.runs.push_back(std::move(run));
        }
        const auto slot = app::schedules::job_due_slot(job, now);
        if (!slot) return {};
        job.last_slot = n < kDue ? slot->slot - 86'400 : slot->slot;
        jobs.push_back(std::move(job));
    }
    return jobs;
}

bool active(JobRunStatus s) { return s == JobRunStatus::Running || s == JobRunStatus::Waiting; }

void BM_HundredCatchUpRuns(benchmark::State& state) {
    Scratch scratch;
    const fs::path agent = fs::read_symlink("/proc/self/exe").parent_path() / "fake_agent";
    fs::create_directories(paths::config_dir());
    const fs::path scenario = scratch.root / "scenario.txt";
    std::ofstream(scenario) << kScenario;
    std::ofstream(paths::config_dir() / "config.toml")
        << "[acp.fake]\ncommand = \"" << agent.string() << "\"\nargs = [\"--scenario\", \""
        << scenario.string() << "\"]\n";
    const std::int64_t now_s = util::now_ms() / 1000;
    {
        std::vector<Job> jobs = night_jobs(scratch.repos, now_s);
        const auto now = app::schedules::local_now(now_s);
        int due = 0;
        for (const Job& job : jobs) {
            const auto slot = app::schedules::job_due_slot(job, now);
            if (slot && slot->verdict == app::schedules::SlotVerdict::CatchUp)
                ++due;
            else if (slot)
                due = -kJobs;
        }
        if (due != kDue) {
            state.SkipWithError("the jobs written are not 100 catch-up runs due");
            return;
        }
        if (auto written = app::schedules::write_jobs_file(app::schedules::jobs_file(), jobs); !written) {
            state.SkipWithError(written.error().c_str());
            return;
        }
    }
    ::malloc_trim(0);

    async::Runtime rt;
    auto app_state = bench::start_bench_state(rt, state);
    if (!app_state) return;
    app_state->tabs->spawn_options.echo_stderr = false;
    // The tab the state opens at start stays; the runs' tabs come and go.
    const std::size_t tabs_at_start = rt.block_on(app::sessions::list_sessions(*app_state->sessions)).size();
    const Memory at_start = memory_now();
    reset_peak();

    std::mutex mutex;
    std::vector<double> list_ms;
    double peak_rss = 0, last_private = 0;
    std::atomic<bool> stop{false};
    std::atomic<bool> wrong_answer{false};
    std::jthread sampler([&] {
        while (!stop) {
            const auto start = std::chrono::steady_clock::now();
            auto listed = rt.block_on(app::schedules::list_schedules(*app_state->schedules));
            const std::string text = json::write_compact(listed).value_or("");
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (text.size() < 2 || text.front() != '[') wrong_answer = true;
            const Memory m = memory_now();
            {
                std::lock_guard lock(mutex);
                list_ms.push_back(ms);
                peak_rss = std::max({peak_rss, m.hwm, m.rss});
                last_private = m.priv;
            }
            std::this_thread::sleep_until(start + 100ms);
        }
    });

    const auto began = std::chrono::steady_clock::now();
    // As the app starts it: the repair on the blocking pool, then the loop.
    auto schedules = std::make_shared<app::state::SchedulesService>([app_state] { return app_state; });
    rt.block_on(rt.run_blocking([schedules] { schedules->repair_leftover_runs(); }));
    rt.spawn(schedules->scheduler_loop());

    // Over when every due job's newest run has ended and its tab is closed
    // (a run that kept its tab has it closed here, as the app closes one).
    int ended = 0, closed_by_bench = 0;
    bool stuck = false;
    for (;;) {
        std::this_thread::sleep_for(250ms);
        const std::vector<Job> jobs = app::schedules::load_jobs();
        ended = 0;
        int open = 0;
        for (int n = 0; n < kDue && n < static_cast<int>(jobs.size()); ++n) {
            // The tick put the catch-up run in front of the old ones.
            const JobRun& run = jobs[n].runs.front();
            if (!run.catchup || active(run.status)) continue;
            ++ended;
            if (run.tab && !run.archived) {
                ++open;
                rt.block_on(
                    app::schedules::archive_run_tab(*app_state->schedules, jobs[n].id, run.id, *run.tab));
                ++closed_by_bench;
            }
        }
        const std::size_t tabs = rt.block_on(app::sessions::list_sessions(*app_state->sessions)).size();
        if (ended == kDue && open == 0 && tabs == tabs_at_start) break;
        if (std::chrono::steady_clock::now() - began > kBound) {
            stuck = true;
            break;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // A few more samples with nothing going.
    std::this_thread::sleep_for(3s);
    stop = true;
    sampler.join();

    for (auto _ : state) {
    }
    const Memory at_end = memory_now();
    state.counters["peak_rss_mb"] = mb(std::max(peak_rss, at_end.hwm));
    state.counters["private_start_mb"] = mb(at_start.priv);
    state.counters["private_end_mb"] = mb(std::max(last_private, at_end.priv));
    state.counters["rss_end_mb"] = mb(at_end.rss);
    state.counters["worst_list_ms"] = *std::max_element(list_ms.begin(), list_ms.end());
    state.counters["median_list_ms"] = bench::median(list_ms);
    state.counters["list_calls"] = static_cast<double>(list_ms.size());
    state.counters["runs_ended"] = ended;
    state.counters["closed_by_bench"] = closed_by_bench;
    state.counters["seconds"] = seconds;
    fmt::print(stderr,
               "peak resident {:.0f} MB (goal < 600), private after the tabs closed {:.0f} MB (goal < 150, "
               "{:.0f} MB before the tick), worst schedules {:.1f} ms (goal < 100, median {:.1f} of {})\n",
               mb(std::max(peak_rss, at_end.hwm)), mb(std::max(last_private, at_end.priv)), mb(at_start.priv),
               *std::max_element(list_ms.begin(), list_ms.end()), bench::median(list_ms), list_ms.size());
    if (stuck) state.SkipWithError("the runs did not all end within the bound");
    if (wrong_answer) state.SkipWithError("a schedules answer was not the list");

    app_state->shutdown->cancel();
    rt.block_on(app::state::end_app(*app_state));
}

BENCHMARK(BM_HundredCatchUpRuns)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

TRELVIN_BENCHMARK_MAIN_AS_APP()
