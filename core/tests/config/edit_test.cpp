/*
 * Runs the config edit functions against a config file in a test home directory and judges each
 * result in two ways. load() parses the file again to compare values, while text() returns the raw
 * bytes to check comments, layout and key order. write() seeds earlier content where a test needs
 * it. A successful edit must leave the rest of the file's settings alone, and a failed edit must
 * leave the file's bytes unchanged.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "config/config.hpp"
#include "config/edit.hpp"
#include "paths/paths.hpp"
#include "testing/test_home.hpp"

namespace trelvin::config {
namespace {

namespace fs = std::filesystem;

class ConfigEdit : public testing::HomeTest {
protected:
    std::string text() const {
        // Binary mode keeps "\r\n" as it stands on every platform, so comparisons of whole texts
        // hold.
        std::ifstream in(config_file(), std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    void write(std::string_view t) {
        fs::create_directories(paths::config_dir());
        std::ofstream(config_file(), std::ios::binary | std::ios::trunc) << t;
    }
    Config load() {
        auto c = load_config_file();
        EXPECT_TRUE(c) << c.error().message();
        // A failed load has already been recorded, so a default Config lets the caller's own
        // comparisons run without reading the value of a failed result.
        return c ? *c : Config{};
    }
};

TEST_F(ConfigEdit, ShareSwitchOnAFreshMachineCreatesFolderAndFile) {
    fs::remove_all(home_.home() / ".config");
    ASSERT_TRUE(set_mcp_share_tools(false));
    EXPECT_TRUE(fs::is_regular_file(config_file()));
    EXPECT_EQ(load().mcp, (McpConfig{false, {}}));
}

TEST_F(ConfigEdit, AgentEntryReadsBackAsWritten) {
    AcpAgentConfig agent{
        "npx", {"-y", "@example/agent with space", ""}, std::nullopt, {{"B", "2"}, {"A", "1"}}};
    ASSERT_TRUE(set_acp_agent_config("claude", agent));
    ASSERT_TRUE(set_acp_agent_config("my agent", AcpAgentConfig{"run", {}, "Mine", {}}));
    Config c = load();
    EXPECT_EQ(c.acp, (AcpAgents{{"claude", agent}, {"my agent", {"run", {}, "Mine", {}}}}));
    const std::string t = text();
    // The agents are written without a bare [acp] header. The env keys come out sorted: A precedes
    // B although B was given first.
    EXPECT_EQ(t.find("[acp]\n"), std::string::npos) << t;
    EXPECT_LT(t.find("A = "), t.find("B = ")) << t;

    ASSERT_TRUE(set_acp_agent_config("claude", std::nullopt));
    EXPECT_EQ(load().acp, (AcpAgents{{"my agent", {"run", {}, "Mine", {}}}}));
}

TEST_F(ConfigEdit, ServerEntryReadsBackAndRemovingAMissingOneLeavesEmptyTables) {
    // Removing an unknown name succeeds and still writes the file: an empty [mcp.servers] table
    // appears, while share_tools reads as its default, true.
    ASSERT_TRUE(set_mcp_server("nope", std::nullopt));
    EXPECT_EQ(load().mcp, (McpConfig{true, {}}));
    EXPECT_NE(text().find("[mcp.servers]"), std::string::npos) << text();

    McpServerConfig web{"", {}, "http://127.0.0.1:7000/mcp", false};
    McpServerConfig fs_server{"mcp-fs", {"--root", "/home/ada"}, std::nullopt, true};
    ASSERT_TRUE(set_mcp_server("web", web));
    ASSERT_TRUE(set_mcp_server("fs", fs_server));
    EXPECT_EQ(load().mcp.servers, (McpServers{{"fs", fs_server}, {"web", web}}));
    EXPECT_EQ(text().find("command = \"\""), std::string::npos) << text();
}

TEST_F(ConfigEdit, SkillListsMoveANameToTheEndOnce) {
    write("[skills]\noff = [\"a\", \"b\", \"a\"]\n");
    // Switching a skill off drops the earlier copies before appending the name: [a, b, a] becomes
    // [b], then [b, a].
    ASSERT_TRUE(set_skill_off("a", true));
    EXPECT_EQ(load().skills.off, (std::vector<std::string>{"b", "a"}));
    ASSERT_TRUE(set_skill_off("a", false));
    ASSERT_TRUE(set_skill_off("b", false));
    EXPECT_EQ(load().skills.off, std::vector<std::string>{});

    ASSERT_TRUE(set_skill_roots("/home/ada/skills/", true));
    // Roots are matched as written. The path without the trailing slash differs from the stored
    // one, so this removal succeeds and takes nothing out.
    ASSERT_TRUE(set_skill_roots("/home/ada/skills", false));
    EXPECT_EQ(load().skills.roots, std::vector<fs::path>{"/home/ada/skills/"});
}

TEST_F(ConfigEdit, StyleKeepsThePersonsCommentsAndEverythingElse) {
    const std::string head = "# my settings\r\n\r\n[api]\r\nmodel = 'x'  # pinned\r\n\r\n";
    write(head + "[style]\r\n# why terse\r\nterse = false\r\nlean = true\r\n");
    ASSERT_TRUE(set_style(true, false));
    EXPECT_TRUE(text().starts_with(head)) << text();
    EXPECT_NE(text().find("# why terse"), std::string::npos) << text();
    EXPECT_EQ(load().style, (StyleConfig{true, false}));
}

TEST_F(ConfigEdit, SectionFromABackupReplacesTheWholeOldOne) {
    write("[budget]\n# keep it cheap\nday_tokens = 5\n\n[style]\nlean = true\n");
    toml::Value budget(toml::Value::Table{{"message_tokens", 7}});
    // The new table replaces the old one and is not merged into it: day_tokens = 5 is gone and
    // reads as 0, and the comment inside the section goes with it.
    ASSERT_TRUE(set_config_section("budget", budget));
    Config c = load();
    EXPECT_EQ(c.budget, (BudgetConfig{7, 0, 0}));
    EXPECT_EQ(c.style, (StyleConfig{false, true}));
    EXPECT_EQ(text().find("keep it cheap"), std::string::npos) << text();

    // A section may also be a plain array. In TOML a bare key after the [style] header would
    // belong to style, so tools has to land above the headers to be read back here.
    ASSERT_TRUE(set_config_section("tools", toml::Value::string_list({"read", "bash"})));
    EXPECT_EQ(load().tools, (std::vector<std::string>{"read", "bash"}));
}

TEST_F(ConfigEdit, BrokenOrWrongKindFilesAreNeverWritten) {
    struct Case {
        const char* text;
        std::function<Result<void>()> edit;
        const char* message_part;
    };
    // The first case edits style while the damage is in the mcp header: the whole file has to
    // parse before any edit. The last one shows that even a removal refuses a value of the wrong
    // kind.
    const Case cases[] = {
        {"[mcp\nshare_tools = true\n", [] { return set_style(true, true); },
         " is not valid TOML: TOML parse error at line 1"},
        {"mcp = { share_tools = true }\n", [] { return set_mcp_share_tools(false); }, "[mcp] is not a table"},
        {"[skills]\noff = \"a\"\n", [] { return set_skill_off("a", true); }, "[skills] off is not an array"},
        {"acp = 1\n", [] { return set_acp_agent_config("x", std::nullopt); }, "[acp] is not a table"},
    };
    for (const Case& k : cases) {
        write(k.text);
        auto r = k.edit();
        ASSERT_FALSE(r) << k.text;
        EXPECT_EQ(r.error().kind(), CoreError::Kind::Config);
        EXPECT_NE(r.error().text().find(k.message_part), std::string::npos) << r.error().text();
        EXPECT_EQ(text(), k.text);
    }
}

}  // namespace
}  // namespace trelvin::config
