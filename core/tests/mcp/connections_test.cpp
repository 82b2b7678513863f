// The application's own connections to the configured servers, against
// servers on MCP's own SDK started as children. Needs node and the SDK.
#include "mcp/connections.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>

#include "async/runtime.hpp"
#include "process/search_path.hpp"
#include "testing/async_run.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/run_child.hpp"
#include "testing/slurp.hpp"
#include "testing/temp_dir.hpp"

namespace trelvin::mcp {
namespace {

namespace fs = std::filesystem;

fs::path sdk_dir() { return trelvin::testing::source_path("testing/mcp_sdk"); }

// Looks for the installed SDK package as well as for node on the search path, since the servers
// need both; without them the tests are skipped, not failed.
bool sdk_ready() {
    return fs::exists(sdk_dir() / "node_modules/@modelcontextprotocol/sdk/package.json") &&
           process::find_program("node").has_value();
}

// Signal 0 is delivered to nobody and just asks whether the process exists. A zombie still counts
// as existing, so true also means that the child has been reaped.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

class McpConnectionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!sdk_ready()) GTEST_SKIP() << "node or the MCP SDK is missing; run scripts/setup";
        timings.close_grace = std::chrono::milliseconds(500);
        // Generous: a loaded machine starts node slowly. The test that wants
        // the limit to pass shortens it for its own run.
        timings.attempt = std::chrono::seconds(20);
    }

    // A server on the SDK whose settings come from its stored environment.
    config::McpServerConfig sdk_server(const std::string& name, const std::string& vars) {
        // EXPECT is used because ASSERT cannot stand in a function that returns a value.
        EXPECT_TRUE(store->set(mcp_env_entry(name), vars));
        return config::McpServerConfig{"node", {(sdk_dir() / "sdk_server.mjs").string()}, std::nullopt, true};
    }

    // Blocks until the whole run is over. Later runs in a test get the same connections object, so
    // they start from what the earlier ones left there.
    void run(const config::McpServers& servers) {
        rt.block_on(connect_mcp_servers(rt, servers, connections, store, timings));
    }

    std::map<std::string, McpServerStatus> status(const config::McpServers& servers) {
        std::map<std::string, McpServerStatus> out;
        for (auto& s : mcp_status(servers, *connections, *store)) out.emplace(s.name, s);
        return out;
    }

    pid_t pid_in(const std::string& file) { return std::stoi(trelvin::testing::slurp(dir.path() / file)); }

    // Members are destroyed in reverse order of declaration: the fixture gives up its share of the
    // connections while the runtime still exists, and the directory with the pid files goes last.
    trelvin::testing::TempDir dir;
    async::Runtime rt{2, 2};
    std::shared_ptr<secrets::MemoryBackend> store = std::make_shared<secrets::MemoryBackend>();
    std::shared_ptr<McpConnections> connections = std::make_shared<McpConnections>();
    McpTimings timings;
};

TEST_F(McpConnectionsTest, EachServerEndsConnectedOrWithItsReason) {
    config::McpServers servers;
    servers["good"] = sdk_server("good", R"({"PEER_TOOLS":"4","PEER_PAGE":"3","PEER_PID_FILE":")" +
                                             (dir.path() / "good.pid").string() + R"("})");
    servers["missing"] = {"no-such-mcp-program", {}, std::nullopt, true};
    servers["off"] = sdk_server("off", "{}");
    servers["off"].enabled = false;
    // A blank token and an environment holding a value that is not a string both count as absent:
    // N is the number 2, so A is lost with it and the status below lists no variables.
    ASSERT_TRUE(store->set(mcp_token_entry("off"), "   "));
    ASSERT_TRUE(store->set(mcp_env_entry("off"), R"({"A":"1","N":2})"));
    run(servers);

    auto s = status(servers);
    EXPECT_EQ(s["good"].tools, 4u);
    EXPECT_EQ(s["good"].error, std::nullopt);
    // The status gives the names alone, without their values, in alphabetical order and not in the
    // stored one.
    EXPECT_EQ(s["good"].env, (std::vector<std::string>{"PEER_PAGE", "PEER_PID_FILE", "PEER_TOOLS"}));
    EXPECT_EQ(
        s["missing"].error,
        "provider error: spawning MCP server no-such-mcp-program: No such file or directory (os error 2)");
    EXPECT_EQ(s["off"],
              (McpServerStatus{
                  "off", "node", servers["off"].args, std::nullopt, false, {}, false, 0, std::nullopt}));

    // Unchanged settings: the second run keeps the very same connection, and
    // a server that never lists its tools gets the time-out text.
    std::shared_ptr<McpClient> before = connections->servers.at("good").client;
    servers["hangs"] = sdk_server("hangs", R"({"PEER_MODE":"hang-list"})");
    timings.attempt = std::chrono::seconds(2);
    run(servers);
    EXPECT_EQ(connections->servers.at("good").client, before);
    EXPECT_EQ(status(servers)["hangs"].error, "did not answer within 20s");
    // Releases the test's own share of the client, so that it does not prolong the client's life
    // when the next run switches the server off.
    before.reset();

    // Switched off: the connection and its error go, and so does the child.
    pid_t pid = pid_in("good.pid");
    servers["good"].enabled = false;
    servers["hangs"].enabled = false;
    run(servers);
    // Checked without waiting, so the run must not return before the child has been ended and
    // reaped.
    EXPECT_TRUE(process_gone(pid));
    s = status(servers);
    EXPECT_EQ(s["good"].tools, 0u);
    EXPECT_EQ(s["hangs"].error, std::nullopt);
}

TEST_F(McpConnectionsTest, AServerThatStopsAfterListingIsReapedAndShownStopped) {
    config::McpServers servers;
    servers["dies"] = sdk_server("dies", R"({"PEER_MODE":"exit-after-list","PEER_PID_FILE":")" +
                                             (dir.path() / "dies.pid").string() + R"("})");
    run(servers);
    pid_t pid = pid_in("dies.pid");
    // No second run is made: the stop has to be noticed on the existing connection, some time
    // after the listing succeeded, hence the polling.
    ASSERT_TRUE(trelvin::testing::eventually([&] { return status(servers)["dies"].error.has_value(); }));
    auto s = status(servers)["dies"];
    EXPECT_EQ(s.error, "stopped (exit status: 3): boom: the server gave up");
    EXPECT_EQ(s.tools, 0u);
    // Reaped: not even a zombie is left.
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
}

TEST_F(McpConnectionsTest, AnOlderRunNeverBringsBackAServerSwitchedOffMeanwhile) {
    config::McpServers servers;
    servers["slow"] = sdk_server("slow", R"({"PEER_MODE":"slow-list","PEER_DELAY":"1500","PEER_PID_FILE":")" +
                                             (dir.path() / "slow.pid").string() + R"("})");
    auto first =
        boost::asio::co_spawn(rt.make_strand(), connect_mcp_servers(rt, servers, connections, store, timings),
                              boost::asio::use_future);
    // The pid file shows that the child has started while its list is still held back by the
    // delay, so the second run overlaps the first.
    ASSERT_TRUE(trelvin::testing::eventually([&] { return fs::exists(dir.path() / "slow.pid"); }));
    servers["slow"].enabled = false;
    run(servers);
    // The older run must be over before the checks, or its late result could still arrive after
    // them. Calling get also rethrows whatever the run threw.
    first.get();
    EXPECT_FALSE(connections->servers.contains("slow"));
    EXPECT_TRUE(process_gone(pid_in("slow.pid")));
    EXPECT_EQ(status(servers)["slow"].error, std::nullopt);
}

TEST(McpSecrets, TokenAndEnvironmentAsStored) {
    secrets::MemoryBackend store;
    EXPECT_EQ(mcp_secret_token(store, "s"), std::nullopt);
    ASSERT_TRUE(store.set("mcp.s", " \t "));
    EXPECT_EQ(mcp_secret_token(store, "s"), std::nullopt);
    ASSERT_TRUE(store.set("mcp.s", " Bearer x "));
    EXPECT_EQ(mcp_secret_token(store, "s"), " Bearer x ") << "kept unchanged; senders trim";
    // Variables come out sorted by name, and of a repeated name the last value wins: A as 1 and
    // then 3 gives 3. Anything but one object whose values are strings gives no variables at all,
    // be it a number as a value, text after the object, an array or no JSON.
    const std::vector<std::pair<const char*, std::vector<std::pair<std::string, std::string>>>> envs = {
        {R"({"B":"2","A":"1"})", {{"A", "1"}, {"B", "2"}}},
        {R"({"A":"1","A":"3"})", {{"A", "3"}}},
        {R"({"A":1})", {}},
        {R"({"A":"1"} x)", {}},
        {R"(["A"])", {}},
        {"not json", {}},
    };
    for (const auto& [stored, vars] : envs) {
        ASSERT_TRUE(store.set("mcp.s.env", stored));
        EXPECT_EQ(mcp_secret_env(store, "s"), vars) << stored;
    }
}

}  // namespace
}  // namespace trelvin::mcp
