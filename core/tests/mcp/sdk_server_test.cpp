// Our client against a server written on MCP's own TypeScript SDK, over
// standard streams and streamable HTTP. Needs the SDK that scripts/setup
// installs into testing/mcp_sdk, and node.
#include <gtest/gtest.h>
#include <signal.h>

#include <fmt/format.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <filesystem>
#include <fstream>

#include "async/runtime.hpp"
#include "async/timeout.hpp"
#include "json/reader.hpp"
#include "mcp/connect.hpp"
#include "mcp/stdio_transport.hpp"
#include "process/child.hpp"
#include "process/search_path.hpp"
#include "testing/async_run.hpp"
#include "testing/run_child.hpp"
#include "testing/scoped_env.hpp"
#include "testing/slurp.hpp"
#include "testing/temp_dir.hpp"

namespace trelvin::mcp {
namespace {

namespace fs = std::filesystem;
using Env = std::vector<std::pair<std::string, std::string>>;

fs::path sdk_dir() { return trelvin::testing::source_path("testing/mcp_sdk"); }
std::string server_script() { return (sdk_dir() / "sdk_server.mjs").string(); }

// Looks for the installed package's own package.json rather than just the directory, and for node
// on the search path. Both are needed, since the tests here run the server script with node.
bool sdk_ready() {
    return fs::exists(sdk_dir() / "node_modules/@modelcontextprotocol/sdk/package.json") &&
           process::find_program("node").has_value();
}

// Signal 0 delivers nothing and only asks whether the pid exists. Any error but ESRCH counts as
// still there, and so does a child that has exited but has not been waited for, so true means it
// was reaped as well.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// What the server's probe tool reports: the ping answered; roots, sampling and
// elicitation, which this client never announces, refused.
constexpr const char* kProbed =
    "ping ok, roots/list -32601, sampling/createMessage -32601, elicitation/create -32601";

// Limits for tests: ten seconds leave node time to start, and half a second of grace keeps closing
// short. Tests that need another limit change a copy of this.
McpTimings quick() {
    McpTimings t;
    t.handshake = std::chrono::seconds(10);
    t.close_grace = std::chrono::milliseconds(500);
    return t;
}

// Google Test builds a new fixture for each test, so directory, runtime and server handle are not
// shared between tests. Members are destroyed in reverse order: http_server goes first, then rt,
// then dir, which leaves the directory in place while the other two are torn down.
class McpSdkServer : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so a machine without the SDK
        // reports skipped tests rather than failures.
        if (!sdk_ready()) GTEST_SKIP() << "node or the MCP SDK is missing; run scripts/setup";
        // As in the application: a write to a server that has gone fails rather than kills.
        ::signal(SIGPIPE, SIG_IGN);
    }

    Result<std::shared_ptr<McpClient>> connect_stdio(Env env, McpTimings timings = quick()) {
        return rt.block_on(connect_stdio_server("node", {server_script()}, std::move(env), timings));
    }

    // A server on the SDK's streamable HTTP transport; its URL.
    std::string start_http(Env env) {
        // The server is told a file name and writes there the port it listens on; that file is the
        // only sign that it is ready. A test that starts a second server must remove the file
        // first, or the wait below ends at once and the URL carries the old port.
        process::Command cmd;
        cmd.program = "node";
        cmd.args = {server_script(), "--http", (dir.path() / "port").string()};
        cmd.env = process::Environment::current();
        cmd.env.set("PATH", process::extended_path());
        // Applied after PATH, so a caller's pair replaces what was set before it, and of two pairs
        // with the same name the later one is kept.
        for (auto& [k, v] : env) cmd.env.set(k, v);
        cmd.stdout_io = process::Stdio::inherit();
        cmd.stderr_io = process::Stdio::inherit();
        auto child = process::Child::spawn(cmd);
        EXPECT_TRUE(child) << child.error().message();
        // Kept in the fixture so that the handle outlives this function and the test can end the
        // server with kill_group. There is one slot, so a test ends its server before it starts
        // the next.
        http_server = std::move(*child);
        // The size is checked too, because the file can exist for a moment before the port is
        // written into it.
        EXPECT_TRUE(trelvin::testing::eventually(
            [&] { return fs::exists(dir.path() / "port") && fs::file_size(dir.path() / "port") > 0; }));
        return "http://127.0.0.1:" + trelvin::testing::slurp(dir.path() / "port") + "/mcp";
    }

    std::vector<std::string> names(const std::vector<McpToolDef>& tools) {
        std::vector<std::string> out;
        for (const auto& t : tools) out.push_back(t.name);
        return out;
    }

    // Bounded, so that a call whose server waits for us fails rather than hangs.
    std::string call_text(const std::shared_ptr<McpClient>& client, const std::string& tool,
                          ordered_json args) {
        auto answer = rt.block_on(async::with_timeout(
            client->request("tools/call", {{"name", tool}, {"arguments", std::move(args)}}),
            std::chrono::seconds(30)));
        // There are two layers to unwrap: the outer one is empty when the thirty seconds ran out,
        // the inner one holds the client's result or error. Both failures become text, so a test
        // compares one string in each case and a mismatch shows what happened.
        if (!answer) return "no answer";
        if (!*answer) return "error: " + answer->error().message();
        return (**answer)["content"][0]["text"].get<std::string>();
    }

    trelvin::testing::TempDir dir;
    async::Runtime rt{2, 2};
    process::Child http_server;
};

TEST_F(McpSdkServer, StdioListsEveryPageAndCallsATool) {
    auto client = connect_stdio({{"PEER_TOOLS", "5"}, {"PEER_PAGE", "2"}});
    ASSERT_TRUE(client) << client.error().message();
    auto tools = rt.block_on(list_server_tools(*client));
    ASSERT_TRUE(tools) << tools.error().message();
    // All five names must come back in order although the server is given a page size of 2; a
    // client that stopped after a first page of two would end at tool_1.
    EXPECT_EQ(names(*tools), (std::vector<std::string>{"echo", "tool_1", "tool_2", "tool_3", "tool_4"}));
    EXPECT_EQ((*tools)[0].description, "tool number 0");
    EXPECT_EQ((*tools)[1].description, "");
    EXPECT_EQ((*tools)[1].input_schema["type"], "object");
    EXPECT_EQ(call_text(*client, "echo", {{"text", "hello"}}), "hello");
    // The server's own ping is answered; roots, which we never announced, is refused.
    EXPECT_EQ(call_text(*client, "probe_client", ordered_json::object()), kProbed);
    rt.block_on((*client)->close());
}

TEST_F(McpSdkServer, AFortyMegabyteResultArrivesOverStdio) {
    auto client = connect_stdio({});
    ASSERT_TRUE(client) << client.error().message();
    auto answer = rt.block_on(
        (*client)->request("tools/call", {{"name", "big"}, {"arguments", {{"bytes", 20'000'000}}}}));
    ASSERT_TRUE(answer) << answer.error().message();
    // The tool sends its text twice, in content and in structuredContent, so 20,000,000 bytes
    // asked for make a line of over 40,000,000. The default line bound has to let that through.
    // get_ref reads the size without copying the string.
    EXPECT_EQ((*answer)["content"][0]["text"].get_ref<const std::string&>().size(), 20'000'000u);
    EXPECT_EQ((*answer)["structuredContent"]["text"].get_ref<const std::string&>().size(), 20'000'000u);
    rt.block_on((*client)->close());
}

TEST_F(McpSdkServer, AnAnswerPastTheLineBoundFailsItsCallAlone) {
    process::Command cmd;
    cmd.program = "node";
    cmd.args = {server_script()};
    cmd.env = process::Environment::current();
    cmd.env.set("PATH", process::extended_path());
    // Spawned by hand because connect_stdio offers no way to set the line bound, here 1 MiB or
    // 1,048,576 bytes. The handshake that connect_stdio_server would have done therefore has to be
    // done here as well.
    auto transport = StdioTransport::spawn(rt.executor(), cmd, std::chrono::milliseconds(500), 1u << 20);
    ASSERT_TRUE(transport) << transport.error().message();
    auto client = std::make_shared<McpClient>(rt.executor(), *transport);
    ordered_json init = {{"protocolVersion", "2025-11-25"},
                         {"capabilities", ordered_json::object()},
                         {"clientInfo", {{"name", "t"}, {"version", "1"}}}};
    // The protocol's order: initialize is asked and answered first, then the initialized
    // notification goes out, and only then do tool calls follow.
    ASSERT_TRUE(rt.block_on(client->request("initialize", init)));
    ASSERT_TRUE(rt.block_on(client->notify("notifications/initialized", ordered_json::object())));
    // Two copies of 600,000 bytes make 1,200,000, which is past the bound, while a single copy
    // would have fitted. The echo that follows shows that the connection outlived the failed call.
    EXPECT_EQ(call_text(client, "big", {{"bytes", 600'000}}),
              "error: provider error: the server's answer is larger than 1 MiB");
    EXPECT_EQ(call_text(client, "echo", {{"text", "still here"}}), "still here");
    rt.block_on(client->close());
}

TEST_F(McpSdkServer, HttpWithEventStreamsAndWithJsonAnswers) {
    for (const char* json_answers : {"0", "1"}) {
        trelvin::testing::TempDir own;
        // Clears the port of the round before, so that start_http waits for the new server. In the
        // first round there is nothing to remove, which is not an error.
        fs::remove(dir.path() / "port");
        std::string url = start_http({{"PEER_TOOLS", "5"}, {"PEER_PAGE", "2"}, {"PEER_JSON", json_answers}});
        auto client = rt.block_on(connect_http_server(url, std::nullopt, quick()));
        ASSERT_TRUE(client) << client.error().message();
        auto tools = rt.block_on(list_server_tools(*client));
        ASSERT_TRUE(tools) << tools.error().message();
        EXPECT_EQ(tools->size(), 5u) << json_answers;
        EXPECT_EQ(call_text(*client, "echo", {{"text", "over http"}}), "over http");
        // Requests of the server during a call come on that call's event stream.
        if (std::string(json_answers) == "0") {
            EXPECT_EQ(call_text(*client, "probe_client", ordered_json::object()), kProbed);
        }
        rt.block_on((*client)->close());
        http_server.kill_group(std::chrono::milliseconds(200));
    }
}

TEST_F(McpSdkServer, WhatTheServerAsksOnItsOwnStreamIsAnsweredAndTheStreamResumed) {
    auto log = dir.path() / "log";
    auto timings = quick();
    // A short pause before the event stream is opened again keeps the test quick when the server
    // ends that stream.
    timings.event_stream_retry = std::chrono::milliseconds(20);
    for (const char* resume : {"0", "1"}) {
        fs::remove(dir.path() / "port");
        // The log is emptied for each round, otherwise the wait for "GET " below could be met by a
        // line from the previous server before this client has opened its stream.
        fs::remove(log);
        std::string url =
            start_http({{"PEER_STANDALONE", "1"}, {"PEER_RESUME", resume}, {"PEER_LOG", log.string()}});
        auto client = rt.block_on(connect_http_server(url, std::nullopt, timings));
        ASSERT_TRUE(client) << client.error().message();
        // The stream is open before a tool asks anything on it; what a server
        // sends while none is open is lost (or, resumable, replayed).
        ASSERT_TRUE(trelvin::testing::eventually(
            [&] { return trelvin::testing::slurp(log).find("GET ") != std::string::npos; }));
        EXPECT_EQ(call_text(*client, "probe_client", ordered_json::object()), kProbed) << resume;
        if (std::string(resume) == "1") {
            auto lines = trelvin::testing::slurp(log);
            EXPECT_NE(lines.find("/mcp _GET_stream:"), std::string::npos)
                << "opened again from the last event: " << lines;
        }
        rt.block_on((*client)->close());
        http_server.kill_group(std::chrono::milliseconds(200));
    }
}

TEST_F(McpSdkServer, HttpTokenIsTrimmedAndAWrongOneIsNamedRefused) {
    std::string url = start_http({{"PEER_TOKEN", "s3cret"}, {"PEER_LOG", (dir.path() / "log").string()}});
    auto good = rt.block_on(connect_http_server(url, " \tBearer s3cret \n", quick()));
    ASSERT_TRUE(good) << good.error().message();
    rt.block_on((*good)->close());
    // Read only after close has returned, since the DELETE it looks for is sent by closing.
    auto log = trelvin::testing::slurp(dir.path() / "log");
    EXPECT_NE(log.find("DELETE "), std::string::npos) << "closing ends the session at the server: " << log;

    auto wrong = rt.block_on(connect_http_server(url, "nope", quick()));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().text(),
              url +
                  " refused the token (401). Check it, or \u2014 if the server signs in "
                  "with OAuth \u2014 that is not supported yet.");
}

TEST_F(McpSdkServer, RedirectsAreFollowedOnlyWithinTheOrigin) {
    auto log = dir.path() / "log";
    // The usual mount answers /mcp with 307 to /mcp/; the token goes along.
    std::string url =
        start_http({{"PEER_REDIRECT", "307"}, {"PEER_TOKEN", "s3cret"}, {"PEER_LOG", log.string()}});
    auto client = rt.block_on(connect_http_server(url, "s3cret", quick()));
    ASSERT_TRUE(client) << client.error().message();
    auto tools = rt.block_on(list_server_tools(*client));
    ASSERT_TRUE(tools) << tools.error().message();
    EXPECT_EQ(tools->size(), 3u);
    rt.block_on((*client)->close());
    EXPECT_NE(trelvin::testing::slurp(log).find("POST - Bearer s3cret /mcp/"), std::string::npos);
    http_server.kill_group(std::chrono::milliseconds(200));

    const std::vector<std::pair<const char*, std::string>> refused = {
        {"302", "http://127.0.0.1:{}/mcp/ (HTTP 302)"},
        {"elsewhere", "http://localhost:{}/mcp/ (HTTP 307)"},
    };
    for (const auto& [mode, target] : refused) {
        fs::remove(dir.path() / "port");
        fs::remove(log);
        url = start_http({{"PEER_REDIRECT", mode}, {"PEER_LOG", log.string()}});
        std::string port = trelvin::testing::slurp(dir.path() / "port");
        auto refusal = rt.block_on(connect_http_server(url, "s3cret", quick()));
        ASSERT_FALSE(refusal) << mode;
        EXPECT_EQ(refusal.error().text(),
                  "Could not reach the MCP server at " + url + ": the server redirects to " +
                      fmt::format(fmt::runtime(target), port) +
                      "; only 307 and 308 redirects to the same scheme, host and port are followed");
        // The error text alone would not prove that the redirect was left alone, so the server's
        // log is searched for the redirected path as well.
        EXPECT_EQ(trelvin::testing::slurp(log).find("/mcp/"), std::string::npos)
            << "nothing went to " << mode;
        http_server.kill_group(std::chrono::milliseconds(200));
    }
}

TEST_F(McpSdkServer, FailuresCarryTheTextsThePersonSees) {
    auto missing = connect_stdio_server("no-such-mcp-server-program", {}, {}, quick());
    // The coroutine starts only when block_on runs it, so the failure to spawn shows up here and
    // not where it was created.
    auto r = rt.block_on(std::move(missing));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              "spawning MCP server no-such-mcp-server-program: No such file or directory (os error 2)");

    // The first argument is one program name and is not split at the space, so this looks for a
    // program called by the whole string. Only the start of the text is compared, which leaves the
    // system's reason open.
    auto spaced = rt.block_on(connect_stdio_server("node " + server_script(), {}, {}, quick()));
    ASSERT_FALSE(spaced);
    EXPECT_TRUE(spaced.error().text().starts_with("spawning MCP server node " + server_script() + ": "));

    // A server that dies on its first message: how it ended, with its last words.
    auto died = rt.block_on(
        connect_stdio_server("sh", {"-c", "read line; echo 'no config found' >&2; exit 2"}, {}, quick()));
    ASSERT_FALSE(died);
    EXPECT_EQ(died.error().text(), "MCP handshake with sh failed: stopped (exit status: 2): no config found");

    auto timings = quick();
    // The limit also appears in the expected text, as 300ms, so the two must be changed together.
    timings.handshake = std::chrono::milliseconds(300);
    auto silent = connect_stdio({{"PEER_MODE", "hang-init"}}, timings);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().text(), "MCP handshake with node failed: no answer to initialize within 300ms");

    auto unreachable = rt.block_on(connect_http_server("http://127.0.0.1:1/mcp", std::nullopt, quick()));
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(
        unreachable.error().text().starts_with("Could not reach the MCP server at http://127.0.0.1:1/mcp: "));

    // A credential never goes out over plain http to another machine; nothing is sent at all.
    auto plain = rt.block_on(connect_http_server("http://mcp.example.invalid/mcp", "tok", quick()));
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().text(),
              "Could not reach the MCP server at http://mcp.example.invalid/mcp: the token is "
              "sent only over https or to this computer's loopback address");
}

TEST_F(McpSdkServer, ChildGetsTheExtendedPathAndTheRestOfOurEnvironment) {
    trelvin::testing::ScopedEnv inherited("TRELVIN_MCP_INHERITED", "yes");
    auto file = dir.path() / "env.json";
    auto client =
        connect_stdio({{"PATH", "/nowhere"}, {"PEER_ENV_FILE", file.string()}, {"ZED", "1"}, {"ZED", "2"}});
    ASSERT_TRUE(client) << client.error().message();
    auto env = json::read(trelvin::testing::slurp(file));
    ASSERT_TRUE(env);
    // The PATH passed in, /nowhere, loses to the extended one, while ZED was given twice and keeps
    // its last value. The inherited variable shows that the pairs are added to our environment and
    // do not replace it.
    EXPECT_EQ((*env)["PATH"], process::extended_path());
    EXPECT_EQ((*env)["TRELVIN_MCP_INHERITED"], "yes");
    EXPECT_EQ((*env)["ZED"], "2");
    rt.block_on((*client)->close());
}

TEST_F(McpSdkServer, ClosingOrAbandoningLeavesNoProcess) {
    auto client = connect_stdio({});
    ASSERT_TRUE(client);
    auto* stdio = dynamic_cast<StdioTransport*>(&(*client)->transport());
    ASSERT_NE(stdio, nullptr);
    // Taken before closing, while the transport still has its process. The check after close does
    // not poll, so close may return only once the process has ended and been reaped.
    pid_t pid = stdio->pid();
    rt.block_on((*client)->close());
    EXPECT_TRUE(process_gone(pid));

    // A handshake given up part-way: whatever it started is ended.
    auto file = dir.path() / "pid";
    // Raced with a wait for the server's pid: the handshake is dropped once the server runs.
    auto until_running = [file]() -> boost::asio::awaitable<void> {
        // The lambda's captured path lives in the lambda object and not in the coroutine, so
        // until_running has to exist for as long as the race runs. It does, because block_on
        // returns before it leaves scope.
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
        while (!fs::exists(file) || fs::file_size(file) == 0) {
            timer.expires_after(std::chrono::milliseconds(20));
            co_await timer.async_wait(boost::asio::use_awaitable);
        }
    };
    auto race = [&]() -> boost::asio::awaitable<bool> {
        using namespace boost::asio::experimental::awaitable_operators;
        Env env = {{"PEER_MODE", "hang-init"}, {"PEER_PID_FILE", file.string()}};
        std::vector<std::string> args = {server_script()};
        auto connecting = connect_stdio_server("node", std::move(args), std::move(env), quick());
        // The operator runs both sides and cancels the one that has not finished. Index 1 means
        // the wait for the pid won; hang-init leaves initialize unanswered, so the handshake is
        // still pending at that moment and is dropped part-way.
        auto winner = co_await (std::move(connecting) || until_running());
        co_return winner.index() == 1;
    };
    EXPECT_TRUE(rt.block_on(race()));
    ASSERT_TRUE(fs::exists(file)) << "the server ran";
    pid_t abandoned_pid = std::stoi(trelvin::testing::slurp(file));
    // Polled, unlike after close: a cancelled handshake gives the test nothing to wait on, so the
    // process may end a little after the race does.
    EXPECT_TRUE(trelvin::testing::eventually([&] { return process_gone(abandoned_pid); }));
}

}  // namespace
}  // namespace trelvin::mcp
