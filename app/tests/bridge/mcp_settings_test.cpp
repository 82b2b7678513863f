// The MCP settings commands over a private home: config.toml and the secret
// store written, the view read back; servers on MCP's own SDK connected.
#include "bridge/mcp_settings.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "async/runtime.hpp"
#include "config/config.hpp"
#include "process/search_path.hpp"
#include "support/mcp_settings_host.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/run_child.hpp"
#include "testing/slurp.hpp"
#include "testing/test_home.hpp"

namespace trelvin::app::bridge {
namespace {

namespace fs = std::filesystem;

TEST(CheckedServerUrl, UrlsOnThisComputerOrOverHttps) {
    // Folds the three possible results into one string, so the table below can tell a text that is
    // no URL, and may be a command, from a URL that is refused.
    auto normalised = [](std::string_view text) -> std::string {
        auto checked = checked_server_url(text);
        if (std::holds_alternative<NotAUrl>(checked)) return "no url";
        if (auto* r = std::get_if<UrlRefusal>(&checked)) return "refused: " + r->message;
        return std::get<ServerUrl>(checked).normalised;
    };
    const std::string remote =
        "refused: A remote server needs https:// \u2014 http:// is only for one on this machine.";
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"http://localhost:8080/mcp", "http://localhost:8080/mcp"},
        {"http://127.0.0.1:9000/mcp", "http://127.0.0.1:9000/mcp"},
        {"http://[::1]:9000/", "http://[::1]:9000/"},
        {"http://LOCALHOST:8080/mcp", "http://localhost:8080/mcp"},
        {"http://127.1/", "http://127.0.0.1/"},
        {"https://MCP.Example.com", "https://mcp.example.com/"},
        {"https://mcp.example.com:443/x", "https://mcp.example.com/x"},
        {"http://192.168.1.5/mcp", remote},
        {"http://localhost.evil.example/", remote},
        {"HTTP://localhost/", "no url"},
        {"node server.js", "no url"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(normalised(text), want) << text;
    // Only the start is compared, since more detail follows it. The second URL is refused while
    // being parsed, before the question of a remote host comes up.
    EXPECT_TRUE(normalised("http://").starts_with("refused: Not a URL: "));
    EXPECT_TRUE(normalised("http://127.0.0.1.evil.example/").starts_with("refused: Not a URL: "));
}

class McpSettingsTest : public ::testing::Test {
protected:
    // Records the failure and returns a null value in place of a missing one, so a failed command
    // does not end the test program by reading an empty result.
    ordered_json ok(CommandResult r) {
        EXPECT_TRUE(r) << (r ? "" : r.error());
        return r ? *r : ordered_json();
    }
    // The counterpart of ok(): an unexpected success is recorded and gives an empty message, which
    // then fails the comparison too.
    std::string fails(CommandResult r) {
        EXPECT_FALSE(r);
        return r ? "" : r.error();
    }
    std::string config_text() { return trelvin::testing::slurp(config::config_file()); }

    trelvin::testing::TestHome home;
    async::Runtime rt{2, 2};
    TestMcpSettingsHost host{rt, std::chrono::milliseconds(500)};
};

TEST_F(McpSettingsTest, AddChecksItsInputBeforeWritingAnything) {
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"db.tools", "A server name can hold letters, digits, - and _ only."},
        {"db tools", "A server name can hold letters, digits, - and _ only."},
        {"d\u00e9", "A server name can hold letters, digits, - and _ only."},
        {"   ", "A server name can hold letters, digits, - and _ only."},
    };
    for (const auto& [name, text] : bad)
        EXPECT_EQ(fails(rt.block_on(mcp_add(host, name, "node x", {}, {}))), text) << name;
    // Spaces and tabs alone count as no command.
    EXPECT_EQ(fails(rt.block_on(mcp_add(host, "ok", " \t ", {}, {}))),
              "Give the command that starts the server, or its URL.");
    EXPECT_EQ(fails(rt.block_on(mcp_add(host, "ok", "http://10.0.0.1/mcp", "t", {}))),
              "A remote server needs https:// \u2014 http:// is only for one on this machine.");
    // Covers the refusals above: none of them may have created the file. For the variable names
    // below only the message is checked.
    EXPECT_FALSE(fs::exists(config::config_file()));
    EXPECT_EQ(fails(rt.block_on(
                  mcp_add(host, "ok", "prog", {}, std::map<std::string, std::string>{{"MY-VAR", "1"}}))),
              "\"MY-VAR\" is not an environment variable name.");
    EXPECT_EQ(
        fails(rt.block_on(mcp_add(host, "ok", "prog", {}, std::map<std::string, std::string>{{"", "1"}}))),
        "\"\" is not an environment variable name.");
}

TEST_F(McpSettingsTest, AddSwitchRemoveRoundTrip) {
    {
        // An ofstream does not create directories, so the file would silently not be written
        // without this.
        fs::create_directories(config::config_file().parent_path());
        std::ofstream(config::config_file()) << "# my settings\n[mcp]\nshare_tools = true # keep sharing\n";
    }
    // A URL server: the token is trimmed into the store, an environment is not kept.
    ASSERT_TRUE(host.store->set("mcp.web.env", R"({"OLD":"1"})"));
    // Adding succeeds although the server cannot be reached: the entry is saved, and the failure
    // shows up only as the "error" of its row in the view.
    auto view = ok(rt.block_on(mcp_add(host, "web", "http://LOCALHOST:1/mcp", "  tok  ",
                                       std::map<std::string, std::string>{{"A", "1"}})));
    EXPECT_EQ(*host.store->get("mcp.web"), "tok");
    // The environment stored under this name before is removed too, so a server changed from
    // program to URL leaves no old variables behind.
    EXPECT_EQ(*host.store->get("mcp.web.env"), std::nullopt);
    ASSERT_EQ(view["servers"].size(), 1u);
    const auto& web = view["servers"][0];
    EXPECT_EQ(web["url"], "http://localhost:1/mcp");
    EXPECT_EQ(web["command"], "");
    // The view says only that a token is stored, not what it is.
    EXPECT_EQ(web["token"], true);
    EXPECT_EQ(web["tools"], 0);
    EXPECT_TRUE(web["error"].get<std::string>().find(
                    "Could not reach the MCP server at http://localhost:1/mcp") != std::string::npos)
        << web.dump();
    EXPECT_NE(config_text().find("# my settings"), std::string::npos) << "comments are kept";

    // A program server, split at white space, quotes kept inside words.
    ASSERT_TRUE(host.store->set("mcp.prog", "old token"));
    // The reverse case: a program keeps its environment but no token, so the one passed here is
    // dropped and the old one deleted. The name is trimmed before use.
    ok(rt.block_on(mcp_add(host, "  prog  ", "run-server \"My Folder\"", "ignored",
                           std::map<std::string, std::string>{{"B", "2"}, {"1ABC", "3"}})));
    auto cfg = host.config()->mcp.servers.at("prog");
    EXPECT_EQ(cfg.command, "run-server");
    // Quotes do not group words: "My Folder" becomes two arguments, each keeping its quote
    // character.
    EXPECT_EQ(cfg.args, (std::vector<std::string>{"\"My", "Folder\""}));
    EXPECT_EQ(*host.store->get("mcp.prog"), std::nullopt);
    // A variable name may begin with a digit here; the text is stored with the names in order.
    EXPECT_EQ(*host.store->get("mcp.prog.env"), R"({"1ABC":"3","B":"2"})");

    EXPECT_EQ(fails(rt.block_on(mcp_set_enabled(host, "nope", false))), "No MCP server named nope.");
    view = ok(rt.block_on(mcp_set_enabled(host, "web", false)));
    // The view is sorted by name, so prog is at 0 and web at 1.
    EXPECT_EQ(view["servers"][1]["name"], "web");
    EXPECT_EQ(view["servers"][1]["enabled"], false);
    // A disabled server is not reported as unreachable; the earlier error is gone.
    EXPECT_EQ(view["servers"][1]["error"], nullptr);

    view = ok(rt.block_on(mcp_set_share(host, false)));
    EXPECT_EQ(view["share_tools"], false);

    // The leading space is not trimmed here, unlike in mcp_add, so this matches no server and
    // removes nothing, yet still succeeds.
    view = ok(rt.block_on(mcp_remove(host, " web")));
    EXPECT_EQ(view["servers"].size(), 2u) << "the name is taken as it arrives";
    view = ok(rt.block_on(mcp_remove(host, "web")));
    EXPECT_EQ(view["servers"].size(), 1u);
    // Removing a server also deletes its token, so a later server of the same name does not
    // inherit it.
    EXPECT_EQ(*host.store->get("mcp.web"), std::nullopt);
    // Removing an unknown name is no error, whereas mcp_set_enabled refuses one.
    ok(rt.block_on(mcp_remove(host, "never-there")));
    EXPECT_NE(config_text().find("# my settings"), std::string::npos);
}

TEST_F(McpSettingsTest, AnSdkServerAddedAsAProgramShowsItsTools) {
    fs::path script = trelvin::testing::source_path("testing/mcp_sdk/sdk_server.mjs");
    if (!fs::exists(script.parent_path() / "node_modules/@modelcontextprotocol/sdk") ||
        !process::find_program("node"))
        GTEST_SKIP() << "node or the MCP SDK is missing; run scripts/setup";
    // The command is split at white space without regard to quotes, so this works only while the
    // script's path has no space in it.
    auto view = ok(rt.block_on(mcp_add(host, "sdk", "node " + script.string(), {},
                                       std::map<std::string, std::string>{{"PEER_TOOLS", "7"}})));
    ASSERT_EQ(view["servers"].size(), 1u);
    // The count equals PEER_TOOLS, which shows that the variable reached the started program.
    EXPECT_EQ(view["servers"][0]["tools"], 7) << view.dump();
    // The view lists the names of the variables and leaves out their values.
    EXPECT_EQ(view["servers"][0]["env"], ordered_json::array({"PEER_TOOLS"}));
    EXPECT_EQ(view["servers"][0]["error"], nullptr);
    // Reading the settings without changing them must still show the connected server's tools.
    view = ok(rt.block_on(mcp_settings(host)));
    EXPECT_EQ(view["servers"][0]["tools"], 7);
    view = ok(rt.block_on(mcp_set_enabled(host, "sdk", false)));
    EXPECT_EQ(view["servers"][0]["tools"], 0);
    // Switching the server off also drops its live connection; it is not just hidden from the
    // view.
    EXPECT_TRUE(host.connections()->servers.empty());
}

}  // namespace
}  // namespace trelvin::app::bridge
