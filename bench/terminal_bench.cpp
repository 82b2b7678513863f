// Terminals beside a tab, run as the application runs them (the registry,
// its reader and 16 ms emitter, an event sink that counts what reaches the
// window and acknowledges it at once, as a page that draws without delay), beside `script -qc` running the
// same pipeline on a pty of its own with its output read through `wc -c`:
// - `yes | head -c 200M` in one terminal: goal under 32 MB more resident
//   memory (rss_growth_MB) and at most one event per 16 ms
//   (most_events_in_16ms; before_last leaves out the last output, which
//   goes out at the end without waiting out the batch); its time as a
//   ratio to script's (time_ratio),
//   and the bytes both delivered compared (bytes_match);
// - the first byte after quiet: `echo x` written to an idle shell, the time
//   until its first "term-output" (goal within 5 ms beyond the 16 ms batch);
// - ten busy terminals at once, a tenth of the bytes each: the total
//   throughput, as a ratio to ten scripts at once;
// - background_jobs with an agent task whose output file is 1 GB (sparse):
//   goal under 50 ms; its tail compared with `tail -c 4096`'s, and the time
//   as a ratio to it.
// TRELVIN_TERMINAL_BENCH_MB sets the flood's size (default 200).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "async/runtime.hpp"
#include "files/background_jobs.hpp"
#include "files/terminal.hpp"
#include "process/output.hpp"
#include "support/memory.hpp"
#include "support/timing.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace trelvin;
using bench::seconds_of;
using Clock = std::chrono::steady_clock;

std::size_t size_mb() { return bench::size_mb("TRELVIN_TERMINAL_BENCH_MB", 200); }

async::Runtime& runtime() {
    static async::Runtime rt;
    return rt;
}

// Counts what each terminal sends, and when each output event came.
class CountingSink final : public app::events::EventSink {
public:
    // The terminals whose output is acknowledged on arrival.
    app::files::TerminalRegistry* registry = nullptr;

    struct Terminal {
        std::size_t bytes = 0;
        std::size_t events = 0;
        std::vector<Clock::time_point> sent;
        bool exited = false;

        // The most output events within any 16 ms, over the first `count`.
        std::size_t most_in_batch(std::size_t count) const {
            std::size_t most = 0;
            count = std::min(count, sent.size());
            for (std::size_t first = 0, last = 0; last < count; ++last) {
                while (sent[last] - sent[first] >= app::files::kTerminalBatch) ++first;
                most = std::max(most, last - first + 1);
            }
            return most;
        }
    };

    void emit(const std::string& event, const json::ordered_json& payload) override {
        const auto now = Clock::now();
        {
            std::lock_guard lock(mutex_);
            Terminal& t = terminals_[payload.at("id").get<std::uint64_t>()];
            if (event == app::files::kTermOutputEvent) {
                const auto& data = payload.at("data").get_ref<const std::string&>();
                t.bytes += data.size();
                // The flood is ASCII: its bytes are the page's units.
                if (registry)
                    app::files::ack_terminal(*registry, payload.at("id").get<std::uint64_t>(), data.size());
                ++t.events;
                t.sent.push_back(now);
                last_output_ = now;
            } else if (event == app::files::kTermExitEvent) {
                t.exited = true;
            }
        }
        changed_.notify_all();
    }

    // Waits until `done` holds of the terminals; false after `limit`.
    template <typename P>
    bool wait(P done, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return done(terminals_); });
    }
    Terminal terminal(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        return terminals_[id];
    }
    Clock::time_point last_output() {
        std::lock_guard lock(mutex_);
        return last_output_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::uint64_t, Terminal> terminals_;
    Clock::time_point last_output_{};
};

struct Terminals {
    std::shared_ptr<CountingSink> sink = std::make_shared<CountingSink>();
    std::shared_ptr<CancelToken> shutdown = std::make_shared<CancelToken>();
    app::files::TerminalRegistry registry;

    Terminals() { sink->registry = &registry; }
    app::files::TerminalWiring wiring() { return {runtime().executor(), sink, shutdown, nullptr}; }
    std::uint64_t open(const std::string& script) {
        process::Command cmd{
            .program = "/bin/sh", .args = {"-c", script}, .env = process::Environment::current()};
        auto id = app::files::open_terminal_command(registry, wiring(), std::move(cmd), std::nullopt);
        if (!id) throw std::runtime_error(id.error());
        return *id;
    }
    ~Terminals() { runtime().block_on(app::files::close_every_terminal(registry)); }
};

std::string flood(std::size_t mb) { return fmt::format("yes | head -c {}M", mb); }

// `count` scripts at once, each running `command` on its own pty, read
// through `wc -c`; the bytes of each, summed.
std::size_t scripts(const std::string& command, int count) {
    std::string line;
    for (int i = 0; i < count; ++i)
        line += fmt::format("script -qc '{}' /dev/null </dev/null | wc -c & ", command);
    line += "wait";
    process::Command cmd{.program = "/bin/sh", .args = {"-c", line}, .env = process::Environment::current()};
    auto out = process::output(std::move(cmd));
    if (!out || !out->status.success()) throw std::runtime_error("script failed");
    std::istringstream counts(out->out.text());
    std::size_t total = 0;
    for (std::size_t n = 0; counts >> n;) total += n;
    return total;
}

void BM_FloodOneTerminal(benchmark::State& state) {
    const std::size_t mb = size_mb();
    double growth = 0, ours = 0;
    CountingSink::Terminal seen;
    for (auto _ : state) {
        Terminals terms;
        growth = bench::rss_growth_while([&] {
            ours = seconds_of([&] {
                const auto id = terms.open(flood(mb));
                terms.sink->wait([&](auto& all) { return all[id].exited; }, 600s);
                seen = terms.sink->terminal(id);
            });
        });
    }
    std::size_t theirs_bytes = 0;
    const double theirs = seconds_of([&] { theirs_bytes = scripts(flood(mb), 1); });
    state.counters["MB"] = static_cast<double>(mb);
    state.counters["rss_growth_MB"] = growth / (1024.0 * 1024.0);
    state.counters["events"] = static_cast<double>(seen.events);
    state.counters["most_events_in_16ms"] = static_cast<double>(seen.most_in_batch(seen.events));
    state.counters["before_last"] = static_cast<double>(seen.most_in_batch(seen.events - 1));
    state.counters["MB_per_s"] = static_cast<double>(seen.bytes) / ours / 1e6;
    state.counters["script_MB_per_s"] = static_cast<double>(theirs_bytes) / theirs / 1e6;
    state.counters["time_ratio"] = ours / theirs;
    state.counters["bytes_match"] = seen.bytes == theirs_bytes ? 1 : 0;
}
BENCHMARK(BM_FloodOneTerminal)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_FirstByteAfterQuiet(benchmark::State& state) {
    Terminals terms;
    const auto id = terms.open("exec /bin/sh -i");
    // Quiet: nothing sent for 100 ms (the prompt has gone out).
    const auto quiet = [&] {
        terms.sink->wait([&](auto& all) { return all[id].events > 0; }, 5s);
        while (Clock::now() - terms.sink->last_output() < 100ms) std::this_thread::sleep_for(10ms);
    };
    std::vector<double> waits;
    for (auto _ : state) {
        state.PauseTiming();
        quiet();
        const std::size_t before = terms.sink->terminal(id).events;
        state.ResumeTiming();
        const auto start = Clock::now();
        auto written = runtime().block_on(app::files::term_write(terms.registry, id, "echo x\n"));
        if (!written) state.SkipWithError(written.error().c_str());
        terms.sink->wait([&](auto& all) { return all[id].events > before; }, 5s);
        waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(waits.begin(), waits.end());
    state.counters["median_ms"] = waits[waits.size() / 2];
    state.counters["max_ms"] = waits.back();
}
BENCHMARK(BM_FirstByteAfterQuiet)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_TenBusyTerminals(benchmark::State& state) {
    constexpr int kTerminals = 10;
    const std::size_t each = std::max<std::size_t>(1, size_mb() / kTerminals);
    double ours = 0;
    std::size_t bytes = 0, most = 0, before_last = 0;
    for (auto _ : state) {
        Terminals terms;
        std::vector<std::uint64_t> ids;
        ours = seconds_of([&] {
            for (int i = 0; i < kTerminals; ++i) ids.push_back(terms.open(flood(each)));
            terms.sink->wait(
                [&](auto& all) {
                    return std::all_of(ids.begin(), ids.end(), [&](auto id) { return all[id].exited; });
                },
                600s);
        });
        for (auto id : ids) {
            const auto seen = terms.sink->terminal(id);
            bytes += seen.bytes;
            most = std::max(most, seen.most_in_batch(seen.events));
            before_last = std::max(before_last, seen.most_in_batch(seen.events - 1));
        }
    }
    std::size_t theirs_bytes = 0;
    const double theirs = seconds_of([&] { theirs_bytes = scripts(flood(each), kTerminals); });
    state.counters["MB_per_s"] = static_cast<double>(bytes) / ours / 1e6;
    state.counters["script_MB_per_s"] = static_cast<double>(theirs_bytes) / theirs / 1e6;
    state.counters["most_events_in_16ms"] = static_cast<double>(most);
    state.counters["before_last"] = static_cast<double>(before_last);
    state.counters["time_ratio"] = ours / theirs;
    state.counters["bytes_match"] = bytes == theirs_bytes ? 1 : 0;
}
BENCHMARK(BM_TenBusyTerminals)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_JobsOverAGigabyteOutput(benchmark::State& state) {
    const char* tmp = std::getenv("TMPDIR");
    const fs::path file = fs::path(tmp && *tmp ? tmp : "/tmp") / "trelvin-terminal-bench-output";
    const std::string tail_text = [] {
        std::string text;
        for (int i = 0; text.size() < 4096; ++i) text += fmt::format("line {}\n", i);
        return text.substr(text.size() - 4096);
    }();
    {
        // A gigabyte of holes, then text.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::ftruncate(fd, (off_t{1} << 30) - 4096) != 0 ||
            ::pwrite(fd, tail_text.data(), tail_text.size(), (off_t{1} << 30) - 4096) != 4096)
            state.SkipWithError("cannot write the output file");
        if (fd >= 0) ::close(fd);
    }
    process::JobTable jobs;
    app::sessions::HostedAgents tasks;
    tasks.record({"bg1", "tab-a", "indexer", file.string(), 0});
    std::string listed;
    const double ours = seconds_of([&] {
        for (auto _ : state) {
            auto rows = runtime().block_on(app::files::background_jobs(runtime(), jobs, tasks));
            if (rows.size() == 1) listed = rows.front().output;
        }
    });
    process::Command tail{
        .program = "tail", .args = {"-c", "4096", file.string()}, .env = process::Environment::current()};
    std::string theirs_tail;
    const double theirs = seconds_of([&] {
        for (int i = 0; i < 20; ++i) theirs_tail = process::output(process::Command(tail))->out.text();
    });
    fs::remove(file);
    state.counters["time_ratio"] = (ours / static_cast<double>(state.iterations())) / (theirs / 20);
    state.counters["tail_match"] = listed == theirs_tail && listed == tail_text ? 1 : 0;
}
BENCHMARK(BM_JobsOverAGigabyteOutput)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
