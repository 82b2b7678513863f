/*
 * Checks the list of agents offered to the user, the default picked from it and the registry
 * entries shown beside it. Installation is simulated: the fixture points PATH at an empty folder
 * of its own, and tests drop small executable scripts there. Each list is built afresh from the
 * configuration and what is on disk at that moment, so a test changes either one and simply asks
 * again.
 */
#include "tabs/agent_list.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "testing/scoped_env.hpp"
#include "testing/test_home.hpp"

namespace trelvin::app::tabs {
namespace {

namespace fs = std::filesystem;

class AgentList : public testing::HomeTest {
protected:
    // Adapters are looked for on the search path only in the test's own folder.
    void SetUp() override { fs::create_directories(bin_); }

    // Both the name and the executable bit matter to the lookup. The stream is closed at the end
    // of its statement, before the mode is set.
    void install(const std::string& program) {
        const fs::path path = bin_ / program;
        std::ofstream(path) << "#!/bin/sh\n";
        ::chmod(path.c_str(), 0755);
    }

    config::Config config_ = config::default_config();
    // Must stay above path_, whose initializer reads it; members are initialized in the order they
    // are declared.
    fs::path bin_ = home_.root() / "bin";
    testing::ScopedEnv path_{"PATH", bin_.string()};
};

TEST_F(AgentList, SevenBuiltInWithoutConfiguration) {
    const auto list = acp_agent_list(config_);
    ASSERT_EQ(list.size(), 7u);
    // The order is part of the contract, since the default agent is the first installed one in it.
    const std::vector<std::string> keys = {"claude", "copilot",     "opencode", "codex",
                                           "gemini", "antigravity", "grok"};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(list[i].key, keys[i]);
        EXPECT_TRUE(list[i].built_in);
        EXPECT_FALSE(list[i].installed) << keys[i];
        EXPECT_EQ(list[i].config, std::nullopt);
    }
    EXPECT_EQ(list[0].name, "Claude Code");
    EXPECT_EQ(list[0].detail, "Runs the Claude Code CLI in its own process, on its own account.");
    EXPECT_EQ(
        acp_agents_json(list)[0].dump(),
        R"({"key":"claude","name":"Claude Code","detail":"Runs the Claude Code CLI in its own process, on )"
        R"(its own account.","built_in":true,"installed":false,"missing":false,"unconfined":false,"config":null})");
}

// An entry under a built-in's key changes that row in place and keeps its detail text. Other
// entries follow the seven built-ins sorted by key, so alpha is at 7 and zeta at 8 although zeta
// was added first. Without a name, the key is shown.
TEST_F(AgentList, OwnEntriesRenameBuiltInsAndFollowInKeyOrder) {
    config_.acp["claude"] = {"/bin/true", {}, "Mine", {}};
    config_.acp["zeta"] = {"z-agent", {"--x"}, std::nullopt, {{"K", "v"}}};
    config_.acp["alpha"] = {"a-agent", {}, "Alpha", {}};
    const auto list = acp_agent_list(config_);
    ASSERT_EQ(list.size(), 9u);
    EXPECT_EQ(list[0].name, "Mine");
    EXPECT_EQ(list[0].detail, "Runs the Claude Code CLI in its own process, on its own account.");
    EXPECT_TRUE(list[0].installed);
    EXPECT_EQ(list[0].config, config_.acp["claude"]);
    EXPECT_EQ(list[7].key, "alpha");
    EXPECT_EQ(list[7].name, "Alpha");
    EXPECT_EQ(list[8].key, "zeta");
    EXPECT_EQ(list[8].name, "zeta");
    EXPECT_EQ(list[8].detail, "Your own ACP agent, from [acp.zeta] in config.toml.");
    EXPECT_FALSE(list[8].built_in);
    EXPECT_EQ(acp_agents_json(list)[8]["config"].dump(),
              R"({"command":"z-agent","args":["--x"],"name":null,"env":{"K":"v"}})");
}

// Claude is the answer both when nothing is installed and when its adapter is. In between, codex
// wins only because no built-in ahead of it is installed.
TEST_F(AgentList, DefaultIsTheFirstInstalledElseClaude) {
    EXPECT_EQ(pick_default_agent(config_), "claude");
    install("codex-acp");
    EXPECT_EQ(pick_default_agent(config_), "codex");
    install("claude-agent-acp");
    EXPECT_EQ(pick_default_agent(config_), "claude");
}

TEST_F(AgentList, AnEntryWhoseProgramIsNotHereIsMissingAndNeverTheDefault) {
    install("here-agent");
    // An own agent's program may have spaces in its path.
    const fs::path script = home_.root() / "my agent.sh";
    std::ofstream(script) << "#!/bin/sh\n";
    ::chmod(script.c_str(), 0755);
    // Created without an executable bit, so it exists and still does not count as a program.
    const fs::path plain = home_.root() / "notes.txt";
    std::ofstream(plain) << "not a program\n";
    // An own agent's command is its program whole; a built-in's own command
    // is split into words, the first the program, as each is started.
    struct Row {
        std::string command;
        bool own_here;
        bool built_in_here;
    };
    // "here-agent --acp" is looked up whole for an own agent, and no file has that name, while a
    // built-in looks for just "here-agent". The script's path goes the other way: whole it is
    // found, but split at its space it names a file that does not exist. The last row is a
    // directory, which is no program despite its execute bits.
    const std::vector<Row> rows = {
        {"here-agent", true, true},
        {"here-agent --acp", false, true},
        {script.string(), true, false},
        {"gone-agent", false, false},
        {(home_.root() / "gone").string(), false, false},
        {plain.string(), false, false},
        {home_.root().string(), false, false},
    };
    // In the script row the own agent is installed and codex is not, and the default is still
    // claude: an installed own agent is not picked as the default.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        config::Config config = config::default_config();
        config.acp["mine"] = {row.command, {}, std::nullopt, {}};
        config.acp["codex"] = {row.command, {}, std::nullopt, {}};
        const auto list = acp_agent_list(config);
        // Dereferences the result unchecked, which holds because the keys asked for are either
        // configured just above or built in.
        const auto of = [&](const std::string& key) {
            return *std::find_if(list.begin(), list.end(),
                                 [&](const AcpAgentInfo& a) { return a.key == key; });
        };
        EXPECT_EQ(of("mine").installed, row.own_here);
        EXPECT_EQ(of("mine").missing, !row.own_here);
        EXPECT_EQ(of("codex").installed, row.built_in_here);
        EXPECT_EQ(of("codex").missing, !row.built_in_here);
        // Missing is about a configured command that cannot be found. Claude has no entry here, so
        // it is merely not installed.
        EXPECT_FALSE(of("claude").missing);
        // Codex is the first built-in that can start only when its program is here.
        EXPECT_EQ(pick_default_agent(config), row.built_in_here ? "codex" : "claude");
    }
}

TEST_F(AgentList, RegistryEntriesTheBuiltInsCoverAreNotOffered) {
    config_.acp["my-agent"] = {"x", {}, std::nullopt, {}};
    const auto entries = json::ordered_json::parse(
        R"([{"id":"claude-acp"},{"id":"my-agent","name":"M"},{"id":"other"},{"id":"grok-build"}])");
    // claude-acp and grok-build drop out as covered by built-ins. An id that is already configured
    // stays in the offer and is marked as added, with its other fields kept.
    const auto offered = registry_agents_to_offer(entries, config_);
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0].dump(), R"({"id":"my-agent","name":"M","added":true})");
    EXPECT_EQ(offered[1].dump(), R"({"id":"other","added":false})");
}

}  // namespace
}  // namespace trelvin::app::tabs
