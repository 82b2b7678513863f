// The skills commands and the skill catalogue on the state the running
// application assembles: the answer style in config.toml and in force, a
// tab's agent definitions, a tab's skill folders (local and remote tabs of
// the fake agent) and the settings reload with a broken config.toml.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/edit.hpp"
#include "paths/paths.hpp"
#include "skills/catalog.hpp"
#include "support/app_commands.hpp"
#include "testing/async_run.hpp"
#include "testing/slurp.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using trelvin::testing::finish;
using trelvin::testing::shown;

// Makes the parent folders as needed and replaces the whole file, so a test can write any nested
// path in one call.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

fs::path config_file() { return paths::config_dir() / "config.toml"; }

class SkillCommands : public trelvin::testing::AppCommandsTest {
protected:
    // Called by each test rather than from SetUp, so that a test can put files in place before the
    // state comes up, as the agent definitions test does. Callers wrap it because a fatal failure
    // in here would end only this function.
    void start(const std::string& config = "") {
        ASSERT_NO_FATAL_FAILURE(
            start_with_fake_agent("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n", config));
    }
    // Uses the local folder_ as the remote path, so project files that exist on this machine must
    // not show up for the tab. On failure the error is recorded and the id is empty.
    std::string remote_tab() {
        auto made = run("create_agent",
                        {{"remoteHost", "box"}, {"remotePath", folder_.string()}, {"acpAgent", "fake"}});
        EXPECT_TRUE(made) << made.error();
        return made ? (*made)["id"].get<std::string>() : std::string();
    }
    // A hand edit of config.toml, seen as a change whatever the clock's grain.
    static void edit_by_hand(const std::string& from, const std::string& to) {
        std::string text = trelvin::testing::slurp(config_file());
        const auto at = text.find(from);
        // The text to change must be present, otherwise the edit would do nothing and a later
        // check would fail for an unclear reason. Only its first occurrence is replaced.
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, from.size(), to);
        // The added line makes sure the length changes: turning "false" into "true" takes one byte
        // away and the line adds 18, so the file grows by 17 even if its time stamp stays the
        // same.
        std::ofstream(config_file()) << text << "\n# edited by hand\n";
    }
};

TEST_F(SkillCommands, StyleIsSetInTheFileAndInForce) {
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(shown(run("style_get", ordered_json::object())), R"({"terse":false,"lean":false})");
    EXPECT_EQ(shown(run("style_set", {{"terse", true}, {"lean", false}})), R"({"terse":true,"lean":false})");
    const std::string text = trelvin::testing::slurp(config_file());
    EXPECT_NE(text.find("[style]\nterse = true\nlean = false"), std::string::npos) << text;
    // Setting the style must keep the rest of the file, such as the fake agent's own section.
    EXPECT_NE(text.find("[acp.fake]"), std::string::npos) << text;
    EXPECT_EQ(shown(run("style_get", ordered_json::object())), R"({"terse":true,"lean":false})");

    // A hand edit is in force at the next read.
    ASSERT_NO_FATAL_FAILURE(edit_by_hand("lean = false", "lean = true"));
    EXPECT_EQ(shown(run("style_get", ordered_json::object())), R"({"terse":true,"lean":true})");

    // A broken file fails the change and keeps the switches in force.
    std::ofstream(config_file(), std::ios::app) << "[style\n";
    // The unclosed table header makes the whole file unreadable. The change is refused, and the
    // next read answers with the last values that loaded, terse and lean both true.
    const std::string failed = shown(run("style_set", {{"terse", false}, {"lean", false}}));
    EXPECT_EQ(failed.rfind("error: config error: ", 0), 0u) << failed;
    EXPECT_EQ(shown(run("style_get", ordered_json::object())), R"({"terse":true,"lean":true})");
    // The file is still broken at this point, yet the answer is about the missing key: the
    // arguments are checked before the configuration matters.
    EXPECT_EQ(
        shown(run("style_set", {{"terse", true}})),
        "error: invalid args `lean` for command `style_set`: command style_set missing required key lean");
}

TEST_F(SkillCommands, AgentDefinitionsOfATab) {
    const fs::path own = paths::config_dir() / "agents";
    write(own / "reviewer.md", "---\nname: reviewer\ndescription: Reviews diffs.\n---\nReview.");
    // A leftover {{fill: ...}} marks a definition as unfilled. When it stands in the description,
    // the description is reported as empty.
    write(own / "tmpl.md", "---\nname: tmpl\ndescription: {{fill: what it does}}\n---\nPrompt.");
    write(folder_ / ".claude" / "agents" / "builder.md",
          "---\nname: builder\ndescription: Builds.\n---\nBuild.");
    // Here the marker is in the prompt and not in the frontmatter, which must count as unfilled
    // too. The description is empty because none is given.
    write(folder_ / ".trelvin" / "agents" / "a-tmpl.md", "---\nname: a-tmpl\n---\nDo {{fill: this}}.");
    struct Case {
        std::string name;
        std::string agents;  // the [agents] section
        bool remote;
        std::string expected;
    };
    const std::string builder = R"({"name":"builder","description":"Builds."})";
    const std::string reviewer = R"({"name":"reviewer","description":"Reviews diffs."})";
    const std::string a_tmpl = R"({"name":"a-tmpl","description":"","unfilled":true})";
    const std::string tmpl = R"({"name":"tmpl","description":"","unfilled":true})";
    // Finished definitions come first and unfilled ones after them, each group by name. In "deny"
    // builder is on both lists and is left out, so deny wins, and a-tmpl drops out because it is
    // not on the allow list. An empty allow list limits nothing.
    const std::vector<Case> cases = {
        {"local", "", false, "[" + builder + "," + reviewer + "," + a_tmpl + "," + tmpl + "]"},
        {"remote", "", true, "[" + reviewer + "," + tmpl + "]"},
        {"deny", "deny = [\"builder\", \"tmpl\"]\nallow = [\"builder\", \"tmpl\", \"reviewer\"]\n", false,
         "[" + reviewer + "]"},
        {"allow", "allow = [\"builder\", \"a-tmpl\"]\n", false, "[" + builder + "," + a_tmpl + "]"},
        {"empty allow", "allow = []\n", true, "[" + reviewer + "," + tmpl + "]"},
    };
    ASSERT_NO_FATAL_FAILURE(start());
    // Each case writes the file anew from this starting text, so no [agents] section is carried
    // over to the next one. The last case allows everything, which the check after the loop relies
    // on.
    const std::string base = trelvin::testing::slurp(config_file());
    const std::string local = new_fake_tab(folder_);
    const std::string remote = remote_tab();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Edited by hand: in force at the next read.
        std::ofstream(config_file()) << base << "# " << c.name << "\n[agents]\n" << c.agents;
        EXPECT_EQ(shown(run("agent_defs", {{"session", c.remote ? remote : local}})), c.expected);
    }
    // The active tab (the remote one, made last) without an id.
    EXPECT_EQ(shown(run("agent_defs", {{"session", nullptr}})), "[" + reviewer + "," + tmpl + "]");
}

TEST_F(SkillCommands, AgentDefinitionsNeedAnOpenTab) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string closed = new_fake_tab(folder_);
    const std::string open = new_fake_tab(folder_);
    ASSERT_TRUE(run("close_session", {{"session", closed}}));
    EXPECT_EQ(shown(run("agent_defs", {{"session", closed}})), "error: No session is available.");
    // An open tab with no definitions answers with an empty list, so the error above is about the
    // closed tab and not about finding nothing.
    EXPECT_EQ(shown(run("agent_defs", {{"session", open}})), "[]");
}

TEST_F(SkillCommands, ATabsSkillFoldersFollowItsPlace) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(config::set_skill_roots(home_.root() / "extra", true));
    // Personal folders are given by their source alone and project folders with their path,
    // because the three project ones share the source "project" and could not be told apart
    // otherwise. An error becomes the only entry.
    auto sources = [&](std::optional<std::string> tab) {
        auto roots = finish(runtime_, app::skills::skill_roots_for_tab(*state_->skills, tab));
        std::vector<std::string> out;
        if (!roots) return std::vector<std::string>{roots.error()};
        for (const auto& root : *roots)
            out.push_back(root.source + (root.project ? " " + root.path.string() : ""));
        return out;
    };
    const std::string local = new_fake_tab(folder_);
    const std::string remote = remote_tab();
    // The added folder comes after the four standard ones, and no reload is called between setting
    // it and asking for the list.
    const std::vector<std::string> personal = {"personal", "claude", "codex", "agents", "extra"};
    EXPECT_EQ(sources(remote), personal);
    // Without an id: the active tab, the remote one made last.
    EXPECT_EQ(sources(std::nullopt), personal);
    // A local tab has the same personal folders in the same order, followed by its project's
    // three. A remote tab gets no project folders at all.
    std::vector<std::string> with_project = personal;
    for (const char* dot : {".trelvin", ".claude", ".agents"})
        with_project.push_back("project " + (folder_ / dot / "skills").string());
    EXPECT_EQ(sources(local), with_project);
    EXPECT_EQ(sources("no-such-tab"), std::vector<std::string>{"No session is available."});
}

TEST_F(SkillCommands, ABrokenConfigKeepsTheSettingsInForceAndTheRefreshFollowsThem) {
    ASSERT_NO_FATAL_FAILURE(start());
    write(paths::config_dir() / "skills" / "pdf-tools" / "SKILL.md",
          "---\nname: pdf-tools\ndescription: Reads PDF files.\n---\nSteps.");
    const fs::path agents = home_.home() / ".agents" / "skills" / "pdf-tools";
    const fs::path claude = home_.home() / ".claude" / "skills" / "pdf-tools";
    auto made = finish(runtime_, app::skills::refresh_skill_catalog(*state_->skills));
    // The link in .agents is made before the one in .claude, and the result lists them in that
    // order, as full paths.
    EXPECT_EQ(made.made, (std::vector<std::string>{agents.string(), claude.string()}));

    // Writing the name changes only the file; the reload after it brings the name into force. Both
    // must happen before the file is broken, or the final refresh would have no switched-off name
    // to act on.
    ASSERT_TRUE(config::set_skill_off("pdf-tools", true));
    ASSERT_TRUE(finish(runtime_, app::skills::reload_skills_settings(*state_->skills)));
    std::ofstream(config_file(), std::ios::app) << "[skills\n";
    auto failed = finish(runtime_, app::skills::reload_skills_settings(*state_->skills));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().rfind("config error: ", 0), 0u) << failed.error();
    // The switched-off name read before the break is still in force.
    auto off = finish(runtime_, app::skills::refresh_skill_catalog(*state_->skills));
    EXPECT_TRUE(off.made.empty());
    // Removing both links proves that the refresh used the name loaded earlier. Had the failed
    // reload emptied the settings, the skill would count as on and its links would have stayed.
    EXPECT_EQ(off.removed, (std::vector<std::string>{agents.string(), claude.string()}));
    EXPECT_FALSE(fs::exists(fs::symlink_status(agents)));
}

}  // namespace
}  // namespace trelvin::desktop
