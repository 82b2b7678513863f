// Calls against levels in a real folder with links, a dangling link and a
// ".Git" folder; the summary line; the levels that tabs and their modes give.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "approvals/classify.hpp"
#include "approvals/level.hpp"
#include "git/worktrees.hpp"
#include "paths/paths.hpp"
#include "sessions/tab_state.hpp"
#include "support/sessions_fixture.hpp"

namespace trelvin::app::approvals {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using L = ApprovalLevel;

class ClassifyTest : public trelvin::testing::SessionsTest {
protected:
    void SetUp() override {
        folder_ = fs::canonical(home_.root()) / "proj";
        fs::create_directories(folder_ / "src");
        fs::create_directories(folder_ / ".Git");
        fs::create_directories(folder_ / ".vscode" / "inner");
        std::ofstream(folder_ / "src" / "a.txt") << "a";
        fs::create_directory_symlink("/etc", folder_ / "out");
        fs::create_symlink(folder_ / "nowhere" / "x", folder_ / "dangling");
        // Harmless names that lead to protected places.
        fs::create_directories(home_.root() / "other" / ".git" / "hooks");
        fs::create_directory_symlink(home_.root() / "other" / ".git", folder_ / "g");
        fs::create_directories(paths::config_dir());
        fs::create_directory_symlink(paths::config_dir(), folder_ / "settings");
    }

    std::string at(const std::string& rest) const { return (folder_ / rest).string(); }

    static ordered_json edit(const std::string& path) {
        return {{"kind", "edit"}, {"title", "Edit"}, {"rawInput", {{"file_path", path}}}};
    }
    static ordered_json command(const std::string& text) {
        return {{"kind", "execute"}, {"title", "Run"}, {"rawInput", {{"command", text}}}};
    }

    fs::path folder_;
};

TEST_F(ClassifyTest, CallsAgainstLevels) {
    struct Case {
        const char* what;
        ordered_json call;
        bool ask, edits, bypass, beyond;
    };
    const std::string config_file = (paths::config_dir() / "tabs.json").string();
    const Case cases[] = {
        {"edit inside", edit(at("src/a.txt")), false, true, true, true},
        {"edit of a new file inside", edit(at("src/new.txt")), false, true, true, true},
        {"relative path", edit("src/a.txt"), false, false, true, true},
        {"no path", ordered_json{{"kind", "edit"}, {"title", "Edit"}}, false, false, true, true},
        {"through a link out of the folder", edit(at("out/hosts")), false, false, true, true},
        {"through a dangling link", edit(at("dangling/y")), false, false, true, true},
        {"with ..", edit(at("src/../src/a.txt")), false, false, true, true},
        {".Git inside the folder", edit(at(".Git/config")), false, false, false, false},
        {"a path beneath .git outside the folder", edit("/elsewhere/.git/hooks/pre-commit"), false, false,
         false, false},
        {"a protected place outside the folder", edit("/elsewhere/.github/workflows/ci.yml"), false, false,
         false, false},
        {"the folder's own dot-folder does not count for a file below it", edit(at(".vscode/inner/x")), false,
         false, false, false},
        {"the system's configuration folder", edit(config_file), false, false, false, false},
        {"a link to another repository's .git", edit(at("g/hooks/pre-commit")), false, false, false, false},
        {"a relative path through that link", edit("g/config"), false, false, false, false},
        {"a link to the system's configuration folder", edit(at("settings/config.toml")), false, false, false,
         false},
        {".trelvin in any case", command("cat ~/.TRELVIN/x"), false, false, false, false},
        {"a plain command", command("ls -la"), false, false, true, true},
        {"forced push by -f", command("git push -f origin main"), false, false, false, false},
        {"forced push by +refspec", command("git push origin +main"), false, false, false, false},
        {"deleting push by :branch", command("git push origin :old"), false, false, false, false},
        {"mirror after options between git and push", command("git -C x push --mirror"), false, false, false,
         false},
        {"a plain push", command("git push origin main"), false, false, true, true},
        {"quoted words still count", command("git commit -m 'push -f later' && git push -f"), false, false,
         false, false},
        {"permission switch in capitals", command("AUTO_APPROVE=1 run"), false, false, false, false},
        {"recursive delete of a folder name", command("rm -rf build"), false, false, true, true},
        {"recursive delete after cd", command("cd src && rm -rf build"), false, false, false, false},
        {"recursive delete of home", command("rm -rf ~/x"), false, false, false, false},
        {"recursive delete of .", command("rm -r ."), false, false, false, false},
        {"recursive delete of ./*", command("rm -r ./*"), false, false, false, false},
        {"recursive delete of a variable", command("rm -rf $DIR"), false, false, false, false},
        {"recursive delete of /", command("rm -rf /"), false, false, false, false},
        {"mode switch", ordered_json{{"kind", "switch_mode"}, {"title", "Plan"}}, false, false, false, false},
        {"database write", ordered_json{{"kind", "database"}, {"title", "write"}}, false, false, false,
         false},
        {"database write on a copy", ordered_json{{"kind", "database"}, {"copy", true}, {"title", "write"}},
         false, false, false, true},
        {"workflow gate", ordered_json{{"kind", "workflow_gate"}, {"title", "Go on?"}}, false, false, false,
         true},
        {"not an object", ordered_json("edit"), false, false, true, true},
    };
    const std::optional<std::string> folder = folder_.string();
    for (const Case& c : cases) {
        EXPECT_EQ(classify_call(L::Ask, c.call, folder, false), c.ask) << c.what << " at ask";
        EXPECT_EQ(classify_call(L::Edits, c.call, folder, false), c.edits) << c.what << " at edits";
        EXPECT_EQ(classify_call(L::Bypass, c.call, folder, false), c.bypass) << c.what << " at bypass";
        EXPECT_EQ(classify_call(L::Ask, c.call, folder, true), c.beyond) << c.what << " beyond own";
    }
}

TEST_F(ClassifyTest, AFolderInsideADotFolderStillLetsItsFilesThrough) {
    const std::optional<std::string> folder = at(".vscode/inner");
    EXPECT_TRUE(classify_call(L::Edits, edit(at(".vscode/inner/x.txt")), folder, false));
}

TEST_F(ClassifyTest, AWorktreeTabsOwnFilesAreItsOwnThoughTheyLieInTheDataFolder) {
    const fs::path tree = git::worktrees_dir() / "proj" / "feature";
    fs::create_directories(tree / "src");
    const std::optional<std::string> folder = tree.string();
    const std::string file = (tree / "src" / "a.c").string();
    EXPECT_TRUE(classify_call(L::Edits, edit(file), folder, false));
    EXPECT_TRUE(classify_call(L::Bypass, command("cd " + tree.string() + " && make"), folder, false));
    // The rest of the data folder, another worktree among it, stays held.
    for (const fs::path& other :
         {paths::data_dir() / "agents" / "x", git::worktrees_dir() / "proj" / "other" / "a.c"})
        EXPECT_FALSE(classify_call(L::Bypass, edit(other.string()), folder, false)) << other;
}

TEST_F(ClassifyTest, EveryRecursiveDeleteIsRiskyWithoutAFolder) {
    EXPECT_TRUE(risky_recursive_delete("rm -rf build", std::nullopt));
    EXPECT_FALSE(risky_recursive_delete("rm build", std::nullopt));
    EXPECT_TRUE(risky_recursive_delete("rm -r " + folder_.string(), folder_));
    EXPECT_FALSE(risky_recursive_delete("rm -r " + at("src"), folder_));
}

TEST(SummaryLine, TakesTheCommandElseTheFallbackAndCutsAt120Characters) {
    const ordered_json run = {
        {"kind", "execute"}, {"title", "Run"}, {"rawInput", {{"command", "ls \n  -la"}}}};
    EXPECT_EQ(call_summary_line(run, "ignored"), "ls -la");
    EXPECT_EQ(call_summary_line(nullptr, "Edit  file\r\nsecond line"), "Edit file");
    const std::string long_command(121, 'x');
    const ordered_json long_run = {{"kind", "execute"}, {"rawInput", {{"command", long_command}}}};
    EXPECT_EQ(call_summary_line(long_run, ""), std::string(120, 'x') + "…");
    const ordered_json array_run = {{"kind", "other"}, {"input", {{"command", {"git", 3, "status"}}}}};
    EXPECT_EQ(call_summary_fields(array_run), (std::vector<std::string>{"git status"}));
}

TEST(Levels, AgentModes) {
    const std::string copilot = "https://agentclientprotocol.com/protocol/session-modes#";
    struct Case {
        std::string agent, mode;
        std::optional<L> level;
    };
    const Case cases[] = {
        {"claude", "bypassPermissions", L::Bypass},
        {"claude", "acceptEdits", L::Edits},
        {"claude", "default", L::Ask},
        {"codex", "agent-full-access", L::Bypass},
        {"codex", "agent", L::Edits},
        {"codex", "read-only", L::Ask},
        {"opencode", "plan", L::Ask},
        {"copilot", copilot + "autopilot", L::Bypass},
        {"copilot", copilot + "plan", L::Ask},
        {"copilot", "plan", std::nullopt},
        {"copilot", copilot + "agent", std::nullopt},
        {"Claude", "default", std::nullopt},
        {"gemini", "default", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(agent_mode_level(c.agent, c.mode), c.level) << c.agent << " " << c.mode;
}

TEST(Levels, ChildTabsAreCappedAtTheOpenersLevel) {
    struct Case {
        std::optional<std::string> requested;
        const char* agent;
        L opener;
        std::optional<std::string> setting;
        bool lowered;
    };
    const Case cases[] = {
        {std::nullopt, "claude", L::Bypass, std::nullopt, false},
        {" ", "claude", L::Ask, "ask", false},
        {"", "claude", L::Edits, "edits", false},
        {"default", "claude", L::Ask, "default", false},
        {" acceptEdits ", "claude", L::Ask, "ask", true},
        {"agent", "codex", L::Edits, "agent", false},
        {"bypass", "claude", L::Bypass, "bypass", false},
        {"whatever", "claude", L::Edits, "edits", true},
        {"bypassPermissions", "claude", L::Ask, "ask", true},
    };
    for (const Case& c : cases) {
        const auto [setting, lowered] = child_auto_approve(c.requested, c.agent, c.opener);
        EXPECT_EQ(setting, c.setting) << c.requested.value_or("<none>");
        EXPECT_EQ(lowered, c.lowered) << c.requested.value_or("<none>");
    }
}

TEST_F(ClassifyTest, ATabsLevelComesFromItsSettingsAndItsAgentsMode) {
    auto manager = make_manager();
    auto tab = add(*manager);
    auto level = [&](auto change) {
        run([&]() -> boost::asio::awaitable<void> {
            auto state = co_await tab->state.write();
            *state = sessions::TabState{};
            change(*state);
        }());
        return run(tab_approval_level(*tab));
    };
    EXPECT_EQ(level([](sessions::TabState&) {}), L::Ask);
    EXPECT_EQ(level([](sessions::TabState& s) { s.auto_approve = true; }), L::Bypass);
    // Without a running agent the kept choices stand for its mode.
    EXPECT_EQ(level([](sessions::TabState& s) { s.hosted_prefs["mode"] = "acceptEdits"; }), L::Edits);
    // Claude has a mode for edits, so its own level defers to the mode.
    EXPECT_EQ(level([](sessions::TabState& s) { s.opened_level = "edits"; }), L::Ask);
    EXPECT_EQ(level([](sessions::TabState& s) {
                  s.opened_level = "bypass";
                  s.acp_agent = "gemini";
              }),
              L::Bypass);
    EXPECT_EQ(level([](sessions::TabState& s) {
                  s.acp_agent = "copilot";
                  s.hosted_prefs["allow_all"] = "on";
              }),
              L::Bypass);
}

}  // namespace
}  // namespace trelvin::app::approvals
