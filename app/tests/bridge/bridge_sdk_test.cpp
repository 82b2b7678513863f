// MCP's own TypeScript SDK as the agent: its client lists the bridge's tools
// and runs queries on real PostgreSQL, each tab reaching the database its
// folder should see. Needs node, the SDK that scripts/setup installs, and
// the PostgreSQL server that scripts/test starts.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "bridge/bridge_fixture.hpp"
#include "db/copies/records.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "process/search_path.hpp"
#include "testing/db_servers.hpp"
#include "testing/mcp_sdk_client.hpp"
#include "testing/run_child.hpp"
#include "testing/temp_dir.hpp"

namespace trelvin::app::bridge {
namespace {

namespace fs = std::filesystem;
using testing::TestApp;

class BridgeSdkClient : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip leaves SetUp early, but TearDown still runs, so stop_tool_bridge is then given
        // a bridge that was never started.
        if (!trelvin::testing::mcp_sdk_ready())
            GTEST_SKIP() << "node or the MCP SDK is missing; run scripts/setup";
        app = std::make_shared<TestApp>(rt, dir.path());
        bridge = start_tool_bridge(rt.executor(), std::make_shared<AppToolsets>(app));
        ASSERT_TRUE(bridge.url);
    }
    void TearDown() override { stop_tool_bridge(bridge); }

    // What the SDK client printed, or {"error": …}.
    ordered_json run_client(const std::string& token, const std::vector<std::string>& steps) {
        return trelvin::testing::run_mcp_sdk_client(*bridge.url, token, steps);
    }

    static std::string query(const std::string& connection, const std::string& sql) {
        return trelvin::testing::mcp_sdk_call("run_query", {{"connection", connection}, {"sql", sql}});
    }

    // Members are destroyed in reverse order: the bridge and the application go first, then the
    // runtime they use, and the directory last.
    trelvin::testing::TempDir dir;
    async::Runtime rt{2, 4};
    std::shared_ptr<TestApp> app;
    ToolBridge bridge;
};

TEST_F(BridgeSdkClient, EachTabReachesItsOwnDatabaseAndStrangersAreRefused) {
    TRELVIN_REQUIRE_SERVER(server, db::testing::pg_server, "PostgreSQL");
    db::testing::ScratchDatabase source(*server), copy(*server);
    source.exec("CREATE TABLE t (v text)");
    source.exec("INSERT INTO t VALUES ('from the source')");
    copy.exec("CREATE TABLE t (v text)");
    copy.exec("INSERT INTO t VALUES ('from the copy')");

    fs::path worktree_a = dir.path() / "a", folder_b = dir.path() / "b";
    fs::create_directories(worktree_a);
    fs::create_directories(folder_b);
    config::Config config;
    // Both tabs name the same connection, "main", and it points at the source. The copy can be
    // reached only through the record saved below, so the row text tells which database answered.
    config.connections["main"] = source.config();
    db::ConnectionEnv env;
    env.secrets = std::make_shared<db::testing::MapSecrets>(
        std::map<std::string, std::string>{{"main", server->password}});
    app->set_config(config, env);
    db::CopyEntry entry;
    entry.id = "copy-1";
    entry.source = "main";
    entry.name = copy.name();
    entry.driver = sql::Driver::postgres;
    // Tab A opens in the record's worktree and must be sent to the copy. Tab B opens in its space,
    // and must still read the source.
    entry.worktree = worktree_a;
    entry.space = folder_b;
    entry.state = db::CopyState::Ready;
    // Written to the path the application reports, and before the first query, since the bridge
    // learns of the copy from this file alone.
    db::save_copies(app->copies_path(), entry);
    app->open_tab("A", worktree_a);
    app->open_tab("B", folder_b);

    // Results come back in the order of the steps: steps[0] is the list of tool names, steps[1]
    // the answer to the query.
    auto a = run_client(bridge.tokens->token_for("A"), {"list", query("main", "SELECT v FROM t")});
    ASSERT_FALSE(a.contains("error")) << a.dump();
    EXPECT_EQ(a["server"]["name"], "Trelvin");
    EXPECT_EQ(a["server"]["protocolVersion"], "2025-11-25");
    // The expected text is built with a predicate that answers false for every name, so it must
    // match what the bridge says for an application in this state.
    EXPECT_EQ(a["server"]["instructions"], bridge_instructions([](std::string_view) { return false; }));
    const auto& names = a["steps"][0];
    EXPECT_NE(std::find(names.begin(), names.end(), "run_query"), names.end()) << names.dump();
    EXPECT_NE(a["steps"][1]["content"][0]["text"].get<std::string>().find("from the copy"), std::string::npos)
        << a["steps"][1].dump();

    auto b = run_client(bridge.tokens->token_for("B"), {query("main", "SELECT v FROM t")});
    ASSERT_FALSE(b.contains("error")) << b.dump();
    EXPECT_NE(b["steps"][0]["content"][0]["text"].get<std::string>().find("from the source"),
              std::string::npos)
        << b["steps"][0].dump();

    // A token this bridge did not hand out. The client reports the HTTP status as its error code.
    auto wrong = run_client(std::string(64, 'a'), {"list"});
    EXPECT_EQ(wrong["code"], 401) << wrong.dump();

    // Taken before the tab closes, because the check needs the token that was valid a moment ago.
    std::string token_a = bridge.tokens->token_for("A");
    close_bridge_tab(bridge, "A");
    auto closed = run_client(token_a, {"list"});
    EXPECT_EQ(closed["code"], 401) << closed.dump();
}

// The statements a call left behind, as the server lists them from outside:
// those that `waiting` (a condition on pg_stat_activity) finds.
std::size_t statements(const db::testing::ScratchDatabase& db, const std::string& waiting) {
    // `waiting` is pasted into the SQL unescaped, so pass only fixed conditions. The filter on
    // datname keeps statements of other databases out of the count.
    auto r = db.admin_rows("SELECT count(*) FROM pg_stat_activity WHERE " + waiting + " AND datname = '" +
                           db.name() + "'");
    return r.rows.empty() ? 0 : std::stoul(r.rows[0][0]);
}

// Polls until `want` such statements remain, for at most `limit`.
std::size_t statements_settle_at(const db::testing::ScratchDatabase& db, const std::string& waiting,
                                 std::size_t want, std::chrono::milliseconds limit) {
    // A steady clock, so a change of the system time neither shortens nor stretches the wait.
    const auto until = std::chrono::steady_clock::now() + limit;
    std::size_t seen = statements(db, waiting);
    while (seen != want && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        seen = statements(db, waiting);
    }
    // On a timeout this is the last count seen, not an error; the caller has to compare it with
    // `want`.
    return seen;
}

TEST_F(BridgeSdkClient, ACancelledOrAbandonedStatementStopsOnTheServer) {
    TRELVIN_REQUIRE_SERVER(server, db::testing::pg_server, "PostgreSQL");
    db::testing::ScratchDatabase scratch(*server);
    config::Config config;
    config.connections["main"] = scratch.config();
    db::ConnectionEnv env;
    env.secrets = std::make_shared<db::testing::MapSecrets>(
        std::map<std::string, std::string>{{"main", server->password}});
    app->set_config(config, env);
    app->open_tab("A", std::nullopt);
    const std::string token = bridge.tokens->token_for("A");
    const std::string authority = bridge.url->substr(7, bridge.url->find('/', 7) - 7);
    const int port = std::stoi(authority.substr(authority.find(':') + 1));

    // Plain sockets let the test close a connection in the middle of a call and choose which
    // connection carries the cancellation. The caller closes the descriptor.
    auto connect = [&] {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // After 20 seconds without data recv fails, so a missing answer ends in a failed check and
        // not in a hanging test.
        timeval limit{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        return fd;
    };
    // Returns nothing because ASSERT_EQ needs a void function; a failure leaves this lambda, not
    // the test. An empty sid leaves out the session header, as the initialize request needs, since
    // no session exists yet.
    auto post = [&](int fd, const std::string& sid, const std::string& body) {
        std::string request = "POST /mcp HTTP/1.1\r\nHost: " + authority + "\r\nAuthorization: Bearer " +
                              token + "\r\nContent-Type: application/json\r\n" +
                              (sid.empty() ? "" : "Mcp-Session-Id: " + sid + "\r\n") +
                              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; SIGPIPE would
        // end the whole test program.
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
    };
    auto answer_of = [](int fd) {
        std::string got;
        char chunk[4096];
        // Reads until the header block is complete and the body has its full length. A header
        // block of 100 bytes with Content-Length 50 is done at 100 + 4 + 50 = 154 bytes. It counts
        // on the answer carrying Content-Length in exactly this spelling; 16 is the length of that
        // name with its colon and space.
        while (got.find("\r\n\r\n") == std::string::npos ||
               got.size() <
                   got.find("\r\n\r\n") + 4 + std::stoul(got.substr(got.find("Content-Length: ") + 16))) {
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            // Zero means the server closed, a negative value an error or the timeout. Either way
            // the caller gets what has arrived so far.
            if (n <= 0) break;
            got.append(chunk, static_cast<std::size_t>(n));
        }
        return got;
    };
    // Stays open for the whole test: it creates the session and later carries the cancellations.
    int setup = connect();
    post(setup, "",
         R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})");
    const std::string init = answer_of(setup);
    const auto at = init.find("Mcp-Session-Id: ");
    ASSERT_NE(at, std::string::npos) << init;
    // Skips the 16 characters of "Mcp-Session-Id: " and stops at the end of that header line.
    const std::string sid = init.substr(at + 16, init.find("\r\n", at) - at - 16);
    // A table another session holds locked: planning a read of it waits for as long as the lock
    // is held.
    auto holder = scratch.connect();
    // Created before BEGIN, so the table is committed and other sessions can see it. The lock,
    // taken inside the transaction, lasts until the COMMIT after the loop.
    ASSERT_TRUE(holder->command("CREATE TABLE held (a integer)"));
    ASSERT_TRUE(holder->command("BEGIN"));
    ASSERT_TRUE(holder->command("LOCK TABLE held IN ACCESS EXCLUSIVE MODE"));
    // `arguments` is a JSON object pasted into the request as it stands; `waiting` is the
    // condition by which the server shows the statement is blocked.
    struct Case {
        std::string tool, arguments, waiting;
    };
    const Case cases[] = {
        {"run_query", R"J({"connection":"main","sql":"SELECT pg_sleep(15)"})J", "wait_event = 'PgSleep'"},
        {"explain_query", R"({"connection":"main","sql":"SELECT * FROM held"})", "wait_event_type = 'Lock'"},
    };
    for (const Case& c : cases) {
        const std::string call = R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":")" +
                                 c.tool + R"(","arguments":)" + c.arguments + "}}";
        // Each tool runs twice, once cancelled by a notification and once with its connection
        // closed. All four calls use id 7, so a cancelled id must be free for the next call.
        for (const bool by_notification : {true, false}) {
            SCOPED_TRACE(c.tool + (by_notification ? ": cancelled" : ": connection closed"));
            int fd = connect();
            post(fd, sid, call);
            // The statement must be seen waiting on the server first. Without this, a cancellation
            // that came too early would find nothing to stop, and the final count of 0 would prove
            // nothing.
            if (statements_settle_at(scratch, c.waiting, 1, std::chrono::seconds(10)) != 1u) {
                ::shutdown(fd, SHUT_WR);
                FAIL() << "not waiting: " << answer_of(fd);
            }
            if (by_notification) {
                // Sent on the other connection, since fd is still waiting for its answer. The
                // session id and requestId 7 tie it to the call.
                post(setup, sid,
                     R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7}})");
                // Reading this answer also empties the connection, so the next cancellation does
                // not pick up a stale one.
                EXPECT_TRUE(answer_of(setup).starts_with("HTTP/1.1 202")) << "the notification is taken";
                // A cancelled call is not answered: its request just ends.
                const std::string cut = answer_of(fd);
                EXPECT_TRUE(cut.starts_with("HTTP/1.1 202")) << cut;
                EXPECT_EQ(cut.find("jsonrpc"), std::string::npos) << cut;
            }
            ::close(fd);
            // Well before the statement would have ended by itself.
            EXPECT_EQ(statements_settle_at(scratch, c.waiting, 0, std::chrono::seconds(5)), 0u);
        }
    }
    // Ends the transaction and with it the lock on `held`.
    ASSERT_TRUE(holder->command("COMMIT"));
    // The tab's turns and the pool's connections came back: a new call runs at once.
    int fd = connect();
    post(
        fd, sid,
        R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"run_query","arguments":{"connection":"main","sql":"select 1"}}})");
    // Uses the same session as the stopped calls, so it also shows that the session outlived them.
    const std::string one = answer_of(fd);
    EXPECT_NE(one.find("(1 rows"), std::string::npos) << one;
    ::close(fd);
    ::close(setup);
}

TEST_F(BridgeSdkClient, ThreeHundredClientsOverThreeTabsAllGetTheirAnswers) {
    std::vector<std::pair<std::string, std::string>> tabs;
    // The tabs need no folder and no connection here; each only needs to be open and to have a
    // token of its own.
    for (std::string tab : {"A", "B", "C"}) {
        app->open_tab(tab, std::nullopt);
        tabs.emplace_back(tab, bridge.tokens->token_for(tab));
    }
    // 100 clients for each of the three tabs, which gives the 300 expected below.
    auto crowd = trelvin::testing::run_mcp_sdk_crowd(*bridge.url, 100, tabs);
    EXPECT_EQ(crowd["ok"], 300) << crowd.dump();
    EXPECT_EQ(crowd["failed"], 0) << crowd.dump();
}

}  // namespace
}  // namespace trelvin::app::bridge
