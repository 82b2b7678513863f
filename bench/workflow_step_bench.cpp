// An agent's "done" for a workflow step to the next step's text, through the
// tool bridge the running application assembles: one tools/call of
// workflow_step over loopback HTTP with the tab's token, on a run of agent
// steps (loops 1) in a git repository, answered with the next step's
// instructions. Goal: under 20 ms (p50_ms, p99_ms). mark_p50_ms is the part
// of it that is the run loop's folder mark, taken at the start of each agent
// pass. HOME points into a scratch folder for the run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "http/client.hpp"
#include "sessions/manager.hpp"
#include "state/app_end.hpp"
#include "state/app_state.hpp"
#include "support/app_state.hpp"
#include "workflows/engine.hpp"
#include "workflows/host/host.hpp"
#include "workflows/transitions.hpp"

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace trelvin;
namespace wf = app::workflows;

constexpr std::size_t kSteps = 30;

http::Request post(const std::string& url, const std::string& token, const std::string& session,
                   std::string body) {
    http::Request r;
    r.method = "POST";
    r.url = url;
    r.body = std::move(body);
    r.headers.add("Authorization", "Bearer " + token);
    r.headers.add("Content-Type", "application/json");
    r.headers.add("Accept", "application/json, text/event-stream");
    if (!session.empty()) r.headers.add("Mcp-Session-Id", session);
    return r;
}

// A fresh run of agent steps in the tab, its first step running; the loop
// is not started, so no prompt goes to the tab.
void fresh_run(app::state::AppState& app, wf::WorkflowHost& host, const std::string& tab,
               const fs::path& repo) {
    app.workflows->drop_active_run(tab);
    wf::Workflow workflow;
    workflow.id = "bench";
    workflow.name = "Bench";
    workflow.trusted = true;
    for (std::size_t i = 0; i < kSteps; ++i) {
        wf::Step step;
        step.id = "s" + std::to_string(i);
        step.title = "Step " + std::to_string(i);
        step.instructions = "Do step " + std::to_string(i) + ".";
        workflow.steps.push_back(step);
    }
    auto started = app.workflows->start_workflow_run(host, tab, "agent-1", repo.string(), "", "", workflow,
                                                     std::nullopt, false);
    if (!started) throw std::runtime_error("the run did not start");
    app.workflows->apply_run_change(tab, host,
                                    [](wf::Run& run) { wf::begin_step(run, 0, wf::StepStatus::Running); });
}

asio::awaitable<std::string> session_of(http::Client& client, const std::string& url,
                                        const std::string& token) {
    auto init = co_await client.send(
        post(url, token, "",
             R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})"));
    if (!init) throw std::runtime_error("initialize failed");
    std::string session(init->headers().get("mcp-session-id").value_or(""));
    (void)co_await init->read_all();
    co_return session;
}

// One report; the milliseconds to the answer, which must carry the next step.
asio::awaitable<double> report(http::Client& client, std::string url, std::string token, std::string session,
                               std::size_t step) {
    const std::string body =
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"workflow_step",)"
        R"("arguments":{"step":"s)" +
        std::to_string(step) + R"(","status":"done"}}})";
    const auto start = std::chrono::steady_clock::now();
    auto r = co_await client.send(post(url, token, session, body));
    if (!r) throw std::runtime_error("the call failed");
    auto answer = co_await r->read_all();
    const auto took =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!answer || answer->find("Do step " + std::to_string(step + 1) + ".") == std::string::npos)
        throw std::runtime_error("wrong answer: " + (answer ? *answer : std::string("none")));
    co_return took;
}

void BM_WorkflowStepDoneToNextStep(benchmark::State& state) {
    const char* tmp = std::getenv("TMPDIR");
    const fs::path root =
        fs::path(tmp && *tmp ? tmp : "/tmp") / ("trelvin-workflow-step-bench-" + std::to_string(::getpid()));
    fs::create_directories(root / "home");
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);

    // A repository with one commit: the run's folder, as a tab's is.
    const fs::path repo = root / "repo";
    fs::create_directories(repo);
    const std::string git = "git -C '" + repo.string() + "' ";
    if (std::system((git + "init -q -b main && " + git +
                     "-c user.name=b -c user.email=b@b commit -q --allow-empty -m start")
                        .c_str()) != 0) {
        state.SkipWithError("git init failed");
        return;
    }

    async::Runtime rt;
    auto app = bench::start_bench_state(rt, state);
    if (!app) return;
    if (!app->bridge.url) {
        state.SkipWithError("the tool bridge did not listen");
        return;
    }
    auto tab = rt.block_on(app::sessions::add_tab(*app->sessions, "bench", repo, std::nullopt, "Bench"));
    auto host = wf::make_workflow_host(app->workflow_services);
    const std::string url = *app->bridge.url;
    const std::string token = app->bridge.tokens->token_for(tab->id);
    auto client = http::http_client();
    const std::string session = rt.block_on(session_of(*client, url, token));

    std::vector<double> times;
    std::size_t step = kSteps;
    for (auto _ : state) {
        if (step + 1 >= kSteps) {
            state.PauseTiming();
            fresh_run(*app, *host, tab->id, repo);
            step = 0;
            state.ResumeTiming();
        }
        times.push_back(rt.block_on(report(*client, url, token, session, step)));
        ++step;
    }
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
        state.counters["p50_ms"] = times[times.size() / 2];
        state.counters["p99_ms"] = times[times.size() * 99 / 100];
    }
    // The part of each answer that is the run loop's folder mark at the
    // start of the next agent pass (a diff since the merge base).
    if (auto run = app->workflows->active_run_of_tab(tab->id)) {
        std::vector<double> marks;
        for (int i = 0; i < 20; ++i) {
            const auto start = std::chrono::steady_clock::now();
            rt.block_on(host->changes_mark(*run));
            marks.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        std::sort(marks.begin(), marks.end());
        state.counters["mark_p50_ms"] = marks[marks.size() / 2];
    }
    host.reset();
    rt.block_on(app::state::end_app(*app));
    std::error_code ignored;
    fs::remove_all(root, ignored);
}
BENCHMARK(BM_WorkflowStepDoneToNextStep)->Unit(benchmark::kMillisecond)->Iterations(290)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
