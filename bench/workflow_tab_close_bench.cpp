// Closing 30 tabs whose runs each wait on a running check (`sleep 60`
// through the real check runner, each in its own process group): the time
// from the first close until every one of those groups is gone (goal:
// within 100 ms plus the check runner's kill grace).
// Counter: ms_until_groups_gone.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "async/runtime.hpp"
#include "review/checks/run.hpp"
#include "workflows/engine.hpp"
#include "workflows/loop.hpp"
#include "workflows/transitions.hpp"
#include "workflows/turn_end.hpp"

namespace {

using namespace trelvin::app::workflows;
namespace review = trelvin::app::review;
namespace asio = boost::asio;

// Also the number of process groups that must be seen before the clock starts, so each run has to
// bring up a shell of its own.
constexpr int kTabs = 30;

// Only run_step_check does real work; the other answers come at once and are neutral, so a run
// reaches its check without a real tab, a store or a person. The class has no fields, so the loops
// can share one host.
class CheckHost final : public WorkflowHost {
public:
    // The number passed in is ignored and five minutes are given instead, far beyond the waits
    // below, so a group that vanishes in time was not ended by this limit.
    asio::awaitable<review::CheckRun> run_step_check(Run, std::string command, std::uint64_t) override {
        review::CheckRunOptions options{};
        options.shell = "/bin/sh";
        auto op = review::run_check_command(std::filesystem::temp_directory_path(), std::move(command),
                                            std::chrono::minutes(5), options);
        review::CheckOutcome outcome = co_await std::move(op);
        co_return review::CheckRun{.passed = outcome.passed, .summary = outcome.summary};
    }
    asio::awaitable<std::optional<std::uint64_t>> changes_mark(Run) override { co_return std::nullopt; }
    asio::awaitable<std::optional<RunnerChange>> changed_runner_files(Run, std::string) override {
        co_return std::nullopt;
    }
    asio::awaitable<std::string> runner_files_fingerprint(Run, std::string) override { co_return "|"; }
    asio::awaitable<bool> tab_busy(Run) override { co_return false; }
    asio::awaitable<void> prompt_tab(Run, std::string) override { co_return; }
    void save_run(const Run& run) override { benchmark::DoNotOptimize(run.id); }
    void record_run_event(const Run&, const trelvin::json::ordered_json&) override {}
    void notify_person(const Run&, const std::string&) override {}
    void run_finished(const Run&) override {}
    asio::awaitable<void> stop_tab(Run, std::string) override { co_return; }
    void audit_workflow_decision(const Run&, const std::string&, const std::string&) override {}
    void message_parent(const Run&, const std::string&) override {}
    asio::awaitable<StepApproval> ask_step_approval(Run, std::size_t) override {
        co_return StepApproval::NobodyAsked;
    }
};

// The sleep must outlast both 20 second waits of the benchmark: 20 + 20 = 40 seconds at worst,
// under 60, so a check cannot end by itself and pass for one that was stopped.
Workflow one_check() {
    Step s{};
    s.id = "verify";
    s.kind = StepKind::Check;
    s.title = "Verify";
    s.icon = "box";
    s.check = "sleep 60";
    s.timeout_secs = 300;
    Workflow wf{};
    wf.id = "flow";
    wf.name = "Flow";
    wf.icon = "flow";
    wf.trusted = true;
    wf.steps = {s};
    return wf;
}

// Process group and parent of every live process, from /proc.
struct Proc {
    int pid;
    int ppid;
    int pgrp;
};
// A snapshot, not a steady view: a process may end between the listing and the reading of its stat
// file, and is then left out. Where /proc cannot be opened the list is empty, and the benchmark
// stops with "the checks did not all start".
std::vector<Proc> processes() {
    std::vector<Proc> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Process folders have all-digit names; this drops entries such as "self" and "meminfo",
        // and lets the stoi below rely on digits.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // The command name stands in parentheses and may hold spaces or a ")" itself, so the
        // fields are read after the last one: "812 (a) b) S 640 812" leaves "S 640 812", giving
        // parent 640 and group 812.
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        Proc p{std::stoi(name), 0, 0};
        rest >> state >> p.ppid >> p.pgrp;
        // A killed process stays in /proc as a zombie until its parent collects it; counted, it
        // would make a dead group look alive.
        if (state != "Z") out.push_back(p);
    }
    return out;
}

// The groups led by our own children: the checks' shells.
std::set<int> check_groups() {
    std::set<int> out;
    const int self = ::getpid();
    for (const auto& p : processes())
        if (p.ppid == self && p.pgrp == p.pid) out.insert(p.pgrp);
    return out;
}

// Looks at the group alone, not the parent: a sleep that outlives its shell gets a new parent but
// keeps its group, and still counts.
bool any_left(const std::set<int>& groups) {
    for (const auto& p : processes())
        if (groups.contains(p.pgrp)) return true;
    return false;
}

// The condition is tried before the clock is read, so it runs at least once. Each condition used
// here walks /proc, so a poll costs that walk plus the 1 ms sleep, and the measured time includes
// it.
template <typename Condition>
bool wait_until(Condition condition, std::chrono::seconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void BM_CloseTabsWithRunningChecks(benchmark::State& state) {
    trelvin::async::Runtime runtime{4, 1, 1};
    const Workflow wf = one_check();
    CheckHost host;
    double total_ms = 0;
    std::int64_t rounds = 0;
    for (auto _ : state) {
        // A new engine each round lets the tab names t0 to t29 be used again.
        WorkflowEngine engine;
        std::vector<std::future<void>> loops;
        for (int i = 0; i < kTabs; ++i) {
            const std::string tab = "t" + std::to_string(i);
            if (!engine.start_workflow_run(host, tab, tab, "/space", "main", "", wf, std::nullopt, false)) {
                state.SkipWithError("a run did not start");
                return;
            }
            // The action returned here is dropped; the loop below is handed run_check(0) directly,
            // as step 0 is the only step.
            engine.apply_run_change(tab, host, [](Run& run) { next_step_or_finish(run); });
            loops.push_back(asio::co_spawn(runtime.make_strand(),
                                           run_workflow(NextAction::run_check(0), engine, host, tab),
                                           asio::use_future));
        }
        // Noted before any tab closes: once a shell is gone, check_groups can no longer find its
        // group through the parent.
        std::set<int> groups;
        if (!wait_until(
                [&] {
                    groups = check_groups();
                    return groups.size() >= kTabs;
                },
                std::chrono::seconds(20))) {
            state.SkipWithError("the checks did not all start");
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kTabs; ++i) {
            const std::string tab = "t" + std::to_string(i);
            on_tab_closed(engine, host, tab);
            engine.drop_active_run(tab);
        }
        const bool gone = wait_until([&] { return !any_left(groups); }, std::chrono::seconds(20));
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // Outside the measured time, but needed before the round ends, since the loops work on the
        // engine that is destroyed with it.
        for (auto& loop : loops) loop.wait();
        if (!gone) {
            state.SkipWithError("a check's group outlived its tab");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
        total_ms += ms;
        ++rounds;
    }
    state.counters["ms_until_groups_gone"] = rounds ? total_ms / static_cast<double>(rounds) : 0.0;
}
// The rounds are fixed because manual time leaves out starting thirty checks; the library would
// otherwise add rounds until the short measured times summed to its minimum.
BENCHMARK(BM_CloseTabsWithRunningChecks)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
