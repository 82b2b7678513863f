// Agent and MCP server entries written from elsewhere: the local env kept
// only for the same launch, a changed server's secrets deleted and its live
// connection (a server on MCP's own SDK) dropped, and the refresh after.
#include "sync/entries.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "process/search_path.hpp"
#include "support/sync_app_fixture.hpp"
#include "testing/run_child.hpp"

namespace trelvin::app::sync {
namespace {

namespace fs = std::filesystem;
using trelvin::testing::finish;

// Entries are written through apply_agent_configs and apply_mcp_servers, then checked in the
// config file that results. The agent test needs only a temporary home, while the McpEntries tests
// run the application with one live server, "sdk", and also check its secrets and connection.
// Writing an entry and refreshing are separate steps: a switched-off server stays connected after
// the write and closes only at refresh_after_settings_change.
constexpr const char* kAgentConfig = R"(
[acp.coder]
command = "agent"
args = ["--fast", "--quiet"]
[acp.coder.env]
API_KEY = "local-only"
)";

TEST(ApplyAgentConfigs, TheLocalEnvStaysOnlyForTheSameLaunch) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
    };
    // The third case has the same arguments in another order, which already counts as a different
    // launch and loses the local env. The last has no local entry to keep an env from.
    const std::vector<Case> cases = {
        {"coder", {"--fast", "--quiet"}, {{"API_KEY", "local-only"}}},
        {"coder", {"--fast", "--loud"}, {}},
        {"coder", {"--quiet", "--fast"}, {}},
        {"newcomer", {"--fast", "--quiet"}, {}},
    };
    for (const Case& c : cases) {
        // A home for each case, since the write changes the file: after the second case "coder"
        // would no longer have its API_KEY.
        trelvin::testing::TestHome home;
        fs::create_directories(paths::config_dir());
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the entry is applied.
        std::ofstream(paths::config_dir() / "config.toml") << kAgentConfig;
        // The incoming env is there to be ignored: no case expects FROM in the written entry, not
        // even when the local env is dropped.
        config::AcpAgentConfig incoming{
            .command = "agent", .args = c.args, .name = "Coder", .env = {{"FROM", "away"}}};
        ASSERT_TRUE(apply_agent_configs(c.name, incoming)) << c.name;
        const config::Config config = config::load_config_file().value();
        const config::AcpAgentConfig& written = config.acp.at(c.name);
        EXPECT_EQ(written.args, c.args);
        EXPECT_EQ(written.name, "Coder");
        EXPECT_EQ(written.env, c.env) << c.name << " " << c.args.back();
    }
}

class McpEntries : public SyncAppTest {
protected:
    // The config is written before the application starts, and the refresh then makes the
    // connection.
    void SetUp() override {
        script_ = trelvin::testing::source_path("testing/mcp_sdk/sdk_server.mjs");
        // Skipping here also keeps the test body from running, so no test goes on without its
        // server.
        if (!fs::exists(script_.parent_path() / "node_modules/@modelcontextprotocol/sdk") ||
            !process::find_program("node"))
            GTEST_SKIP() << "node or the MCP SDK is missing; run scripts/setup";
        write_config("[mcp.servers.sdk]\ncommand = \"node\"\nargs = [\"" + script_.string() + "\"]\n");
        start();
        for (const char* name : {"mcp.sdk", "mcp.sdk.env", "mcp.other"})
            ASSERT_TRUE(state_->secrets->set(name, name == std::string("mcp.sdk.env") ? "{}" : "token"));
        ASSERT_TRUE(finish(runtime_, refresh_after_settings_change(app())));
        // Checked up front, so that a test expecting the connection to be dropped cannot pass
        // because it was never made.
        ASSERT_EQ(live_servers(), std::vector<std::string>{"sdk"});
    }
    // The first value() unwraps the read itself, and has_value() then asks whether a secret is
    // stored, so a failed read is not taken for a missing secret.
    bool has_secret(const char* name) { return state_->secrets->get(name).value().has_value(); }
    // The same command and arguments as the entry SetUp writes, so applying it to "sdk" leaves the
    // launch unchanged.
    config::McpServerConfig sdk() { return {.command = "node", .args = {script_.string()}}; }

    fs::path script_;
};

TEST_F(McpEntries, OnlyEnabledChangedKeepsSecretsAndConnection) {
    config::McpServerConfig off = sdk();
    off.enabled = false;
    ASSERT_TRUE(apply_mcp_servers(app(), "sdk", off));
    EXPECT_FALSE(config_now().mcp.servers.at("sdk").enabled);
    EXPECT_TRUE(has_secret("mcp.sdk"));
    EXPECT_TRUE(has_secret("mcp.sdk.env"));
    EXPECT_EQ(live_servers(), std::vector<std::string>{"sdk"});
    // The refresh then follows the file: a server switched off is closed.
    ASSERT_TRUE(finish(runtime_, refresh_after_settings_change(app())));
    EXPECT_TRUE(live_servers().empty());
}

TEST_F(McpEntries, AnotherLaunchDeletesBothSecretsAndDropsTheConnectionFirst) {
    config::McpServerConfig remote{.url = "https://mcp.example.test/mcp"};
    ASSERT_TRUE(apply_mcp_servers(app(), "sdk", remote));
    const config::McpServerConfig written = config_now().mcp.servers.at("sdk");
    EXPECT_EQ(written.url, "https://mcp.example.test/mcp");
    // The entry is replaced, not merged: the old command does not survive beside the new url.
    EXPECT_TRUE(written.command.empty());
    EXPECT_FALSE(has_secret("mcp.sdk"));
    EXPECT_FALSE(has_secret("mcp.sdk.env"));
    EXPECT_TRUE(live_servers().empty());
    // Deletion is bound to the changed server's name, so another server's secret stays.
    EXPECT_TRUE(has_secret("mcp.other"));
}

TEST_F(McpEntries, ANewNameDeletesNothingAndIsWritten) {
    // The launch equals that of "sdk", but under another name it neither touches that server's
    // secrets nor connects before a refresh.
    ASSERT_TRUE(apply_mcp_servers(app(), "fresh", sdk()));
    EXPECT_EQ(config_now().mcp.servers.count("fresh"), 1u);
    EXPECT_TRUE(has_secret("mcp.sdk"));
    EXPECT_TRUE(has_secret("mcp.other"));
    EXPECT_EQ(live_servers(), std::vector<std::string>{"sdk"});
}

TEST_F(McpEntries, AnUnreadableConfigFailsBothWritersAndChangesNothing) {
    // The table header is never closed, so the file does not parse as TOML.
    write_config("[acp\nbroken");
    const std::string before = config_text();
    const auto agent = apply_agent_configs("coder", {.command = "agent"});
    ASSERT_FALSE(agent);
    EXPECT_TRUE(agent.error().starts_with("config error: ")) << agent.error();
    const auto server = apply_mcp_servers(app(), "sdk", {.url = "https://mcp.example.test/"});
    ASSERT_FALSE(server);
    // Both writers report the same text for the same broken file.
    EXPECT_EQ(server.error(), agent.error());
    // The broken file must stay exactly as it was, so that whatever else it holds is not lost to a
    // rewrite.
    EXPECT_EQ(config_text(), before);
    EXPECT_TRUE(has_secret("mcp.sdk"));
    EXPECT_EQ(live_servers(), std::vector<std::string>{"sdk"});
    // The refresh fails with the same text and leaves the connection.
    const auto refreshed = finish(runtime_, refresh_after_settings_change(app()));
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(live_servers(), std::vector<std::string>{"sdk"});
}

}  // namespace
}  // namespace trelvin::app::sync
