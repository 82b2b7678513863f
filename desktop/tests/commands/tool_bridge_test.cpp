// The tool bridge of the state the running application builds: a tab's
// agent calls it mid-turn and writes to the tab's own database copy (a real
// SQLite file), the person answers the held write from the window, and
// audit.log and sessions.db keep the write; the end of the window loop
// closes the bridge.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/copies/records.hpp"
#include "paths/paths.hpp"
#include "support/app_commands.hpp"
#include "testing/acp_peer.hpp"
#include "testing/async_run.hpp"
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

}  // namespace
}  // namespace trelvin::desktop
