// MCP's own TypeScript SDK as the agent: its client lists the bridge's tools
// and runs queries on real PostgreSQL, each tab reaching the database its
// folder should see. Needs node, the SDK that scripts/setup installs, and
// the PostgreSQL server that scripts/test starts.
#include <gtest/gtest.h>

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
    entry.worktree = worktree_a;
    entry.space = folder_b;
    entry.state = db::CopyState::Ready;
    db::save_copies(app->copies_path(), entry);
    app->open_tab("A", worktree_a);
    app->open_tab("B", folder_b);

    auto a = run_client(bridge.tokens->token_for("A"), {"list", query("main", "SELECT v FROM t")});
    ASSERT_FALSE(a.contains("error")) << a.dump();
    EXPECT_EQ(a["server"]["name"], "Trelvin");
    EXPECT_EQ(a["server"]["protocolVersion"], "2025-11-25");
    EXPECT_EQ(a["server"]["instructions"], bridge_instructions());
    const auto& names = a["steps"][0];
    EXPECT_NE(std::find(names.begin(), names.end(), "run_query"), names.end()) << names.dump();
    EXPECT_NE(a["steps"][1]["content"][0]["text"].get<std::string>().find("from the copy"), std::string::npos)
        << a["steps"][1].dump();

    auto b = run_client(bridge.tokens->token_for("B"), {query("main", "SELECT v FROM t")});
    ASSERT_FALSE(b.contains("error")) << b.dump();
    EXPECT_NE(b["steps"][0]["content"][0]["text"].get<std::string>().find("from the source"),
              std::string::npos)
        << b["steps"][0].dump();

    auto wrong = run_client(std::string(64, 'a'), {"list"});
    EXPECT_EQ(wrong["code"], 401) << wrong.dump();

    std::string token_a = bridge.tokens->token_for("A");
    close_bridge_tab(bridge, "A");
    auto closed = run_client(token_a, {"list"});
    EXPECT_EQ(closed["code"], 401) << closed.dump();
}

TEST_F(BridgeSdkClient, ThreeHundredClientsOverThreeTabsAllGetTheirAnswers) {
    std::vector<std::pair<std::string, std::string>> tabs;
    for (std::string tab : {"A", "B", "C"}) {
        app->open_tab(tab, std::nullopt);
        tabs.emplace_back(tab, bridge.tokens->token_for(tab));
    }
    auto crowd = trelvin::testing::run_mcp_sdk_crowd(*bridge.url, 100, tabs);
    EXPECT_EQ(crowd["ok"], 300) << crowd.dump();
    EXPECT_EQ(crowd["failed"], 0) << crowd.dump();
}

}  // namespace
}  // namespace trelvin::app::bridge
