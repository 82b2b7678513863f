// What incognito chats leave on disk, and the start-up sweep that wipes it
// without reaching anything an incognito chat did not make.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "paths/paths.hpp"
#include "sessions/incognito.hpp"
#include "testing/scoped_env.hpp"
#include "testing/slurp.hpp"
#include "testing/test_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin::app::sessions;
using trelvin::testing::ScopedEnv;

TEST(AgentProjectDir, EveryOtherCharacterBecomesADash) {
    const fs::path cfg = "/c";
    EXPECT_EQ(agent_project_dir(cfg, "/home/ann/my proj"), fs::path("/c/projects/-home-ann-my-proj"));
    EXPECT_EQ(agent_project_dir(cfg, "/home/ann/dev.app"), fs::path("/c/projects/-home-ann-dev-app"));
    EXPECT_EQ(agent_project_dir(cfg, "/d/caf\xc3\xa9"), fs::path("/c/projects/-d-caf-"));
    EXPECT_EQ(agent_project_dir(cfg, "/d/x\xff"), fs::path("/c/projects/-d-x-"));
    EXPECT_EQ(agent_project_dir("/home/ann/.claude", "/home/ann/.local/share/x/chats/incognito/btw-1-0"),
              fs::path("/home/ann/.claude/projects/-home-ann--local-share-x-chats-incognito-btw-1-0"));
}

class Incognito : public trelvin::testing::HomeTest {
protected:
    fs::path chats() const { return incognito_chats_dir(); }
    fs::path agent_config() const { return home_.home() / ".claude"; }
    fs::path make(const fs::path& dir) {
        fs::create_directories(dir);
        trelvin::testing::spit(dir / "note.txt", "x");
        return dir;
    }
};

TEST_F(Incognito, FoldersComeFromTheDataFolderAndTheAgentsSettings) {
    EXPECT_EQ(chats(), trelvin::paths::data_dir() / "chats" / "incognito");
    {
        ScopedEnv unset("CLAUDE_CONFIG_DIR", nullptr);
        EXPECT_EQ(agent_config_dir(), home_.home() / ".claude");
    }
    {
        ScopedEnv unset("CLAUDE_CONFIG_DIR", nullptr);
        ScopedEnv ann("HOME", "/home/ann");
        EXPECT_EQ(agent_config_dir(), fs::path("/home/ann/.claude"));
        ScopedEnv garbled("HOME", "/home/\xff");
        EXPECT_EQ(agent_config_dir(), fs::path("./.claude"));
    }
    ScopedEnv set("CLAUDE_CONFIG_DIR", "/etc/claude-here");
    EXPECT_EQ(agent_config_dir(), fs::path("/etc/claude-here"));
    // gemini's folder is always in the home folder.
    EXPECT_EQ(gemini_config_dir(), home_.home() / ".gemini");
}

TEST_F(Incognito, ForgettingAChatTakesItsFolderAndStoredChatAndNothingOutside) {
    const fs::path project = make(home_.home() / "work" / "proj");
    const fs::path project_agent = make(agent_project_dir(agent_config(), fs::canonical(project)));
    const fs::path project_gemini = make(gemini_config_dir() / "tmp" / "proj");
    struct Case {
        const char* name;
        // Makes the entry; gives the folder to forget.
        std::function<fs::path()> place;
        bool qualifies;
    } cases[] = {
        {"a real folder", [&] { return make(chats() / "btw-1-0"); }, true},
        {"a folder already gone", [&] { return chats() / "btw-1-1"; }, true},
        {"a link to a project",
         [&] {
             fs::create_directories(chats());
             fs::create_directory_symlink(project, chats() / "btw-1-2");
             return chats() / "btw-1-2";
         },
         true},
        {"a grandchild", [&] { return make(chats() / "btw-1-3" / "inner"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = c.place();
        // The stored chat the agent keyed by the folder's canonical place.
        const fs::path key =
            make(agent_project_dir(agent_config(), fs::canonical(chats()) / folder.filename()));
        // gemini's, by the folder's name.
        const fs::path gemini_chat = make(gemini_config_dir() / "tmp" / folder.filename() / "chats");
        const fs::path gemini_history = make(gemini_config_dir() / "history" / folder.filename());
        EXPECT_EQ(agent_chat_folder(chats(), agent_config(), folder), c.qualifies);
        EXPECT_EQ(fs::exists(fs::symlink_status(folder)), !c.qualifies);
        EXPECT_EQ(fs::exists(key), !c.qualifies);
        EXPECT_EQ(fs::exists(gemini_chat), !c.qualifies);
        EXPECT_EQ(fs::exists(gemini_history), !c.qualifies);
        EXPECT_TRUE(fs::exists(project / "note.txt"));
        EXPECT_TRUE(fs::exists(project_agent / "note.txt"));
        EXPECT_TRUE(fs::exists(project_gemini / "note.txt"));
    }
}

TEST_F(Incognito, SweepWipesRealChatsAndTheAgentFoldersMadeForThem) {
    ScopedEnv unset("CLAUDE_CONFIG_DIR", nullptr);
    const fs::path chat = make(chats() / "s3-17");
    const fs::path chat_agent = make(agent_project_dir(agent_config(), fs::canonical(chat)));
    const std::string prefix = agent_project_dir(agent_config(), fs::canonical(chats())).filename().string();
    // Names an agent folder of a chat whose own folder is gone, and one that
    // only looks like the prefix: neither comes from a chat still here.
    const fs::path orphan = make(agent_config() / "projects" / (prefix + "-s9-1"));
    const fs::path lookalike = make(agent_config() / "projects" / (prefix + "x"));
    // A project of the person's, and a link to it planted among the chats:
    // the link goes, what it points at stays.
    const fs::path project = make(home_.home() / "work" / "proj");
    const fs::path project_agent = make(agent_project_dir(agent_config(), fs::canonical(project)));
    fs::create_directory_symlink(project, chats() / "s4-1");
    trelvin::testing::spit(chats() / "stray.txt", "x");

    sweep_incognito_chats();

    EXPECT_FALSE(fs::exists(chat));
    EXPECT_FALSE(fs::exists(chat_agent));
    EXPECT_TRUE(fs::exists(orphan));
    EXPECT_TRUE(fs::exists(lookalike));
    EXPECT_TRUE(fs::exists(project / "note.txt"));
    EXPECT_TRUE(fs::exists(project_agent / "note.txt"));
    EXPECT_FALSE(fs::is_symlink(chats() / "s4-1"));
    EXPECT_TRUE(fs::exists(chats() / "stray.txt"));
}

TEST_F(Incognito, AChatFolderElsewhereIsNeverWiped) {
    const fs::path outside = make(trelvin::paths::data_dir() / "chats" / "s1-1");
    const fs::path outside_agent = make(agent_project_dir(agent_config(), fs::canonical(outside)));
    EXPECT_FALSE(agent_chat_folder(chats(), agent_config(), outside));
    EXPECT_FALSE(agent_chat_folder(chats(), agent_config(), chats() / "sub" / ".." / "s1-1"));
    // Nor the chats folder itself, named through its own entries.
    make(chats() / "s2-1");
    for (const char* name : {".", ".."})
        EXPECT_FALSE(agent_chat_folder(chats(), agent_config(), chats() / name)) << name;
    EXPECT_TRUE(fs::exists(chats() / "s2-1" / "note.txt"));
    EXPECT_TRUE(fs::exists(outside / "note.txt"));
    EXPECT_TRUE(fs::exists(outside_agent / "note.txt"));
    // A missing incognito folder is nothing to sweep.
    sweep_incognito_chats();
}

}  // namespace
