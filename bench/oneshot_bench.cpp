// One-shot prompts against the fake agent program, spawn to reaped, on the
// state the running application assembles: 50 runs one after another and
// 8 at once, beside a shell loop piping the same protocol lines into the
// same program. Goal: each within 1.3 times its shell loop, with no agent
// process left behind (the counter "left"). HOME points into a scratch
// folder for the run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "acp/session.hpp"
#include "async/channel.hpp"
#include "async/runtime.hpp"
#include "events/event_sink.hpp"
#include "paths/paths.hpp"
#include "secrets/secret_store.hpp"
#include "state/app_end.hpp"
#include "state/app_state.hpp"
#include "support/app_state.hpp"
#include "tabs/oneshot.hpp"
#include "testing/memory_secret_backend.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using json::ordered_json;

// Each one-shot benchmark and its shell loop take the same constant, so the two times compare
// equal numbers of runs.
constexpr int kSequential = 50;
constexpr int kAtOnce = 8;

// What the fake agent plays back: for a prompt it sends one message chunk and then ends the turn,
// so the time measured is that of the process and the protocol.
constexpr const char* kScenario = R"(on session/prompt
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"an answer"}}
  reply {"stopReason":"end_turn"}
)";

// The link names the running program whatever the working folder is, so fake_agent must be built
// into the same folder as this benchmark.
fs::path bin_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// The constructor's order matters: the environment is pointed into root first, then config_dir()
// is asked for, so the application's settings are written and later read inside the scratch
// folder.
struct Scratch {
    Scratch() {
        const char* tmp = std::getenv("TMPDIR");
        // The process id keeps two benchmarks running at the same time out of each other's folder.
        root = fs::path(tmp && *tmp ? tmp : "/tmp") / ("trelvin-oneshot-bench-" + std::to_string(::getpid()));
        fs::create_directories(root / "home");
        ::setenv("HOME", (root / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        scenario = root / "scenario.txt";
        // The unnamed stream closes at the end of the statement, so the file is complete before an
        // agent reads it.
        std::ofstream(scenario) << kScenario;
        fs::create_directories(paths::config_dir());
        std::ofstream(paths::config_dir() / "config.toml")
            << "[acp.fake]\ncommand = \"" << (bin_dir() / "fake_agent").string()
            << "\"\nargs = [\"--scenario\", \"" << scenario.string() << "\"]\n";
        // The lines a client writes for one prompt, as the shell loop pipes them.
        const ordered_json lines[] = {
            {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", acp::initialize_params()}},
            {{"jsonrpc", "2.0"},
             {"id", 2},
             {"method", "session/new"},
             {"params", {{"cwd", (root / "work").string()}, {"mcpServers", ordered_json::array()}}}},
            {{"jsonrpc", "2.0"},
             {"id", 3},
             {"method", "session/prompt"},
             {"params",
              {{"sessionId", "sess-1"}, {"prompt", {{{"type", "text"}, {"text", prompt_text()}}}}}}},
        };
        // One JSON message per line. The stream closes when the constructor returns, before the
        // shell loop can open the file.
        std::ofstream input(root / "lines.jsonl");
        for (const auto& line : lines) input << line.dump() << "\n";
        // Both sides work in this folder: the shell loop changes into it and the one-shots name it
        // in their request.
        fs::create_directories(root / "work");
    }
    // The error_code form does not throw when something cannot be removed; an exception leaving a
    // destructor would end the program.
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // The application's own function builds the text, so the shell loop sends the prompt a
    // one-shot would. The two strings must stay equal to those in oneshots().
    static std::string prompt_text() {
        app::tabs::OneshotRequest r;
        r.instruction = "Answer briefly.";
        r.request = "What happened?";
        return app::tabs::oneshot_prompt_text(r);
    }
    fs::path root, scenario;
};

// Made at the first call and removed at normal exit, so the benchmarks share one folder and one
// environment.
Scratch& scratch() {
    static Scratch made;
    return made;
}

// Fake agent processes of ours still running or not reaped.
int agents_left() {
    int left = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Folders in /proc with purely numeric names are processes; the others are skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::stringstream text;
        text << in.rdbuf();
        const std::string stat = text.str();
        // The name field may itself hold spaces or brackets, so the fields are read after the last
        // ')'. From "812 (fake_agent) Z 790" the rest is "Z 790": state Z, parent 790. A process
        // that ended since the listing gives empty text and is skipped.
        const auto close = stat.rfind(')');
        if (close == std::string::npos || stat.find("(fake_agent)") == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char st = 0;
        pid_t parent = 0;
        rest >> st >> parent;
        // An agent that has exited but was not waited for still has its stat entry, so it counts.
        // Agents with another parent, such as those of the shell loop, do not.
        left += parent == ::getpid();
    }
    return left;
}

void shell_loop(benchmark::State& state, int runs, bool at_once) {
    auto& s = scratch();
    const std::string one = "'" + (bin_dir() / "fake_agent").string() + "' --scenario '" +
                            s.scenario.string() + "' < '" + (s.root / "lines.jsonl").string() +
                            "' > /dev/null";
    // For 8 at once the loop body is "(agent ...) &", and the closing wait holds the shell until
    // the background agents have ended. In sequence the body is "agent ...;" and wait returns at
    // once.
    const std::string script = "cd '" + (s.root / "work").string() + "' && for i in $(seq " +
                               std::to_string(runs) + "); do " + (at_once ? "(" + one + ") &" : one + ";") +
                               " done; wait";
    for (auto _ : state)
        if (std::system(script.c_str()) != 0) state.SkipWithError("the shell loop failed");
}

void oneshots(benchmark::State& state, int runs, bool at_once) {
    // Called first so that HOME and config.toml are in place before the application state is built
    // from them.
    scratch();
    async::Runtime rt;
    auto app_state = bench::start_bench_state(rt, state);
    if (!app_state) return;
    app_state->tabs->spawn_options.echo_stderr = false;
    // Builds a new request for each run, since a run takes it over. "fake" is the name of the
    // [acp.fake] table written by Scratch.
    auto request = [&] {
        app::tabs::OneshotRequest r;
        r.agent = "fake";
        r.folder = scratch().root / "work";
        r.instruction = "Answer briefly.";
        r.request = "What happened?";
        r.time_limit = std::chrono::seconds(30);
        return r;
    };
    int failed = 0;
    for (auto _ : state) {
        if (!at_once) {
            for (int i = 0; i < runs; ++i)
                failed += !rt.block_on(app::tabs::run_oneshot(*app_state->tabs, request()));
            continue;
        }
        auto all = [&]() -> boost::asio::awaitable<int> {
            // Shared between this coroutine and the tasks, so the channel lives until the last of
            // them lets go of it.
            auto done = std::make_shared<async::Channel<bool>>();
            for (int i = 0; i < runs; ++i) {
                // The lambda captures nothing and takes what it needs as parameters, because those
                // are kept in the coroutine's frame. Captures would live in the lambda object,
                // which is gone at the end of this statement while the task is still running.
                rt.spawn([](app::tabs::TabServices& tabs, app::tabs::OneshotRequest r,
                            std::shared_ptr<async::Channel<bool>> out) -> boost::asio::awaitable<void> {
                    auto ran = co_await app::tabs::run_oneshot(tabs, std::move(r));
                    // A failed run sends false instead of staying silent; the loop below waits for
                    // one message per task.
                    out->send(ran.has_value());
                }(*app_state->tabs, request(), done));
            }
            int bad = 0;
            for (int i = 0; i < runs; ++i) {
                auto got = co_await done->recv();
                // An empty receive counts as a failure, just like a false.
                bad += !got || !*got;
            }
            co_return bad;
        };
        failed += rt.block_on(all());
    }
    state.counters["failed"] = failed;
    // Counted before end_app, so the number shows what the runs themselves left behind and not
    // what the shutdown cleaned up.
    state.counters["left"] = agents_left();
    rt.block_on(app::state::end_app(*app_state));
}

void BM_ShellLoopSequential(benchmark::State& state) { shell_loop(state, kSequential, false); }
void BM_OneshotSequential(benchmark::State& state) { oneshots(state, kSequential, false); }
void BM_ShellLoopAtOnce(benchmark::State& state) { shell_loop(state, kAtOnce, true); }
void BM_OneshotAtOnce(benchmark::State& state) { oneshots(state, kAtOnce, true); }

// Real time, because the work happens in child processes, which the CPU time of this process would
// miss.
BENCHMARK(BM_ShellLoopSequential)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneshotSequential)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShellLoopAtOnce)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneshotAtOnce)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
