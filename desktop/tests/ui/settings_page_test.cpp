// The settings sheet in the real window on a private X server, driven
// through the page as a person would: MCP servers added as a program and by
// a failing command, switched off, imported from another tool's settings
// and removed. The servers are the MCP SDK's own server program, and the
// tokens and variables go to the real keyring that scripts/test starts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "paths/paths.hpp"
#include "process/search_path.hpp"
#include "support/page_steps.hpp"
#include "testing/run_child.hpp"
#include "testing/slurp.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class SettingsPage : public trelvin::testing::PageSteps {
protected:
    SettingsPage() : PageSteps({.window_manager = true}) {}

    // The application on the test's own bus, where the keyring is.
    void start_with_keyring() { start_app_on_test_bus(); }

    // A selector for the row of the server `name`.
    static std::string row(const std::string& name) { return ".mcp-server[data-name=\"" + name + "\"]"; }

    std::string config_text() {
        return trelvin::testing::slurp(trelvin::paths::config_dir() / "config.toml");
    }
};

TEST_F(SettingsPage, McpServersAreAddedSwitchedImportedAndRemoved) {
    if (std::getenv("TRELVIN_TEST_KEYRING") == nullptr)
        GTEST_SKIP() << "needs the keyring that scripts/test starts";
    const fs::path script = trelvin::testing::source_path("testing/mcp_sdk/sdk_server.mjs");
    if (!fs::exists(script.parent_path() / "node_modules/@modelcontextprotocol/sdk") ||
        !trelvin::process::find_program("node"))
        GTEST_SKIP() << "node or the MCP SDK is missing; run scripts/setup";
    // Another tool's settings hold one more server to take over.
    fs::create_directories(home_.home() / ".cursor");
    std::ofstream(home_.home() / ".cursor" / "mcp.json")
        << json{{"mcpServers",
                 {{"from cursor",
                   {{"command", "node"}, {"args", {script.string()}}, {"env", {{"PEER_TOOLS", "2"}}}}}}}}
               .dump();
    ASSERT_NO_FATAL_FAILURE(start_with_keyring());

    // Opened from the title bar, on the MCP servers page.
    click(".titlebar .open-settings");
    ASSERT_TRUE(shows(".settings[role=dialog]"));
    click(".settings-page-link[data-page=mcp]");
    ASSERT_TRUE(shows(".mcp-settings .settings-empty"));
    shot("mcp-1-empty");

    // Added as a program with a variable: connected, with its tools.
    type_into(".mcp-add-name", " page-sdk ");
    type_into(".mcp-add-command", "node " + script.string());
    type_into(".mcp-add-env", "PEER_TOOLS=3\n");
    ASSERT_TRUE(shows(".mcp-add-submit:not([disabled])"));
    click(".mcp-add-submit");
    ASSERT_TRUE(shows(row("page-sdk") + " .mcp-state.ok"));
    EXPECT_EQ(text_of(row("page-sdk") + " .mcp-state"), "3 tools");
    EXPECT_NE(text_of(row("page-sdk") + " .mcp-line").find("PEER_TOOLS"), std::string::npos);
    // The form is cleared for the next one; the variable's value is never shown.
    EXPECT_EQ(eval("return document.querySelector('.mcp-add-name').value;"), "");
    EXPECT_EQ(eval("return document.body.textContent.includes('PEER_TOOLS=3');"), false);
    shot("mcp-2-added");

    // A server whose program does not exist is listed with its failure.
    type_into(".mcp-add-name", "page-broken");
    type_into(".mcp-add-command", (home_.root() / "no-such-server").string());
    click(".mcp-add-submit");
    ASSERT_TRUE(shows(row("page-broken") + " .mcp-state.failed"));
    EXPECT_FALSE(text_of(row("page-broken") + " .mcp-error").empty());
    // A refused input is answered in the backend's words and adds nothing.
    type_into(".mcp-add-name", "db tools");
    type_into(".mcp-add-command", "node x.js");
    click(".mcp-add-submit");
    ASSERT_TRUE(shows(".mcp-settings > .error"));
    EXPECT_EQ(text_of(".mcp-settings > .error"), "A server name can hold letters, digits, - and _ only.");
    EXPECT_EQ(eval("return document.querySelectorAll('.mcp-server').length;"), 2);
    shot("mcp-3-failed");

    // Switched off: no tools, and config.toml says so.
    click(row("page-sdk") + " .mcp-enabled");
    ASSERT_TRUE(shows(row("page-sdk") + " .mcp-state.off"));
    EXPECT_NE(config_text().find("enabled = false"), std::string::npos) << config_text();
    shot("mcp-4-off");

    // Imported from the other tool under its cleaned name, and connected.
    click(".mcp-find-importable");
    ASSERT_TRUE(shows(".mcp-importable li"));
    EXPECT_NE(text_of(".mcp-importable li").find("from-cursor"), std::string::npos);
    EXPECT_NE(text_of(".mcp-importable li").find("Cursor"), std::string::npos);
    shot("mcp-5-importable");
    click(".mcp-import-chosen");
    ASSERT_TRUE(shows(row("from-cursor") + " .mcp-state.ok"));
    EXPECT_EQ(text_of(row("from-cursor") + " .mcp-state"), "2 tools");
    shot("mcp-6-imported");

    // Removed after a second press that confirms it.
    click(row("page-broken") + " .mcp-remove");
    ASSERT_TRUE(shows(row("page-broken") + " .mcp-remove.confirm"));
    EXPECT_TRUE(shows(row("page-broken")));
    click(row("page-broken") + " .mcp-remove");
    ASSERT_TRUE(holds("document.querySelector('" + row("page-broken") + "') === null"));
    EXPECT_EQ(config_text().find("page-broken"), std::string::npos) << config_text();
    EXPECT_EQ(eval("return [...document.querySelectorAll('.mcp-server')].map(r => r.dataset.name);"),
              (json{"from-cursor", "page-sdk"}));
    shot("mcp-7-removed");

    // Escape closes the sheet.
    press("Escape");
    ASSERT_TRUE(holds("document.querySelector('.settings') === null"));
}

TEST_F(SettingsPage, AgentsAreListedAndTheirVariablesMasked) {
    fs::create_directories(trelvin::paths::config_dir());
    std::ofstream(trelvin::paths::config_dir() / "config.toml")
        << "[agents]\nunconfined = [\"fake\"]\n\n"
        << "[acp.fake]\nname = \"Fake agent\"\ncommand = \""
        << trelvin::testing::bin_path("fake_agent").string()
        << "\"\nargs = [\"--log\", \"/dev/null\"]\nenv = { FAKE_TOKEN = \"hunter2\" }\n";
    ASSERT_NO_FATAL_FAILURE(start_app());

    // Ctrl+, opens the sheet on the agents page.
    press("ctrl+comma");
    ASSERT_TRUE(shows(".agent-settings .agent-row"));
    // The seven built-in agents, then one's own, with the default marked.
    EXPECT_EQ(eval("return [...document.querySelectorAll('.agent-row')].map(r => r.dataset.key);"),
              (json{"claude", "copilot", "opencode", "codex", "gemini", "antigravity", "grok", "fake"}));
    EXPECT_EQ(eval("return document.querySelectorAll('.agent-row .badge.default').length;"), 1);
    EXPECT_NE(text_of(".agent-row[data-key=fake] .agent-command").find("fake_agent --log /dev/null"),
              std::string::npos);
    // Set to run unconfined: its card says so, and no other card does.
    EXPECT_TRUE(text_of(".agent-row[data-key=fake] .agent-unconfined").starts_with("Runs unconfined"));
    EXPECT_EQ(eval("return document.querySelectorAll('.agent-unconfined').length;"), 1);
    shot("agents-1-list");

    // Its editor shows the variable's name; its value never reaches the page.
    click(".agent-row[data-key=fake] .agent-edit");
    ASSERT_TRUE(shows(".agent-editor .env-row"));
    EXPECT_EQ(eval("return document.querySelector('.env-name').value;"), "FAKE_TOKEN");
    EXPECT_EQ(eval("return document.querySelector('.env-value').value;"), "");
    EXPECT_EQ(eval("return document.querySelector('.env-value').type;"), "password");
    EXPECT_EQ(eval("return document.querySelector('.agent-display').value;"), "Fake agent");
    shot("agents-2-editor");

    // Saved with a new name: the value it never saw is kept as stored.
    type_into(".agent-display", "Renamed agent");
    click(".agent-save");
    ASSERT_TRUE(holds("document.querySelector('.agent-editor') === null"));
    EXPECT_EQ(text_of(".agent-row[data-key=fake] .agent-name"), "Renamed agent");
    const std::string config = trelvin::testing::slurp(trelvin::paths::config_dir() / "config.toml");
    EXPECT_NE(config.find("hunter2"), std::string::npos) << config;
    EXPECT_NE(config.find("Renamed agent"), std::string::npos) << config;

    // The open tab's agent has not started: no way to sign in is known yet,
    // and a restart is quietly done.
    ASSERT_TRUE(shows(".agent-sign-in:not([disabled])"));
    click(".agent-sign-in");
    ASSERT_TRUE(shows(".sign-in"));
    // "Signing in…" shows until the agent's answer arrives.
    EXPECT_TRUE(
        holds("document.querySelector('.sign-in p')?.textContent === "
              "'This agent names no way to sign in; see its own documentation.'"))
        << text_of(".sign-in p");
    click(".agent-restart");
    ASSERT_TRUE(
        holds("document.querySelector('.tab-agent .settings-empty')?.textContent === 'The agent starts "
              "again with the tab\\'s next message.'"));
    EXPECT_EQ(eval("return document.querySelector('.agent-settings > .error') === null;"), true);
    shot("agents-3-saved");
}

TEST_F(SettingsPage, ASignInUnderWayShowsWhatTheAgentAsksAndCanBeGivenUp) {
    const fs::path scenario = home_.root() / "scenario.txt";
    std::ofstream(scenario) << R"(
on initialize
  reply {"protocolVersion":1,"authMethods":[{"id":"browser","name":"Browser","type":"agent"}]}
on authenticate
  stderr Open https://auth.example.test/device in a browser and type WXYZ-1234
)";
    fs::create_directories(trelvin::paths::config_dir());
    std::ofstream(trelvin::paths::config_dir() / "config.toml")
        << "[acp.fake]\ncommand = \"" << trelvin::testing::bin_path("fake_agent").string()
        << "\"\nargs = [\"--scenario\", \"" << scenario.string() << "\"]\n";
    fs::create_directories(home_.root() / "work");
    ASSERT_NO_FATAL_FAILURE(start_app());
    json made = invoke("create_agent", {{"space", (home_.root() / "work").string()}, {"acpAgent", "fake"}});
    ASSERT_TRUE(made["ok"].get<bool>()) << made.dump();
    const std::string tab = made["value"]["id"];
    ASSERT_TRUE(invoke("hosted_config", {{"session", tab}, {"start", true}})["ok"].get<bool>());
    // The new tab shows as the rail's second.
    ASSERT_TRUE(holds("document.querySelectorAll('.tab').length === 2"));
    (void)eval("document.querySelectorAll('.tab')[1].click(); return null;");
    ASSERT_TRUE(holds("document.querySelectorAll('.tab')[1].getAttribute('aria-current') === 'true'"));

    press("ctrl+comma");
    ASSERT_TRUE(shows(".agent-sign-in:not([disabled])"));
    click(".agent-sign-in");
    ASSERT_TRUE(shows(".sign-in.signing .sign-in-url"))
        << eval("return document.querySelector('.tab-agent').innerText;").dump() << app_->stderr_text();
    EXPECT_EQ(text_of(".sign-in-url"), "https://auth.example.test/device");
    EXPECT_EQ(text_of(".sign-in-said"),
              "Open https://auth.example.test/device in a browser and type WXYZ-1234");
    // The rest of the sheet does not wait on it.
    EXPECT_EQ(eval("return document.querySelector('.agent-restart').disabled;"), false);
    EXPECT_EQ(eval("return document.querySelector('.agent-edit').disabled;"), false);
    shot("agents-4-signing-in");

    click(".sign-in-cancel");
    ASSERT_TRUE(shows(".sign-in-error"));
    EXPECT_EQ(text_of(".sign-in-error"), "Signing in was cancelled.");
    EXPECT_EQ(eval("return document.querySelector('.sign-in.signing') === null;"), true);
}

TEST_F(SettingsPage, ABuiltInAgentsEntryOffersNoVariablesAndSaysHowItSignsIn) {
    ASSERT_NO_FATAL_FAILURE(start_app());
    press("ctrl+comma");
    ASSERT_TRUE(shows(".agent-row[data-key=claude] .agent-edit"));
    click(".agent-row[data-key=claude] .agent-edit");
    ASSERT_TRUE(shows(".agent-editor .builtin-sign-in"));
    EXPECT_EQ(eval("return document.querySelector('.agent-editor .env-rows') === null;"), true);
    EXPECT_NE(text_of(".builtin-sign-in").find("signs in its own way"), std::string::npos);
    // One's own agent still takes them.
    click(".agent-add");
    ASSERT_TRUE(shows(".agent-editor .env-rows"));
    EXPECT_EQ(eval("return document.querySelector('.builtin-sign-in') === null;"), true);
}

}  // namespace
