// Importing the servers of other tools from a private home with their files.
#include "bridge/mcp_import.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "async/runtime.hpp"
#include "config/config.hpp"
#include "support/mcp_settings_host.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/scoped_env.hpp"
#include "testing/slurp.hpp"
#include "testing/test_home.hpp"

namespace trelvin::app::bridge {
namespace {

namespace fs = std::filesystem;

// Replaces an existing file. The stream is a temporary, so the text is flushed and the file closed
// before the next statement reads it.
void put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

class McpImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Covers the odd shapes: the number among the arguments is dropped, a space in a name
        // becomes "-", and a URL wins over a command beside it. "far" is left out because its
        // plain http URL is remote, and its command does not rescue it; the blank command and the
        // non-object are passed over.
        put(home.home() / ".cursor/mcp.json", R"({"mcpServers":{
            "shared": {"command":"cursor-shared","args":["a",1,"b"]},
            "web api": {"url":"http://LOCALHOST:8080/mcp","command":"ignored","headers":{"X":"1","authorization":"Bearer c-tok"}},
            "far": {"url":"http://10.0.0.9/mcp","command":"no-fallback"},
            "blank": {"command":"   "},
            "not-an-object": 3
        }})");
        // The dot in the name becomes "-", the command is trimmed, and the variable N is dropped
        // because its value is not a string.
        put(home.home() / ".claude.json", R"({"history":[1,2,3],"mcpServers":{
            "db.tools": {"command":" dbt ","env":{"B":"2","A":"1","N":5}},
            "kept": {"command":"already-configured"}
        }})");
        // Another spelling of the keys, serverUrl and http_headers; the authorization header is
        // found in any case and its value trimmed.
        put(home.config() / "Claude/claude_desktop_config.json",
            R"({"mcpServers":{"desk":{"serverUrl":"https://desk.example.com/mcp","http_headers":{"AUTHORIZATION":" d-tok "}}}})");
        put(home.home() / ".codex/config.toml",
            "[mcp_servers.shared]\ncommand = \"codex-shared\"\n[mcp_servers.bad-env]\ncommand = \"x\"\nenv = "
            "{ \"MY-VAR\" = \"1\" }\n");
        // Disabled, yet still ours: a configured name hides the imported one whether or not it is
        // switched on.
        put(config::config_file(), "# mine\n[mcp.servers.kept]\ncommand = \"mine\"\nenabled = false\n");
        // The host must load the file just written, or it would not know "kept" and would offer it
        // for import.
        EXPECT_TRUE(rt.block_on(host.reload_config()));
    }

    // Built first and destroyed last, so the host lives entirely within the private home.
    trelvin::testing::TestHome home;
    async::Runtime rt{2, 2};
    TestMcpSettingsHost host{rt};
};

TEST_F(McpImportTest, ListsWhatTheOtherToolsHaveAndWeDoNot) {
    auto listed = rt.block_on(mcp_importable(host));
    ASSERT_TRUE(listed) << listed.error();
    // Grouped by tool, and in each tool's own file order. Codex's "shared" is missing because
    // Cursor already gave that name. "bad-env" is listed although importing it fails: variable
    // names are checked only on import.
    EXPECT_EQ(*listed,
              (ordered_json::array({
                  {{"name", "shared"}, {"from", "Cursor"}, {"what", "cursor-shared a b"}},
                  {{"name", "web-api"}, {"from", "Cursor"}, {"what", "http://localhost:8080/mcp"}},
                  {{"name", "db-tools"}, {"from", "Claude Code"}, {"what", "dbt"}},
                  {{"name", "desk"}, {"from", "Claude Desktop"}, {"what", "https://desk.example.com/mcp"}},
                  {{"name", "bad-env"}, {"from", "Codex"}, {"what", "x"}},
              })));
}

TEST_F(McpImportTest, ImportsTheChosenIntoConfigAndSecrets) {
    // Built before the call: g++ 12 mishandles a braced list as a coroutine's argument.
    std::vector<std::string> chosen = {"shared", "web-api", "db-tools", "desk", "kept", "nothing"};
    // "kept" is already configured and "nothing" exists nowhere; both are passed over without
    // failing the import.
    auto view = rt.block_on(mcp_import(host, chosen));
    ASSERT_TRUE(view) << view.error();
    auto servers = host.config()->mcp.servers;
    EXPECT_EQ(servers.at("shared").command, "cursor-shared") << "the first source wins";
    EXPECT_EQ(servers.at("shared").args, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(servers.at("web-api").url, "http://localhost:8080/mcp");
    EXPECT_EQ(servers.at("db-tools").command, "dbt");
    EXPECT_EQ(servers.at("kept").command, "mine");
    EXPECT_FALSE(servers.at("kept").enabled);
    EXPECT_EQ(*host.store->get("mcp.web-api"), "Bearer c-tok");
    EXPECT_EQ(*host.store->get("mcp.desk"), "d-tok");
    // Compared as text, so this also fixes the order: the variables are stored by name, without N.
    EXPECT_EQ(*host.store->get("mcp.db-tools.env"), R"({"A":"1","B":"2"})");
    std::string text = trelvin::testing::slurp(config::config_file());
    EXPECT_TRUE(text.starts_with("# mine\n")) << text;
    // The four imported servers and "kept".
    EXPECT_EQ((*view)["servers"].size(), 5u);

    // A variable name the secret store refuses stops the import there.
    std::vector<std::string> bad = {"bad-env"};
    auto refused = rt.block_on(mcp_import(host, bad));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "\"MY-VAR\" is not an environment variable name.");
}

TEST_F(McpImportTest, WithoutHomeNothingIsFound) {
    // The files from SetUp are still on disk; only the variable that leads to them is gone. It is
    // restored at the end of the test.
    trelvin::testing::ScopedEnv no_home("HOME", std::nullopt);
    auto listed = rt.block_on(mcp_importable(host));
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, ordered_json::array());
    std::vector<std::string> chosen = {"shared"};
    // A name that is not found is no error, so this import succeeds without adding anything.
    EXPECT_TRUE(rt.block_on(mcp_import(host, chosen)));
}

}  // namespace
}  // namespace trelvin::app::bridge
