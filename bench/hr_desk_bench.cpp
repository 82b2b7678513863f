// The HR desk on the state the running application assembles. A direct
// turn's time from the call to its first "hr-chat" piece, against a loopback
// stand-in for the person's model server, beside `curl -N` posting the same
// request body to the same stand-in and reporting its time to the first byte
// (goal: at most 1.2 times curl's). And a repeated `agent_options` within
// its ten minutes beside the probe that filled it: the repeat starts no
// process (the counter "probes" stays 1). HOME points into a scratch folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>

#include "paths/paths.hpp"
#include "process/output.hpp"
#include "roster/agent_options.hpp"
#include "roster/hr_desk/chat.hpp"
#include "state/app_end.hpp"
#include "support/app_state.hpp"
#include "testing/http_server.hpp"
#include "util/fs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;

// One whole reply: a start, a single text piece and a stop. Each string ends in the blank line
// that closes a server-sent event.
const std::vector<std::string> kStream = {
    "data: "
    "{\"type\":\"message_start\",\"message\":{\"id\":\"m\",\"usage\":{\"input_tokens\":1,\"output_tokens\":"
    "1}}}\n\n",
    "data: "
    "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"Cluck.\"}}"
    "\n\n",
    "data: {\"type\":\"message_stop\"}\n\n"};

// Follows the link to the running binary, so fake_agent is looked for beside it whatever the
// working directory is.
fs::path bin_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// Home, config and model server shared by the three benchmarks. Building it changes the
// environment of the whole process, so it must exist before an app state is started.
struct Scratch {
    Scratch() {
        const char* tmp = std::getenv("TMPDIR");
        root = fs::path(tmp && *tmp ? tmp : "/tmp") / ("trelvin-hr-desk-bench-" + std::to_string(::getpid()));
        fs::create_directories(root / "home");
        ::setenv("HOME", (root / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        fs::create_directories(paths::config_dir());
        std::ofstream(root / "scenario.txt") << "";
        // Declares an agent named fake, the name BM_AgentOptionsRepeated asks for. The temporary
        // stream closes at the end of the statement, so the file is complete before anything reads
        // it.
        std::ofstream(paths::config_dir() / "config.toml")
            << "[acp.fake]\ncommand = \"" << (bin_dir() / "fake_agent").string()
            << "\"\nargs = [\"--scenario\", \"" << (root / "scenario.txt").string() << "\"]\n";
        // hr_chat and curl get the same events from the same path, which keeps their times
        // comparable.
        server.set_handler([](const trelvin::testing::RecordedRequest& r) {
            if (r.target == "/v1/messages") return trelvin::testing::ScriptedResponse::events(kStream);
            return trelvin::testing::ScriptedResponse::json(404, "{}");
        });
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
    trelvin::testing::HttpServer server;
};

// Built on the first call and kept until the process exits, so BM_CurlFirstByte can read the
// requests BM_HrChatFirstPiece left in the server's record.
Scratch& scratch() {
    static Scratch made;
    return made;
}

// Notes when the first piece arrives, and counts the probes' jobs.
class Watch final : public app::events::EventSink {
public:
    void emit(const std::string& event, const json::ordered_json& payload) override {
        std::lock_guard lock(mutex_);
        // The event name is tested first, so "done" is looked up only in chat events. Once first_
        // is set, later pieces leave it alone until reset().
        if (event == app::roster::kHrChatEvent && !payload["done"].get<bool>() && !first_)
            first_ = std::chrono::steady_clock::now();
        if (event == "background" && payload["state"] == "running") ++jobs_;
    }
    void emit_text(const std::string&, std::string) override {}
    // Clears the time only: jobs_ counts over the whole life of the Watch.
    void reset() {
        std::lock_guard lock(mutex_);
        first_.reset();
    }
    std::optional<std::chrono::steady_clock::time_point> first() {
        std::lock_guard lock(mutex_);
        return first_;
    }
    int jobs() {
        std::lock_guard lock(mutex_);
        return jobs_;
    }

private:
    std::mutex mutex_;
    std::optional<std::chrono::steady_clock::time_point> first_;
    int jobs_ = 0;
};

// Takes a copy because it sorts. The list must not be empty; an even count gives the upper of the
// two middle values, so 4 times give the third smallest.
double median_of(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double g_ours_ms = 0;

void BM_HrChatFirstPiece(benchmark::State& state) {
    auto& s = scratch();
    async::Runtime rt;
    auto watch = std::make_shared<Watch>();
    auto app_state = bench::start_bench_state(rt, state, {.events = watch});
    if (!app_state) return;
    std::vector<double> times;
    std::uint64_t id = 0;
    for (auto _ : state) {
        app::roster::HrAsk ask;
        ask.id = ++id;
        ask.model = "m";
        ask.lines = {{"you", "How is agent-1 doing?"}};
        ask.team = "agent-1: fixing the login page";
        ask.base_url = s.server.base_url();
        // Without this, first_ would still hold the previous turn's time, which lies before the
        // new start.
        watch->reset();
        const auto start = std::chrono::steady_clock::now();
        // block_on returns after the whole turn, but the time comes from the stamp taken in emit,
        // so what follows the first piece is not in median_ms.
        auto done = rt.block_on(app::roster::hr_chat(*app_state->tabs, *app_state->hr_desk, std::move(ask)));
        auto first = watch->first();
        if (!done || !first) return state.SkipWithError("no piece came");
        times.push_back(std::chrono::duration<double, std::milli>(*first - start).count());
    }
    rt.block_on(app::state::end_app(*app_state));
    g_ours_ms = median_of(times);
    state.counters["median_ms"] = g_ours_ms;
}

void BM_CurlFirstByte(benchmark::State& state) {
    auto& s = scratch();
    std::string body;
    // There is no break, so the last matching request in the list supplies the body.
    for (const auto& r : s.server.requests())
        if (r.target == "/v1/messages") body = r.body;
    if (body.empty()) return state.SkipWithError("run hr_chat first");
    const auto file = s.root / "body.json";
    if (!util::write_atomic_with_mode(file, body, 0644)) return state.SkipWithError("cannot write the body");
    std::vector<double> times;
    for (auto _ : state) {
        process::Command cmd;
        cmd.program = "/usr/bin/curl";
        // The reply goes to /dev/null, which leaves only the -w figure on stdout. It is in seconds
        // from curl's own start of the transfer, so launching the process is not counted; 0.002
        // becomes 2 ms below. --data-binary sends the file's bytes unchanged.
        cmd.args = {"-sN",
                    "-o",
                    "/dev/null",
                    "-w",
                    "%{time_starttransfer}",
                    "-H",
                    "content-type: application/json",
                    "-H",
                    "x-api-key: ollama",
                    "--data-binary",
                    "@" + file.string(),
                    s.server.base_url() + "/v1/messages"};
        cmd.env = process::Environment::current();
        process::RunOptions options;
        options.max_output_bytes = 4096;
        auto done = process::output(std::move(cmd), options);
        if (!done || !done->status.success()) return state.SkipWithError("curl failed");
        times.push_back(std::stod(done->out.bytes) * 1000);
    }
    const double curl_ms = median_of(times);
    state.counters["median_ms"] = curl_ms;
    // With medians of 2.4 ms here and 2.0 ms for curl this gives 1.2, the limit of the goal.
    if (curl_ms > 0) state.counters["ours_to_curl"] = g_ours_ms / curl_ms;
}

// The first call probes (one agent process's life); every later one within
// the ten minutes answers from memory.
void BM_AgentOptionsRepeated(benchmark::State& state) {
    // Called for its side effects: the scratch HOME and config.toml must be in place before the
    // state starts.
    scratch();
    async::Runtime rt;
    auto watch = std::make_shared<Watch>();
    auto app_state = bench::start_bench_state(rt, state, {.events = watch});
    if (!app_state) return;
    app_state->tabs->spawn_options.echo_stderr = false;
    const auto start = std::chrono::steady_clock::now();
    auto probed = rt.block_on(app::roster::agent_options(*app_state->tabs, "fake", true));
    const double probe_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!probed) return state.SkipWithError(probed.error().c_str());
    std::vector<double> times;
    for (auto _ : state) {
        const auto t = std::chrono::steady_clock::now();
        auto again = rt.block_on(app::roster::agent_options(*app_state->tabs, "fake", false));
        // The time is taken before the answers are compared, so the comparison is not part of it.
        times.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t).count());
        if (!again || *again != *probed) return state.SkipWithError("the repeat differs");
    }
    rt.block_on(app::state::end_app(*app_state));
    state.counters["probe_ms"] = probe_ms;
    state.counters["repeat_us"] = median_of(times);
    state.counters["probes"] = watch->jobs();
    // The probe is in milliseconds and the repeats in microseconds, hence the 1000: 50 ms against
    // 10 us gives 5000.
    if (!times.empty()) state.counters["probe_to_repeat"] = probe_ms * 1000 / median_of(times);
}

}  // namespace

// The order matters: curl needs the body and the median left by the chat benchmark. Odd counts
// give a true middle value, index 50 of 101.
BENCHMARK(BM_HrChatFirstPiece)->Unit(benchmark::kMillisecond)->Iterations(101);
BENCHMARK(BM_CurlFirstByte)->Unit(benchmark::kMillisecond)->Iterations(101);
BENCHMARK(BM_AgentOptionsRepeated)->Unit(benchmark::kMicrosecond)->Iterations(1001);
BENCHMARK_MAIN();
