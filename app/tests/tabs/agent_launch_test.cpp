/*
 * Checks how an agent key and the configuration become a command to start, and how Copilot is
 * pointed at an instructions file. The launch tests fill the fixture's configuration first and
 * then prepare a key, comparing the command or the exact error text. The Copilot test calls its
 * function under different values of one environment variable, and looks at both the returned pair
 * and the file left on disk.
 */
#include "tabs/agent_launch.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "paths/paths.hpp"
#include "support/sessions_fixture.hpp"
#include "testing/scoped_env.hpp"

namespace trelvin::app::tabs {
namespace {

namespace fs = std::filesystem;

class AgentLaunch : public testing::SessionsTest {
protected:
    std::expected<agents::AdapterCommand, std::string> launch(const std::string& key) {
        return run(prepare_agent_launch(runtime_, {}, key, config_));
    }
    config::Config config_ = config::default_config();
};

TEST_F(AgentLaunch, OwnEntriesBuiltInReplacementsAndUnknownKeys) {
    // The fields are command, arguments, name and environment. The padded command comes back
    // trimmed, and the variables come back sorted by name, A before B.
    config_.acp["mine"] = {"  my-agent  ", {"--flag"}, std::nullopt, {{"B", "2"}, {"A", "1"}}};
    config_.acp["blank"] = {"   ", {}, std::nullopt, {}};
    config_.acp["claude"] = {"/bin/true", {"--x"}, "Mine", {{"IGNORED", "1"}}};

    auto mine = launch("mine");
    ASSERT_TRUE(mine) << mine.error();
    EXPECT_EQ(mine->program, "my-agent");
    EXPECT_EQ(mine->args, std::vector<std::string>{"--flag"});
    EXPECT_EQ(mine->env, (std::vector<std::pair<std::string, std::string>>{{"A", "1"}, {"B", "2"}}));
    EXPECT_TRUE(mine->installed);

    // A built-in agent takes only the command line of its entry.
    auto claude = launch("claude");
    ASSERT_TRUE(claude) << claude.error();
    EXPECT_EQ(claude->program, "/bin/true");
    EXPECT_EQ(claude->args, std::vector<std::string>{"--x"});
    EXPECT_TRUE(claude->env.empty());

    EXPECT_EQ(launch("blank").error(), "config error: The [acp] block names no command.");
    EXPECT_EQ(launch("nope").error(), "No [acp.nope] block in config.toml — was it removed?");
}

TEST_F(AgentLaunch, CopilotInstructionsFileAndItsVariable) {
    const fs::path folder = paths::data_dir() / "copilot-instructions";
    {
        // Unset explicitly, so a value from the developer's own shell cannot end up in the result.
        testing::ScopedEnv unset("COPILOT_CUSTOM_INSTRUCTIONS_DIRS", nullptr);
        auto pair = copilot_instructions_dir();
        ASSERT_TRUE(pair);
        EXPECT_EQ(pair->first, "COPILOT_CUSTOM_INSTRUCTIONS_DIRS");
        EXPECT_EQ(pair->second, folder.string());
    }
    std::ifstream in(folder / ".github/instructions/trelvin.instructions.md");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "---\napplyTo: \"**\"\n---\n" + std::string(kTabInstructions) + "\n");
    // Pins the length of the text, so an edit to the instructions has to change this number too.
    EXPECT_EQ(kTabInstructions.size(), 5197u);
    {
        // An earlier value is kept in front and the folder is added after a comma.
        testing::ScopedEnv earlier("COPILOT_CUSTOM_INSTRUCTIONS_DIRS", "/a,/b");
        EXPECT_EQ(copilot_instructions_dir()->second, "/a,/b," + folder.string());
    }
    {
        // Set but empty counts as unset; otherwise the result would begin with a stray comma.
        testing::ScopedEnv empty("COPILOT_CUSTOM_INSTRUCTIONS_DIRS", "");
        EXPECT_EQ(copilot_instructions_dir()->second, folder.string());
    }
    // A file where the folder should be: no variable, no failure.
    fs::remove_all(folder);
    std::ofstream(folder) << "x";
    EXPECT_EQ(copilot_instructions_dir(), std::nullopt);
}

}  // namespace
}  // namespace trelvin::app::tabs
