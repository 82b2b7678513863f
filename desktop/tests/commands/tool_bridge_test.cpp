// The tool bridge of the state the running application builds: a tab's
// agent calls it mid-turn and writes to the tab's own database copy (a real
// SQLite file), the person answers the held write from the window, and
// audit.log and sessions.db keep the write; the end of the window loop
// closes the bridge; tabs that fill the agents' share of a database's pool,
// or hold many idle connections, leave the person and the other tabs theirs.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "db/copies/records.hpp"
#include "json/reader.hpp"
#include "paths/paths.hpp"
#include "support/app_commands.hpp"
#include "testing/acp_peer.hpp"
#include "testing/async_run.hpp"
#include "testing/db_servers.hpp"
#include "testing/mcp_sdk_client.hpp"
#include "testing/run_child.hpp"
#include "testing/sqlite_rows.hpp"
#include "windows/quitting.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using trelvin::testing::sqlite_rows;

void sqlite_exec(const fs::path& file, const std::string& sql) {
    EXPECT_EQ(trelvin::testing::sqlite_exec(file, sql), "");
}

// A connected socket to 127.0.0.1:port, or -1; its reads give up after 10 s.
int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    timeval bound{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    return fd;
}

int port_of(const std::string& url) {
    const auto colon = url.rfind(':');
    return std::stoi(url.substr(colon + 1, url.rfind('/') - colon - 1));
}

// One whole answer read from `fd` (its head and Content-Length body); what
// came before the connection ended, or nothing by the socket's bound.
std::string read_answer(int fd) {
    std::string got;
    char chunk[4096];
    for (;;) {
        if (const auto end = got.find("\r\n\r\n"); end != std::string::npos) {
            const auto at = got.find("Content-Length: ");
            const std::size_t length = at == std::string::npos ? 0 : std::stoul(got.substr(at + 16));
            if (got.size() >= end + 4 + length) return got;
        }
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return got;
        got.append(chunk, static_cast<std::size_t>(n));
    }
}

// Sends one MCP POST with the tab's token on `fd`.
bool post_mcp(int fd, int port, const std::string& token, const std::string& session,
              const std::string& body) {
    const std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nAuthorization: Bearer " + token +
                                "\r\nContent-Type: application/json\r\nAccept: application/json\r\n" +
                                (session.empty() ? "" : "Mcp-Session-Id: " + session + "\r\n") +
                                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
}

// A new MCP session of the tab with this token; its id ("" when refused).
std::string open_session(int port, const std::string& token) {
    const int fd = connect_to(port);
    if (fd < 0) return "";
    std::string id;
    if (post_mcp(fd, port, token, "",
                 R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
                 R"("capabilities":{},"clientInfo":{"name":"t","version":"1"}}})")) {
        const std::string answer = read_answer(fd);
        if (const auto at = answer.find("Mcp-Session-Id: "); at != std::string::npos)
            id = answer.substr(at + 16, answer.find("\r\n", at) - at - 16);
    }
    ::close(fd);
    return id;
}

std::string tool_call(int id, const std::string& tool, const ordered_json& arguments) {
    return ordered_json{{"jsonrpc", "2.0"},
                        {"id", id},
                        {"method", "tools/call"},
                        {"params", {{"name", tool}, {"arguments", arguments}}}}
        .dump();
}

// Whether the connection has neither an answer nor its end to read yet.
bool still_waiting(int fd) {
    char byte = 0;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && errno == EAGAIN;
}

// `count` connections of the tab, each answered once and then kept idle, as
// a client's pool keeps them; fewer when one was refused.
std::vector<int> hold_idle(int port, const std::string& token, const std::string& session, int count) {
    std::vector<int> held;
    for (int i = 0; i < count; ++i) {
        const int fd = connect_to(port);
        if (fd < 0) break;
        held.push_back(fd);
        if (!post_mcp(fd, port, token, session, R"({"jsonrpc":"2.0","id":1,"method":"ping"})")) break;
        const std::string answer = read_answer(fd);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << i << ": " << answer;
        if (!answer.starts_with("HTTP/1.1 200")) break;
    }
    return held;
}

class ToolBridgeOfTheApp : public trelvin::testing::AppCommandsTest {
protected:
    void start(const std::string& scenario) {
        start_with_fake_agent(
            scenario, "[connections.shop]\ndriver = \"sqlite\"\ndatabase = \"" + source_.string() + "\"\n");
    }

    // The shop database, and its ready copy in the tab's folder.
    void make_shop_and_copy() {
        sqlite_exec(source_,
                    "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT);"
                    "INSERT INTO items VALUES (1, 'a'), (2, 'b'), (3, 'c')");
        fs::create_directories(copy_.parent_path());
        fs::copy_file(source_, copy_);
        trelvin::testing::save_ready_copy("shop", copy_, folder_);
    }

    // What the agent's bridge calls gave, in order.
    std::vector<ordered_json> bridge_results() const {
        std::vector<ordered_json> out;
        for (const auto& sent : trelvin::testing::fake_agent_sent(agent_log_, "bridge/result"))
            out.push_back(sent["params"]);
        return out;
    }

    std::vector<ordered_json> audit_records(const std::string& connection) const {
        std::vector<ordered_json> out;
        EXPECT_TRUE(state_->audit->flush(std::chrono::seconds(10)));
        std::ifstream in(paths::config_dir() / "audit.log");
        std::string line;
        while (std::getline(in, line)) {
            auto value = ordered_json::parse(line, nullptr, false);
            if (value.is_object() && value.value("connection", "") == connection) out.push_back(value);
        }
        return out;
    }

    fs::path source_ = home_.root() / "shop.db";
    fs::path copy_ = folder_ / ".trelvin" / "db" / "shop.db";
};

TEST_F(ToolBridgeOfTheApp, AnAgentWritesMidTurnToItsTabsCopyHeldLoggedAndUndoable) {
    // Opening a connection asks the keyring for its password.
    if (std::getenv("TRELVIN_TEST_KEYRING") == nullptr)
        GTEST_SKIP() << "needs the keyring that scripts/test starts";
    ASSERT_NO_FATAL_FAILURE(make_shop_and_copy());
    ASSERT_NO_FATAL_FAILURE(start(R"(
on initialize
  reply {"protocolVersion":1,"agentCapabilities":{"loadSession":true,"mcpCapabilities":{"http":true}}}
on session/prompt
  mcp_call list_connections {}
  notify bridge/result {"content":$r.content,"isError":$r.isError}
  mcp_call run_query {"connection":"shop","sql":"UPDATE items SET name = 'x' WHERE id = 1"}
  notify bridge/result {"content":$r.content,"isError":$r.isError}
  mcp_call run_query {"connection":"shop","sql":"DELETE FROM items WHERE id = 2"}
  notify bridge/result {"content":$r.content,"isError":$r.isError}
  reply {"stopReason":"end_turn"}
)"));
    const auto made = run("create_agent", {{"space", folder_.string()}, {"acpAgent", "fake"}});
    ASSERT_TRUE(made) << made.error();
    const std::string tab = (*made)["id"];
    const int prompt = send("send_prompt", {{"session", tab}, {"prompt", "tidy the shop"}});

    // The write waits for the person as a write on the tab's copy.
    const std::string copy_name = "shop__tv_agent_1";
    ordered_json card;
    ASSERT_TRUE(trelvin::testing::eventually([&] {
        auto cards = events("approval-request");
        if (!cards.empty()) card = cards[0];
        return !cards.empty();
    }));
    EXPECT_EQ(card["connection"], copy_name);
    EXPECT_EQ(card["copy"], true);
    EXPECT_EQ(card["kind"], "write");
    EXPECT_EQ(card["undoable"], true);
    EXPECT_EQ(card["session_id"], tab);
    // Allowed for the copy: the tab's next write there passes without a card.
    EXPECT_EQ(run("resolve_approval", {{"id", card["id"]}, {"approved", true}, {"allowCopy", true}}),
              CommandResult(nullptr));
    EXPECT_EQ(trelvin::testing::shown(answer(prompt)), "null");
    EXPECT_EQ(events("approval-request").size(), 1u);

    // Mid-turn, through the bridge entry of session/new.
    const auto results = bridge_results();
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0]["content"][0]["text"],
              "shop: Sqlite \u2014 this tab's own copy (" + copy_name + ") \u2014 not connected\n");
    EXPECT_EQ(results[1]["isError"], false) << results[1].dump();
    EXPECT_EQ(results[1]["content"][0]["text"], "rows_affected\n1\n(1 rows)\n");
    EXPECT_EQ(results[2]["isError"], false) << results[2].dump();

    EXPECT_EQ(sqlite_rows(copy_, "SELECT id, name FROM items ORDER BY id"),
              (std::vector<std::string>{"1|x", "3|c"}));
    EXPECT_EQ(sqlite_rows(source_, "SELECT id, name FROM items ORDER BY id"),
              (std::vector<std::string>{"1|a", "2|b", "3|c"}));

    // Both writes in audit.log under the copy's name, each with the undo
    // image kept in sessions.db.
    const auto records = audit_records(copy_name);
    ASSERT_EQ(records.size(), 2u);
    const auto images = sqlite_rows(paths::config_dir() / "sessions.db",
                                    "SELECT id, connection, sql_text FROM undo_images ORDER BY id");
    ASSERT_EQ(images.size(), 2u);
    const std::vector<std::string> statements = {"UPDATE items SET name = 'x' WHERE id = 1",
                                                 "DELETE FROM items WHERE id = 2"};
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(records[i]["origin"], "agent:" + tab);
        EXPECT_EQ(records[i]["sql"], statements[i]);
        EXPECT_EQ(records[i]["decision"], "approved");
        EXPECT_EQ(records[i]["rows"], 1);
        ASSERT_TRUE(records[i]["undo_id"].is_number_integer()) << records[i].dump();
        EXPECT_EQ(images[i], std::to_string(records[i]["undo_id"].get<std::int64_t>()) + "|" + copy_name +
                                 "|" + statements[i]);
    }
    EXPECT_TRUE(audit_records("shop").empty());
}

TEST_F(ToolBridgeOfTheApp, TheEndOfTheWindowLoopClosesTheBridge) {
    ASSERT_NO_FATAL_FAILURE(start(""));
    ASSERT_TRUE(state_->bridge.url);
    const int port = port_of(*state_->bridge.url);

    // A connection kept open after an answer.
    const int open = connect_to(port);
    ASSERT_GE(open, 0);
    const std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
    ASSERT_EQ(::write(open, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    std::string heard;
    char buffer[4096];
    while (heard.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(open, buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        heard.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_TRUE(heard.starts_with("HTTP/1.1 401")) << heard;

    RunEvent exit;
    exit.kind = RunEvent::Kind::Exit;
    loop_.run([&] { quit_app(app_, exit); });
    EXPECT_TRUE(state_->shutdown->is_cancelled());

    EXPECT_EQ(::read(open, buffer, sizeof buffer), 0) << "the open connection ends";
    ::close(open);
    EXPECT_TRUE(trelvin::testing::eventually([&] {
        const int fd = connect_to(port);
        if (fd >= 0) ::close(fd);
        return fd < 0;
    })) << "new connections are refused";
}

TEST_F(ToolBridgeOfTheApp, ATabHoldingThreeHundredIdleConnectionsDoesNotStopAnotherTabsCall) {
    ASSERT_NO_FATAL_FAILURE(start(""));
    ASSERT_TRUE(state_->bridge.url);
    const int port = port_of(*state_->bridge.url);
    const std::string a = state_->bridge.tokens->token_for(new_fake_tab(folder_));
    const std::string b = state_->bridge.tokens->token_for(new_fake_tab(folder_));
    const std::string sa = open_session(port, a), sb = open_session(port, b);
    ASSERT_FALSE(sa.empty());
    ASSERT_FALSE(sb.empty());

    const std::vector<int> held = hold_idle(port, a, sa, 300);
    ASSERT_EQ(held.size(), 300u);
    // Tab B's call is answered meanwhile, from its own tool set.
    const int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(post_mcp(fd, port, b, sb, tool_call(2, "list_connections", ordered_json::object())));
    const std::string answer = read_answer(fd);
    ::close(fd);
    ASSERT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    EXPECT_NE(answer.find(R"("text":"shop: Sqlite)"), std::string::npos) << answer;
    // A keeps no more than its share of the bridge's connections open.
    const auto open = std::count_if(held.begin(), held.end(), still_waiting);
    EXPECT_LE(open, 64);
    for (int one : held) ::close(one);
}

TEST_F(ToolBridgeOfTheApp, ThreeHundredSdkClientsOverThreeTabsAllGetTheirAnswers) {
    if (!trelvin::testing::mcp_sdk_ready())
        GTEST_SKIP() << "node or the MCP SDK is missing; run scripts/setup";
    ASSERT_NO_FATAL_FAILURE(start(""));
    ASSERT_TRUE(state_->bridge.url);
    const int port = port_of(*state_->bridge.url);
    std::vector<std::pair<std::string, std::string>> tabs;
    for (const std::string name : {"A", "B", "C"})
        tabs.emplace_back(name, state_->bridge.tokens->token_for(new_fake_tab(folder_)));
    // Tab A holds idle connections of its own the while.
    const std::string sa = open_session(port, tabs[0].second);
    ASSERT_FALSE(sa.empty());
    const std::vector<int> held = hold_idle(port, tabs[0].second, sa, 300);
    ASSERT_EQ(held.size(), 300u);
    const auto crowd =
        trelvin::testing::run_mcp_sdk_crowd(*state_->bridge.url, 100, tabs, "list_connections");
    EXPECT_EQ(crowd["ok"], 300) << crowd.dump();
    EXPECT_EQ(crowd["failed"], 0) << crowd.dump();
    for (int one : held) ::close(one);
}

// Sleeps of the server's own, counted from outside the database.
std::size_t sleeping(const db::testing::ScratchDatabase& db) {
    const auto rows =
        db.admin_rows("SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep' AND datname = '" +
                      db.name() + "'");
    return rows.rows.empty() ? 0 : std::stoul(rows.rows[0][0]);
}

std::size_t sleeping_settles_at(const db::testing::ScratchDatabase& db, std::size_t want) {
    std::size_t seen = sleeping(db);
    for (int i = 0; i < 500 && seen != want; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        seen = sleeping(db);
    }
    return seen;
}

TEST_F(ToolBridgeOfTheApp, TwoTabsHoldingTwoLongStatementsEachLeaveThePersonAConnection) {
    // Opening a connection asks the keyring for its password.
    if (std::getenv("TRELVIN_TEST_KEYRING") == nullptr)
        GTEST_SKIP() << "needs the keyring that scripts/test starts";
    TRELVIN_REQUIRE_SERVER(server, db::testing::pg_server, "PostgreSQL");
    db::testing::ScratchDatabase scratch(*server);
    ASSERT_NO_FATAL_FAILURE(
        start_with_fake_agent("", "[connections.pg]\ndriver = \"postgres\"\nhost = \"" + server->host +
                                      "\"\nport = " + std::to_string(server->port) + "\nuser = \"" +
                                      server->user + "\"\ndatabase = \"" + scratch.name() + "\"\n"));
    ASSERT_TRUE(state_->secrets->set("pg", server->password));
    ASSERT_TRUE(state_->bridge.url);
    const int port = port_of(*state_->bridge.url);

    // Two tabs, each with its two turns on a long statement, over the bridge.
    struct Tab {
        std::string token, session;
    };
    std::vector<Tab> tabs;
    for (int i = 0; i < 2; ++i) {
        const std::string id = new_fake_tab(folder_);
        Tab tab{state_->bridge.tokens->token_for(id), ""};
        tab.session = open_session(port, tab.token);
        ASSERT_FALSE(tab.session.empty());
        tabs.push_back(tab);
    }
    std::vector<int> sleeps;
    for (const Tab& tab : tabs)
        for (int i = 0; i < 2; ++i) {
            const int fd = connect_to(port);
            ASSERT_GE(fd, 0);
            ASSERT_TRUE(post_mcp(
                fd, port, tab.token, tab.session,
                tool_call(10 + i, "run_query", {{"connection", "pg"}, {"sql", "SELECT pg_sleep(10)"}})));
            sleeps.push_back(fd);
        }
    // Three of the pool's four connections are the agents'; the fourth sleep waits for one.
    ASSERT_EQ(sleeping_settles_at(scratch, 3), 3u);

    // The person's own statement from the SQL editor runs on the fourth at once.
    const auto ran = run("run_sql", {{"connection", "pg"}, {"sql", "select 1"}});
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ((*ran)["rows"], ordered_json::parse(R"([["1"]])")) << ran->dump();
    // It did not wait for a sleep to end: they all still run or wait.
    EXPECT_EQ(sleeping(scratch), 3u);
    for (int fd : sleeps) EXPECT_TRUE(still_waiting(fd));

    // Given up, the sleeps end on the server, the waiting one before it began; the
    // tabs' turns and shares come back, so a tab's next statement runs.
    for (int fd : sleeps) ::close(fd);
    EXPECT_EQ(sleeping_settles_at(scratch, 0), 0u);
    for (const Tab& tab : tabs) {
        const int fd = connect_to(port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(
            post_mcp(fd, port, tab.token, tab.session,
                     tool_call(20, "run_query", {{"connection", "pg"}, {"sql", "SELECT 7 AS seven"}})));
        const std::string answer = read_answer(fd);
        ::close(fd);
        const auto body = json::read(answer.substr(std::min(answer.size(), answer.find("\r\n\r\n") + 4)));
        ASSERT_TRUE(body) << answer;
        EXPECT_EQ((*body)["result"]["content"][0]["text"], "seven\n7\n(1 rows)\n") << answer;
    }
}

}  // namespace
}  // namespace trelvin::desktop
