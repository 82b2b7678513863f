// The client checked by code nobody here wrote: every line it sends in a busy
// scripted session validates against the protocol SDK's JSON schema, and an
// agent written on that SDK completes a turn with it. Both need the SDK that
// scripts/setup installs into testing/acp_sdk.
#include "acp/session.hpp"
#include "testing/acp_peer.hpp"
#include "testing/run_child.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <future>

namespace trelvin::acp {
namespace {

namespace fs = std::filesystem;
using testing::FakeAgent;

fs::path sdk_dir() { return trelvin::testing::source_path("testing/acp_sdk"); }

bool sdk_installed() {
    // The schema file stands for the whole install, because the check made with `validate.mjs`
    // depends on it.
    return fs::exists(sdk_dir() / "node_modules/@agentclientprotocol/sdk/schema/v1/schema.json");
}

class AcpSdkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip raised in `SetUp` keeps the test body from running, so a machine without the SDK
        // reports these tests as skipped, not failed.
        if (!sdk_installed()) GTEST_SKIP() << "the agent protocol SDK is not installed; run scripts/setup";
    }
    async::Runtime rt{2, 2};
};

// Runs the schema check over one log; its report on failure.
std::string validate(const fs::path& log) {
    // Going through `env` has `node` looked up on the PATH. If the child can't be run, the error's
    // message is returned in place of a report, so that also counts as a failed check.
    auto r =
        testing::run_child("/usr/bin/env", {"node", (sdk_dir() / "validate.mjs").string(), log.string()});
    if (!r) return r.error().message();
    return r->exit_code == 0 ? "" : r->out + r->err;
}

// The agent's requests include ones the client must refuse, so its error answers are checked
// against the schema along with its results.
TEST_F(AcpSdkTest, EveryLineTheClientWritesValidates) {
    SpawnOptions options;
    options.timings = testing::quick_timings();
    // The refused requests are a read of a missing file, a write with no `content`, a look at
    // terminal "2" after its release, a terminal id sent as a number, and an unknown method. The
    // last permission request uses `request_nowait` so that the script can move on to `expect
    // session/cancel` while that answer is still owed; `await_all` then collects it before the
    // turn's reply.
    FakeAgent agent(rt, R"(
on session/load
  answer {"error":{"code":-32602,"message":"no such session"}}
on session/prompt
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"hi"}}
  request session/request_permission {"sessionId":"sess-1","toolCall":{"toolCallId":"t1","title":"Edit"},"options":[{"optionId":"a","name":"Allow","kind":"allow_once"}]}
  request fs/write_text_file {"sessionId":"sess-1","path":"f.txt","content":"x"}
  request fs/read_text_file {"sessionId":"sess-1","path":"f.txt","line":1,"limit":5}
  request fs/read_text_file {"sessionId":"sess-1","path":"missing.txt"}
  request fs/write_text_file {"sessionId":"sess-1","path":"f.txt"}
  request terminal/create {"sessionId":"sess-1","command":"sh","args":["-c","echo hi; exit 3"],"env":[{"name":"A","value":"b"}],"outputByteLimit":100}
  request terminal/wait_for_exit {"sessionId":"sess-1","terminalId":"1"}
  request terminal/output {"sessionId":"sess-1","terminalId":"1"}
  request terminal/create {"sessionId":"sess-1","command":"sleep","args":["100"]}
  request terminal/output {"sessionId":"sess-1","terminalId":"2"}
  request terminal/kill {"sessionId":"sess-1","terminalId":"2"}
  request terminal/release {"sessionId":"sess-1","terminalId":"2"}
  request terminal/output {"sessionId":"sess-1","terminalId":"2"}
  request terminal/output {"sessionId":"sess-1","terminalId":2}
  request session/elicit_something {}
  request_nowait session/request_permission {"sessionId":"sess-1","toolCall":{"toolCallId":"t2"},"options":[{"optionId":"a","name":"Allow","kind":"allow_once"}]}
  expect session/cancel
  await_all
  reply {"stopReason":"cancelled","usage":{"inputTokens":3}}
)",
                    options);
    auto& conn = agent.conn();
    ASSERT_TRUE(rt.block_on(initialize_agent(conn)));
    // One server of each kind, command and http, goes into both the load and the open, so both
    // shapes of `mcpServers` entry end up in the log.
    ordered_json stdio_server = {{"name", "fs"},
                                 {"command", "/usr/bin/mcp-fs"},
                                 {"args", {"--root", "/w"}},
                                 {"env", ordered_json::array({{{"name", "K"}, {"value", "v"}}})}};
    ordered_json http_server = {
        {"type", "http"},
        {"name", "bridge"},
        {"url", "http://127.0.0.1:9/mcp"},
        {"headers", ordered_json::array({{{"name", "Authorization"}, {"value", "Bearer t"}}})}};
    ordered_json meta = {{"claudeCode", {{"options", {{"maxBudgetUsd", 1.5}}}}}};
    // The script answers this load with an error, hence the `ASSERT_FALSE`. The request line has
    // been written all the same and is validated with the rest.
    ASSERT_FALSE(rt.block_on(load_session(conn, "old", agent.dir(), {stdio_server, http_server})));
    ASSERT_TRUE(rt.block_on(open_acp_session(conn, agent.dir(), {stdio_server, http_server}, meta)));
    ASSERT_TRUE(rt.block_on(set_config_option(conn, "sess-1", "model", "fast")));
    ASSERT_TRUE(rt.block_on(authenticate(conn, "login")));
    ASSERT_TRUE(rt.block_on(stop_async_task(conn, "sess-1", "bg1")));

    agent.host()->set_permission_answer("a");
    // The hold has to be in place before the prompt starts, or the first permission request could
    // be answered before the test has seen it waiting.
    agent.host()->hold_permissions();
    auto c = agent.connection();
    // The prompt needs its own thread: `block_on` returns only when the turn ends, and the turn
    // can't end until this thread releases the first permission and sends the cancel.
    auto running = std::async(std::launch::async, [&] {
        return rt.block_on(prompt(*c, "sess-1", "go", {{"image/png", "iVBORw0KGgo="}}));
    });
    ASSERT_TRUE(agent.host()->wait_permissions(1));
    // The first is answered; the second waits until the turn is cancelled.
    agent.host()->release_permissions();
    agent.host()->hold_permissions();
    // The count covers the whole session, so 2 means the answered request plus the one now held.
    ASSERT_TRUE(agent.host()->wait_permissions(2));
    ASSERT_TRUE(rt.block_on(cancel_prompt(*c, "sess-1")));
    auto outcome = running.get();
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_TRUE(outcome->cancelled());
    agent.close();

    // The client's own calls are initialize, load, open, set option, authenticate, stop task and
    // prompt, which is 7. With the cancel and one answer to each of the agent's 16 requests, that
    // makes 24.
    EXPECT_EQ(agent.received().size(), 24u);  // 8 requests, the cancel and 15 answers
    EXPECT_EQ(validate(agent.log_path()), "");
}

// The line lacks the `prompt` field. Without this case, a checker that accepted everything would
// let the test above pass.
TEST_F(AcpSdkTest, TheCheckRefusesALineOffTheSchema) {
    fs::path log = fs::temp_directory_path() / ("trelvin-bad-" + std::to_string(::getpid()) + ".log");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before `validate` reads it.
    std::ofstream(log)
        << R"(recv {"jsonrpc":"2.0","id":1,"method":"session/prompt","params":{"sessionId":"s"}})"
        << "\n";
    EXPECT_NE(validate(log), "");
    fs::remove(log);
}

// SIGPIPE is ignored so that writing to an agent that has already exited gives an error and
// doesn't kill the test process.
TEST_F(AcpSdkTest, AnAgentWrittenOnTheSdkCompletesATurn) {
    ::signal(SIGPIPE, SIG_IGN);
    fs::path dir = fs::temp_directory_path() / ("trelvin-sdk-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "input.txt") << "file text\n";
    // Declared before the host and the connection, which are given a reference and a pointer to
    // it, so it is destroyed after both.
    process::JobTable jobs;
    auto host = std::make_shared<testing::RecordingHost>(rt.executor(), jobs, dir);
    host->set_permission_answer("allow");
    SpawnOptions options;
    options.jobs = &jobs;
    options.echo_stderr = false;
    auto conn =
        spawn_agent(rt.executor(), "node", {(sdk_dir() / "sdk_agent.mjs").string()}, {}, dir, host, options);
    ASSERT_TRUE(conn) << conn.error().message();

    auto init = rt.block_on(initialize_agent(**conn));
    ASSERT_TRUE(init) << init.error().message();
    EXPECT_EQ((*init)["protocolVersion"], 1);
    auto session = rt.block_on(open_acp_session(**conn, dir, {}, std::nullopt));
    ASSERT_TRUE(session) << session.error().message();
    EXPECT_EQ(session->session_id, "sdk-session-1");
    auto outcome = rt.block_on(prompt(**conn, session->session_id, "hello", {}));
    // The agent's stderr is not echoed here, so its tail is added to the failure text.
    ASSERT_TRUE(outcome) << outcome.error().message() << "\n" << (*conn)->stderr_tail()->stop_message();
    EXPECT_EQ(outcome->stop_reason, "end_turn");

    auto updates = host->updates();
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0], SessionUpdate(AgentMessageChunk{"echo: hello"}));
    // The second chunk's text is itself JSON, in which the agent reports what it got back for its
    // permission, file and terminal requests.
    auto report = ordered_json::parse(std::get<AgentMessageChunk>(updates[1]).text);
    EXPECT_EQ(report["permission"].dump(), R"({"outcome":"selected","optionId":"allow"})");
    EXPECT_EQ(report["file"], "file text\n");
    EXPECT_EQ(report["exit"]["exitCode"], 4);
    EXPECT_EQ(report["output"]["output"], "from-terminal\n");
    EXPECT_EQ(report["output"]["exitStatus"]["exitCode"], 4);

    // The SDK answers an agent's uncaught error "Internal error", the cause in data.details.
    auto failed = rt.block_on(prompt(**conn, session->session_id, "fail", {}));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), CoreError::Kind::Provider);
    // The expected text is the error's message and its details joined by ": ".
    EXPECT_EQ(failed.error().text(), "Internal error: the model service is out of reach");

    // The connection is passed by value so that the coroutine's own frame keeps it alive across
    // both waits. They finish before the agent's working folder is removed.
    auto closing = [](std::shared_ptr<AcpConnection> c) -> boost::asio::awaitable<void> {
        co_await c->close_agent("the agent was closed");
        co_await c->finished();
    };
    rt.block_on(closing(*conn));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace trelvin::acp
