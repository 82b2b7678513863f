// Speed of the agent protocol client and of job output capture:
// - small session updates through the reader into a host that does nothing
//   (goal: at least 10,000 a second);
// - one 10 MB line parsed (goal: under 150 ms);
// - 100 MB of job output kept within a 1 MB limit (goal: under 1 s of our CPU).
#include "acp/agent_process.hpp"
#include "acp/messages.hpp"
#include "acp/session.hpp"
#include "acp/updates.hpp"
#include "async/runtime.hpp"
#include "json/reader.hpp"
#include "process/jobs.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace trelvin;

// Answers each call at once with a fixed result and keeps no state, so the time measured is the
// client's and the agent's, not that of a host doing work. Permission requests get no choice, and
// file and terminal requests get an errno error.
class NoopHost : public acp::AcpHost {
public:
    boost::asio::awaitable<void> on_session_update(acp::SessionUpdate, calls::CallContext) override {
        co_return;
    }
    boost::asio::awaitable<std::optional<std::string>> request_permission(json::ordered_json,
                                                                          std::vector<acp::PermissionOption>,
                                                                          calls::CallContext) override {
        co_return std::nullopt;
    }
    boost::asio::awaitable<Result<std::string>> read_text_file(std::string, std::optional<std::uint32_t>,
                                                               std::optional<std::uint32_t>,
                                                               calls::CallContext) override {
        co_return std::unexpected(CoreError::io_errno(ENOENT));
    }
    boost::asio::awaitable<Result<void>> write_text_file(std::string, std::string,
                                                         calls::CallContext) override {
        co_return std::unexpected(CoreError::io_errno(EACCES));
    }
    boost::asio::awaitable<Result<std::uint32_t>> create_terminal(acp::TerminalRequest,
                                                                  calls::CallContext) override {
        co_return std::unexpected(CoreError::io_errno(EACCES));
    }
};

// The fake agent is looked up beside this executable, so the benchmark can be started from any
// working directory. It relies on Linux's /proc, and read_symlink throws if the link can't be
// read.
fs::path bin_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// Runs one prompt against the fake agent with `scenario`; seconds it took.
void run_turn(benchmark::State& state, const std::string& scenario, std::int64_t items) {
    ::signal(SIGPIPE, SIG_IGN);
    // The process id keeps two benchmark processes running at once from overwriting each other's
    // scenario.
    fs::path file = fs::temp_directory_path() / ("trelvin-acp-bench-" + std::to_string(::getpid()));
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before an agent is started on it.
    std::ofstream(file) << scenario;
    async::Runtime rt(2, 2);
    acp::SpawnOptions options;
    options.echo_stderr = false;
    // Each iteration starts an agent of its own, so process start-up is part of the time along
    // with the prompt.
    for (auto _ : state) {
        auto conn = acp::spawn_agent(rt.executor(), (bin_dir() / "fake_agent").string(),
                                     {"--scenario", file.string()}, {}, std::nullopt,
                                     std::make_shared<NoopHost>(), options);
        // The break is needed: SkipWithError only marks the run as failed, and the code below
        // would dereference an empty result.
        if (!conn) {
            state.SkipWithError(conn.error().message().c_str());
            break;
        }
        auto outcome = rt.block_on(acp::prompt(**conn, "sess-1", "go", {}));
        if (!outcome) state.SkipWithError(outcome.error().message().c_str());
        // Shutting the agent down is kept out of the time. The timer has to run again before the
        // next iteration, which times the next start.
        state.PauseTiming();
        // The lambda captures nothing and takes the pointer by value, so the coroutine's own frame
        // keeps the connection alive across both awaits. A capture would live in the closure
        // object instead.
        auto closing = [](std::shared_ptr<acp::AcpConnection> c) -> boost::asio::awaitable<void> {
            co_await c->close_agent("done");
            co_await c->finished();
        };
        // Waiting for the connection to finish here keeps one iteration's shutdown from
        // overlapping the next one's measured start.
        rt.block_on(closing(*conn));
        state.ResumeTiming();
    }
    // With 20,000 items a turn, 3 iterations report 60,000 items.
    state.SetItemsProcessed(state.iterations() * items);
    fs::remove(file);
}

void BM_SmallUpdatesThroughTheReader(benchmark::State& state) {
    // The last argument must stay equal to the flood count in the scenario, or the items per
    // second come out wrong.
    run_turn(state, "on session/prompt\n  flood 20000\n  reply {\"stopReason\":\"end_turn\"}\n", 20000);
}
// Most of the work runs on the runtime's threads and in the agent process. By default the library
// would go by the main thread's CPU time, so the rate is taken from the wall clock.
BENCHMARK(BM_SmallUpdatesThroughTheReader)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TenMegabyteLineThroughTheReader(benchmark::State& state) {
    // The whole turn counts as one item, so the rate is in turns, whatever the size of the line.
    run_turn(state, "on session/prompt\n  big 10000000\n  reply {\"stopReason\":\"end_turn\"}\n", 1);
}
BENCHMARK(BM_TenMegabyteLineThroughTheReader)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TenMegabyteLineParsed(benchmark::State& state) {
    // Built once, outside the timed loop. The four closing braces end content, update, params and
    // the message itself.
    std::string line = R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s","update":)"
                       R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":")" +
                       std::string(10'000'000, 'a') + R"("}}}})";
    for (auto _ : state) {
        auto parsed = json::read(line, json::ReadOptions{json::Duplicates::KeepLast});
        // The parsed value is moved from, so each iteration has to parse the line afresh. The
        // std::get below throws unless the message was read as a notification, which is why the
        // line has a method and no id.
        auto message = acp::read_rpc_message(std::move(*parsed));
        auto update = acp::read_session_update(std::get<acp::AgentNotification>(message).params);
        benchmark::DoNotOptimize(update);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}
BENCHMARK(BM_TenMegabyteLineParsed)->Unit(benchmark::kMillisecond);

// The reader's other passes over each line (UTF-8 check and the blank-line
// test), to set against the parse above.
void BM_TenMegabyteLineChecked(benchmark::State& state) {
    // This line ends in a blank, unlike the one parsed above, so the trim has something to cut.
    // The blanks inside the quotes are out of its reach.
    std::string line = R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s","update":)"
                       R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":" )" +
                       std::string(10'000'000, 'a') + R"( "}}}} )";
    for (auto _ : state) {
        benchmark::DoNotOptimize(util::is_valid_utf8(line));
        benchmark::DoNotOptimize(util::trim(line).empty());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}
BENCHMARK(BM_TenMegabyteLineChecked)->Unit(benchmark::kMillisecond);

// User and system time of all threads of this process. RUSAGE_SELF leaves child processes out, so
// what sh, yes and head burn is not counted.
double own_cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    // Whole seconds and microseconds are summed apart: 1.7 s of user and 0.6 s of system time give
    // 1 + 1.3 = 2.3.
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_HundredMegabytesOfJobOutput(benchmark::State& state) {
    ::signal(SIGPIPE, SIG_IGN);
    async::Runtime rt(2, 2);
    double cpu = 0;
    for (auto _ : state) {
        process::JobTable table;
        double before = own_cpu_seconds();
        // head ends the otherwise endless yes after 104,857,600 bytes, which is 100 times the 1 <<
        // 20 bytes given as the limit.
        auto id = process::start_agent_command(table, rt.executor(), "sh",
                                               {"-c", "yes 0123456789abcdef | head -c 104857600"}, {},
                                               std::nullopt, "bench", 1 << 20);
        if (!id) {
            state.SkipWithError(id.error().message().c_str());
            break;
        }
        auto job = table.find(*id, "bench");
        auto wait = [](process::JobHandles j) -> boost::asio::awaitable<void> {
            {
                // The guard lives in an inner block, so the child's lock is released before the
                // wait for the readers begins.
                auto guard = co_await j.child->lock.lock();
                (void)co_await j.child->child.async_wait();
            }
            // A child's exit does not mean its pipe is empty. Without this wait the CPU time could
            // be read while output is still being taken in.
            co_await process::wait_output_drained(j.readers, std::chrono::seconds(60));
        };
        rt.block_on(wait(*job));
        // Taken before text() is called, so putting the text together counts in the wall time but
        // not in own_cpu_s.
        cpu += own_cpu_seconds() - before;
        benchmark::DoNotOptimize(job->output->text());
    }
    state.counters["own_cpu_s"] = benchmark::Counter(cpu / static_cast<double>(state.iterations()));
    state.SetBytesProcessed(state.iterations() * 104857600LL);
}
BENCHMARK(BM_HundredMegabytesOfJobOutput)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
