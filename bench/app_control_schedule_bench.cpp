// create_schedule through the app_control tool on the state the running
// application assembles, into a jobs.json of 1,000 jobs (5 runs each), from
// a tab at level edits. Goals (no program a person would use does this, so
// they are absolute): one save under 20 ms (median_ms), and 16 tabs saving
// at once lose no job (lost, always 0). HOME points at a temporary folder.
// Counters: median_ms, burst_ms, lost; store_ms, the store's upsert_schedule
// alone on the same file, and file_bytes.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "app_control/tool.hpp"
#include "paths/paths.hpp"
#include "schedules/store.hpp"
#include "sessions/manager.hpp"
#include "state/app_end.hpp"
#include "state/app_state.hpp"
#include "support/app_state.hpp"
#include "tabs/tab_settings.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using json::ordered_json;

constexpr int kJobs = 1000;
constexpr int kTabs = 16;

// Only the id and the name depend on n: job 7 is j1700000000007, "Nightly checks 7". The run ids
// are the same in every job, so they are unique only within one job.
app::schedules::Job sample_job(int n, const fs::path& folder) {
    app::schedules::Job job;
    job.id = fmt::format("j{}", 1'700'000'000'000 + n);
    job.name = fmt::format("Nightly checks {}", n);
    job.space = "app";
    job.folder = folder;
    job.agent = "claude";
    job.prompt = "Run the tests, fix what fails and keep the notes short.";
    job.schedule = {app::schedules::ScheduleKind::Daily, 0, "09:00"};
    job.on = true;
    job.allow = {"npm test"};
    for (int r = 0; r < 5; ++r) {
        app::schedules::JobRun run;
        run.id = fmt::format("r{}", 1'700'000'000'000 + r);
        // Runs lie one day of 86,400 seconds apart, the last at 1,700,345,600.
        run.at = 1'700'000'000 + r * 86'400;
        run.status = app::schedules::JobRunStatus::Diff;
        run.detail = "3 files changed";
        job.runs.push_back(std::move(run));
    }
    return job;
}

// The JSON library turns a braced list into an object when every item is a pair that starts with a
// string, so each level here becomes an object. Only the name varies with n.
ordered_json create(int n) {
    return {{"action", "create_schedule"},
            {"args",
             {{"name", fmt::format("Bench {}", n)},
              {"prompt", "Check the build"},
              {"schedule", {{"kind", "hourly"}}}}}};
}

void BM_CreateScheduleInto1000Jobs(benchmark::State& state) {
    const fs::path home = fs::temp_directory_path() / fmt::format("trelvin-schedule-bench-{}", getpid());
    const fs::path folder = home / "app";
    fs::create_directories(folder);
    ::setenv("HOME", home.c_str(), 1);
    // The path helpers are called only after HOME has been replaced, so the folders are made under
    // the temporary home and not the user's own.
    fs::create_directories(paths::config_dir());
    fs::create_directories(paths::data_dir());
    std::vector<app::schedules::Job> jobs;
    for (int n = 0; n < kJobs; ++n) jobs.push_back(sample_job(n, folder));
    // Written before the application state is started, so the state comes up with the 1,000 jobs
    // already on disk.
    if (auto written = app::schedules::write_jobs_file(app::schedules::jobs_file(), jobs); !written) {
        state.SkipWithError(written.error().c_str());
        return;
    }

    async::Runtime rt;
    auto app_state = bench::start_bench_state(rt, state);
    if (!app_state) return;
    auto tool = app::app_control::make_app_control_tool(app_state->app_control);
    std::vector<calls::CallContext> tabs;
    for (int t = 0; t < kTabs; ++t) {
        auto tab = rt.block_on(app::sessions::add_tab(*app_state->sessions, "app", folder, std::nullopt,
                                                      fmt::format("tab {}", t)));
        (void)rt.block_on(app::tabs::set_tab_level(*app_state->tabs, tab->id, "edits"));
        // The context carries just the tab's id, which is what ties a call to the tab whose level
        // was set above.
        calls::CallContext context;
        context.tab_id = tab->id;
        tabs.push_back(context);
    }

    int n = 0;
    std::vector<double> times;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        // The increment gives each save a new name and leaves n at the number of calls made. The
        // burst's names and the expected count both build on it.
        auto out = rt.block_on(tool->call(create(n++), tabs.front()));
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
        if (out.is_error) {
            state.SkipWithError(out.text.c_str());
            break;
        }
    }

    // Every tab at once, each from a thread of its own.
    const auto burst_began = std::chrono::steady_clock::now();
    // std::launch::async forces a real thread per save; the default policy could put a call off
    // until get() and run them one by one. t and k are captured by value because the loop changes
    // t while earlier threads may still be starting.
    std::vector<std::future<bool>> saves;
    for (int t = 0; t < kTabs; ++t)
        saves.push_back(std::async(std::launch::async, [&, t, k = n + t] {
            return !rt.block_on(tool->call(create(k), tabs[t])).is_error;
        }));
    int saved = 0;
    // get() waits for its thread, so every save has returned before the stored jobs are counted.
    for (auto& s : saves) saved += s.get() ? 1 : 0;
    const double burst =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - burst_began).count();
    // After the full 30 iterations this is 1,000 + 30 + 16 = 1,046.
    const auto expected = static_cast<std::size_t>(kJobs + n + kTabs);
    const auto now_stored = app::schedules::load_jobs().size();

    // The store's own share: the person's save of one job into the same file.
    std::vector<double> store;
    // Taken from the middle of the list, and edited only after the jobs were counted, so these
    // saves can't affect the lost counter.
    auto edit = app::schedules::load_jobs().at(kJobs / 2);
    for (int i = 0; i < 10; ++i) {
        // A different prompt each round means that every save has a real change to write.
        edit.prompt = fmt::format("Check the build ({})", i);
        const auto began = std::chrono::steady_clock::now();
        (void)app::schedules::upsert_schedule(nullptr, edit, std::nullopt);
        store.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    }
    std::sort(store.begin(), store.end());
    // With 10 samples this is index 5 of the sorted times, the upper of the two middle ones.
    state.counters["store_ms"] = store[store.size() / 2] * 1000;
    state.counters["file_bytes"] = static_cast<double>(fs::file_size(app::schedules::jobs_file()));
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times.empty() ? 0 : times[times.size() / 2] * 1000;
    state.counters["burst_ms"] = burst * 1000;
    // The sizes are unsigned, so the comparison keeps a surplus from wrapping round to a huge
    // number. Burst saves that returned an error are added, so zero needs both a full file and 16
    // successful answers.
    state.counters["lost"] = static_cast<double>(expected > now_stored ? expected - now_stored : 0) +
                             static_cast<double>(kTabs - saved);
    // The application is ended before its home is deleted, so the folder is still there for
    // anything it does while closing.
    rt.block_on(app::state::end_app(*app_state));
    fs::remove_all(home);
}
// A fixed count keeps the file's growth the same in each run, from 1,000 to 1,030 jobs before the
// burst.
BENCHMARK(BM_CreateScheduleInto1000Jobs)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
