// A tab's skills listed, read, opened and switched through the command
// table on the state the running application builds: real skill folders,
// links and parked folders in a private home, tabs of the fake agent on a
// local folder and in a remote space, and a default application that writes
// down what it was given.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "config/edit.hpp"
#include "paths/paths.hpp"
#include "platform/opener.hpp"
#include "skills/catalog.hpp"
#include "skills/skill_commands.hpp"
#include "support/app_commands.hpp"
#include "testing/async_run.hpp"
#include "testing/slurp.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using trelvin::testing::shown;
using trelvin::testing::slurp;

// The frontmatter name is given apart from the folder, so a test can make a folder `my-folder`
// whose skill calls itself `renamed`. An earlier SKILL.md in the folder is overwritten, and
// nothing is added after the body, not even a newline.
void put_skill(const fs::path& folder, const std::string& name, const std::string& body = "Steps.") {
    fs::create_directories(folder);
    std::ofstream(folder / "SKILL.md")
        << "---\nname: " << name << "\ndescription: Does " << name << ".\n---\n"
        << body;
}

// Tests lay out skill folders first, then open tabs on folder_ and send commands through run().
// The scripted agent ends each prompt at once, so no test waits on a turn.
class SkillRows : public trelvin::testing::AppCommandsTest {
protected:
    void SetUp() override {
        AppCommandsTest::SetUp();
        // A fatal failure inside a called function returns only from that function; this wrapper
        // makes SetUp stop too, instead of going on without a running state.
        ASSERT_NO_FATAL_FAILURE(
            start_with_fake_agent("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n"));
        fs::create_directories(folder_);
    }
    // The remote path is the text of the local folder_, which does exist here and may hold project
    // skills. A remote tab that looked on the local disk would therefore find them and fail the
    // tests. A failed creation is recorded and gives an empty id, since a fatal assertion cannot
    // be used in a function that returns a value.
    std::string remote_tab() {
        auto made = run("create_agent",
                        {{"remoteHost", "box"}, {"remotePath", folder_.string()}, {"acpAgent", "fake"}});
        EXPECT_TRUE(made) << made.error();
        return made ? (*made)["id"].get<std::string>() : std::string();
    }
    // A default application for Markdown files and folders that writes
    // down each path it is given; `fail` makes it one that cannot start.
    void use_opener(bool fail = false) {
        const fs::path handler = home_.root() / "handler.sh";
        // The script appends, so several openings add up to one line each in opened_. The path is
        // printed through %s and not as the format, so a percent sign in it would stay as it is.
        std::ofstream(handler) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_.string() << "'\n";
        ::chmod(handler.c_str(), 0755);
        fs::create_directories(home_.data() / "applications");
        // With `fail` the entry is still well formed and still the default; only its Exec names a
        // program that does not exist. The failure then comes from starting the handler and not
        // from finding none.
        std::ofstream(home_.data() / "applications" / "trelvin-test-open.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test open\nExec="
            << (fail ? (home_.root() / "missing-program").string() : handler.string())
            << " %f\nMimeType=text/markdown;inode/directory;\nNoDisplay=true\n";
        // Both types are needed: open_skill hands over a SKILL.md for a named skill, but the
        // skills folder itself when the name is blank or null.
        std::ofstream(home_.config() / "mimeapps.list")
            << "[Default Applications]\ntext/markdown=trelvin-test-open.desktop\n"
               "inode/directory=trelvin-test-open.desktop\n";
        // The opener is made last, when the script, the desktop entry and the list of defaults are
        // all on disk.
        app_.state().manage(std::make_shared<Opener>(ScopeValues{}, nullptr));
    }
    fs::path agents() const { return home_.home() / ".agents" / "skills"; }
    fs::path claude() const { return home_.home() / ".claude" / "skills"; }
    fs::path codex() const { return home_.home() / ".codex" / "skills"; }
    fs::path parked() const { return paths::config_dir() / "skills-off"; }
    std::vector<std::string> off() { return finish_off(); }
    // Reads the switched-off names from the configuration in force, by running the read to its end
    // on the runtime. It does not look at config.toml, so it shows whether a change has reached
    // the running state.
    std::vector<std::string> finish_off() {
        auto config = trelvin::testing::finish(runtime_, state_->config->current());
        return config->skills.off;
    }
    // Turns each row into "name source", with " off" between them when the row is marked:
    // release-notes, off, project becomes "release-notes off project". A failed command becomes a
    // list holding only its error text, so a comparison prints the reason.
    std::vector<std::string> names(const std::string& tab) {
        std::vector<std::string> out;
        auto listed = run("skills", {{"session", tab}});
        if (!listed) return {listed.error()};
        for (const auto& skill : *listed)
            out.push_back(skill["name"].get<std::string>() + (skill["off"].get<bool>() ? " off" : "") + " " +
                          skill["source"].get<std::string>());
        return out;
    }
    // Initialised from home_, which works because the base class is built before this member. The
    // file itself appears with the handler's first run.
    fs::path opened_ = home_.root() / "opened.txt";
};

// release-notes exists twice, in the project and parked, to show that a parked skill gives way to
// one of the same name that the tab can see. The switch goes by name alone, so it marks the
// project copy as off.
TEST_F(SkillRows, ATabsSkillsThenTheParkedOnesWithTheSwitchedOffNamesMarked) {
    put_skill(folder_ / ".agents" / "skills" / "release-notes", "release-notes", "Project notes.");
    put_skill(parked() / "release-notes", "release-notes");
    put_skill(parked() / "old-one", "old-one");
    fs::create_directories(folder_ / ".trelvin" / "skills" / "Bad_Name");
    std::ofstream(folder_ / ".trelvin" / "skills" / "Bad_Name" / "SKILL.md") << "Bad body.";
    ASSERT_TRUE(config::set_skill_off("release-notes", true));
    const std::string tab = new_fake_tab(folder_);
    // This id was valid once and is closed again below. Listing for it still gives the parked
    // skills, while skill_body answers it with an error.
    const std::string closed = new_fake_tab(folder_);
    ASSERT_TRUE(run("close_session", {{"session", closed}}));
    // Reading config.toml again puts the hand-set name in force.
    ASSERT_TRUE(trelvin::testing::finish(runtime_, app::skills::reload_skills_settings(*state_->skills)));

    // The tab's own rows come first and the parked ones after them. old-one is parked but carries
    // no "off": the mark comes from the list of switched-off names, not from where the folder
    // lies.
    EXPECT_EQ(names(tab), (std::vector<std::string>{"Bad_Name project", "release-notes off project",
                                                    "old-one personal"}));
    // With no tab folders to look in, nothing hides the parked release-notes any more, so it is
    // listed as a personal skill, still marked off.
    EXPECT_EQ(names(closed), (std::vector<std::string>{"old-one personal", "release-notes off personal"}));
    auto listed = run("skills", {{"session", tab}});
    ASSERT_TRUE(listed);
    // Comparing the dumped text also fixes the order of the keys. Bad_Name has no frontmatter, so
    // its name comes from the folder, its description is empty, and the broken name rule is
    // reported in `issue` while the row stays in the list.
    EXPECT_EQ(
        (*listed)[0].dump(),
        ordered_json({{"name", "Bad_Name"},
                      {"description", ""},
                      {"model", nullptr},
                      {"project", true},
                      {"source", "project"},
                      {"path", (folder_ / ".trelvin" / "skills" / "Bad_Name").string()},
                      {"issue", "name must be lowercase letters, digits and single hyphens, 64 at most"},
                      {"off", false}})
            .dump());

    // A good answer is a JSON string, hence the quotes inside the raw literals. release-notes is
    // switched off and can still be read. The name is matched exactly here: a leading space makes
    // it unknown, whereas open_skill trims it.
    const struct {
        std::string session, name, expected;
    } bodies[] = {
        {tab, "release-notes", R"("Project notes.")"},
        {tab, "Bad_Name", R"("Bad body.")"},
        {tab, " release-notes", "error: No such skill."},
        {tab, "old-one", "error: No such skill."},  // parked skills are not read
        {closed, "release-notes", "error: No session is available."},
    };
    for (const auto& c : bodies)
        EXPECT_EQ(shown(run("skill_body", {{"session", c.session}, {"name", c.name}})), c.expected) << c.name;
}

TEST_F(SkillRows, OpeningASkillFindsItOrMakesItFromTheTemplate) {
    use_opener();
    put_skill(folder_ / ".agents" / "skills" / "release-notes", "release-notes");
    put_skill(parked() / "parked-one", "parked-one");
    // This name would be refused for a new skill, as Other_Name is below. The skill exists,
    // though, so the search must come before the name check for it to open.
    put_skill(folder_ / ".trelvin" / "skills" / "Release_Notes", "Release_Notes");
    // A broken link where the new project skill's link would go stays.
    fs::create_directories(folder_ / ".claude" / "skills");
    fs::create_symlink("nowhere", folder_ / ".claude" / "skills" / "kept-link");
    const std::string tab = new_fake_tab(folder_);
    const std::string remote = remote_tab();
    const std::string no_folder = "error: This agent has no local folder to keep a project skill in.";
    // `personal` decides where a new skill would go and which folder a blank name opens; it does
    // not limit the search, so release-notes opens from the project even when it is true. A remote
    // tab with `personal` false is refused even for parked-one, which does exist, and an unknown
    // tab is refused even when a personal folder is asked for.
    const struct {
        std::string session;
        ordered_json name;
        bool personal;
        std::string expected;
    } cases[] = {
        {tab, "  release-notes ", false, (folder_ / ".agents/skills/release-notes/SKILL.md").string()},
        {tab, "release-notes", true, (folder_ / ".agents/skills/release-notes/SKILL.md").string()},
        {tab, "Release_Notes", false, (folder_ / ".trelvin/skills/Release_Notes/SKILL.md").string()},
        {tab, "parked-one", true, (parked() / "parked-one/SKILL.md").string()},
        {tab, "   ", false, (folder_ / ".agents/skills").string()},
        {tab, nullptr, true, agents().string()},
        {tab, "Other_Name", false,
         "error: A skill name is lowercase letters, digits and single hyphens, like release-notes."},
        {remote, "parked-one", true, (parked() / "parked-one/SKILL.md").string()},
        {remote, "parked-one", false, no_folder},
        {remote, nullptr, false, no_folder},
        {"no-such-tab", nullptr, true, "error: No session is available."},
    };
    std::vector<std::string> expected_opened;
    for (const auto& c : cases) {
        const std::string got =
            shown(run("open_skill", {{"session", c.session}, {"name", c.name}, {"personal", c.personal}}));
        // shown() gives errors as plain text with an "error: " prefix and results as JSON, so an
        // expected path has to be dumped to gain its quotes. Only the cases that open something
        // are expected in the handler's file.
        const bool opens = !c.expected.starts_with("error: ");
        EXPECT_EQ(got, opens ? ordered_json(c.expected).dump() : c.expected) << c.name.dump();
        if (opens) expected_opened.push_back(c.expected);
    }
    // A refused name must leave nothing behind, neither as typed nor turned into lowercase.
    EXPECT_FALSE(fs::exists(folder_ / ".agents/skills/Other_Name"));
    EXPECT_FALSE(fs::exists(folder_ / ".agents/skills/other_name"));

    // A new project skill: the template, and its link where nothing was.
    for (const char* name : {"pdf-tools", "kept-link"}) {
        const fs::path file = folder_ / ".agents/skills" / name / "SKILL.md";
        EXPECT_EQ(shown(run("open_skill", {{"session", tab}, {"name", name}, {"personal", false}})),
                  ordered_json(file.string()).dump());
        expected_opened.push_back(file.string());
    }
    EXPECT_EQ(slurp(folder_ / ".agents/skills/pdf-tools/SKILL.md"),
              "---\nname: pdf-tools\ndescription: One line saying when to use this. The agent sees only this "
              "line and the name, and decides from them whether to load the rest \xE2\x80\x94 so write it as "
              "\"use this when \xE2\x80\xA6\".\n---\n\n# pdf-tools\n\nWrite the instructions here, as if "
              "briefing someone who is good at the job but has never seen this project. Everything below the "
              "frontmatter is loaded verbatim into the conversation when the skill is invoked.\n");
    // The link text is relative to the link's own folder: from .claude/skills two steps up lead to
    // folder_, then down to .agents/skills/pdf-tools. read_symlink returns this text without
    // following it.
    EXPECT_EQ(fs::read_symlink(folder_ / ".claude/skills/pdf-tools"), "../../.agents/skills/pdf-tools");
    EXPECT_EQ(fs::read_symlink(folder_ / ".claude/skills/kept-link"), "nowhere");
    // fs::exists follows links, so this shows that the relative target really leads to the new
    // file.
    EXPECT_TRUE(fs::exists(folder_ / ".claude/skills/pdf-tools/SKILL.md"));

    // A new personal skill is linked into the agents' other folder.
    const fs::path personal = agents() / "my-notes" / "SKILL.md";
    EXPECT_EQ(shown(run("open_skill", {{"session", remote}, {"name", "my-notes"}, {"personal", true}})),
              ordered_json(personal.string()).dump());
    expected_opened.push_back(personal.string());
    // symlink_status looks at the entry itself. Plain fs::exists would also accept a real folder
    // here. The skill was asked for from the remote tab, which is enough for a personal one.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(claude() / "my-notes")));

    // A SKILL.md the search cannot see (not UTF-8) is opened, never replaced.
    fs::create_directories(folder_ / ".agents/skills/hidden-one");
    std::ofstream(folder_ / ".agents/skills/hidden-one/SKILL.md") << "\xff\xfe not text";
    const fs::path hidden = folder_ / ".agents/skills/hidden-one/SKILL.md";
    EXPECT_EQ(shown(run("open_skill", {{"session", tab}, {"name", "hidden-one"}, {"personal", false}})),
              ordered_json(hidden.string()).dump());
    expected_opened.push_back(hidden.string());
    EXPECT_EQ(slurp(hidden), "\xff\xfe not text");

    std::vector<std::string> lines;
    // The handlers run as processes of their own, so their lines arrive late and in any order. The
    // file is read again until there are enough lines; both lists are then sorted, which keeps
    // repeats, so release-notes opened twice must appear twice and an extra opening fails the
    // comparison.
    trelvin::testing::eventually([&] {
        lines.clear();
        const std::string text = slurp(opened_);
        // Only text ended by a newline counts as a line, so a path still being written is left for
        // the next reading.
        for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(text.substr(at, end - at));
        return lines.size() >= expected_opened.size();
    });
    std::sort(lines.begin(), lines.end());
    std::sort(expected_opened.begin(), expected_opened.end());
    EXPECT_EQ(lines, expected_opened);
}

TEST_F(SkillRows, AFailingOpenerIsSaidAndTheNewSkillStays) {
    use_opener(true);
    const std::string tab = new_fake_tab(folder_);
    const fs::path file = folder_ / ".agents/skills/pdf-tools/SKILL.md";
    const std::string got =
        shown(run("open_skill", {{"session", tab}, {"name", "pdf-tools"}, {"personal", false}}));
    // rfind with position 0 tests for a prefix. The system's own reason follows the last colon and
    // is left out of the comparison, but must be printed if the test fails.
    EXPECT_EQ(got.rfind("error: could not open " + file.string() + ": ", 0), 0u) << got;
    // The skill is written before the opener is tried, and a failed opening does not take it back.
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(SkillRows, SwitchingOffParksAHomeSkillAndSwitchingOnBringsItBack) {
    put_skill(agents() / "pdf-tools", "pdf-tools");
    // The folder and the skill have different names here, which shows below that parking uses the
    // skill's name: agents()/my-folder ends up as parked()/renamed.
    put_skill(agents() / "my-folder", "renamed");
    put_skill(folder_ / ".agents/skills/proj", "proj");
    put_skill(paths::config_dir() / "skills" / "linked", "linked");
    const std::string tab = new_fake_tab(folder_);
    // The start's links: linked now shows through .agents/skills/linked.
    (void)trelvin::testing::finish(runtime_, app::skills::refresh_skill_catalog(*state_->skills));
    // The later check that this link has gone means something only if it was there to begin with.
    ASSERT_TRUE(fs::is_symlink(fs::symlink_status(claude() / "pdf-tools")));
    // The session is passed as JSON so that a case can send null as well as an id.
    auto set = [&](const std::string& name, bool on, ordered_json session) {
        return shown(run("set_skill_on", {{"session", session}, {"name", name}, {"on", on}}));
    };

    EXPECT_EQ(set("pdf-tools", false, tab), "null");
    EXPECT_TRUE(fs::exists(parked() / "pdf-tools/SKILL.md"));
    // The path is checked without following links. A link left behind in .claude/skills would
    // dangle once its folder is parked, and fs::exists alone would call it missing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(agents() / "pdf-tools")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(claude() / "pdf-tools")));
    // Switching off a skill that is already parked succeeds, and its name must not enter the list
    // a second time.
    EXPECT_EQ(set("pdf-tools", false, tab), "null");
    EXPECT_EQ(off(), std::vector<std::string>{"pdf-tools"});
    // Switching on needs no tab: the skill is found by its name among the parked folders. Its
    // folder returns to .agents/skills and the link in .claude/skills is made again.
    EXPECT_EQ(set("pdf-tools", true, nullptr), "null");
    EXPECT_TRUE(fs::exists(agents() / "pdf-tools/SKILL.md"));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(claude() / "pdf-tools")));
    EXPECT_TRUE(off().empty());

    // Made after the links were made, so its record comes from .codex.
    put_skill(codex() / "from-codex", "from-codex");
    EXPECT_EQ(set("from-codex", false, tab), "null");
    EXPECT_TRUE(fs::exists(parked() / "from-codex"));
    EXPECT_EQ(set("from-codex", true, "no-such-tab"), "null");
    // A skill parked from .codex/skills comes back to .agents/skills. The place it was taken from
    // is not restored.
    EXPECT_TRUE(fs::exists(agents() / "from-codex/SKILL.md"));
    EXPECT_FALSE(fs::exists(codex() / "from-codex"));

    EXPECT_EQ(set("renamed", false, tab), "null");
    EXPECT_TRUE(fs::exists(parked() / "renamed/SKILL.md"));
    EXPECT_FALSE(fs::exists(agents() / "my-folder"));

    // A record through a link, and a project skill: the name only.
    EXPECT_EQ(set("linked", false, tab), "null");
    EXPECT_TRUE(fs::exists(paths::config_dir() / "skills/linked/SKILL.md"));
    EXPECT_FALSE(fs::exists(parked() / "linked"));
    EXPECT_EQ(set("proj", false, tab), "null");
    EXPECT_TRUE(fs::exists(folder_ / ".agents/skills/proj/SKILL.md"));
    // The list keeps the order in which names were switched off. pdf-tools and from-codex are
    // missing because switching them on took them out again.
    EXPECT_EQ(off(), (std::vector<std::string>{"renamed", "linked", "proj"}));
    const auto listed = names(tab);
    EXPECT_NE(std::find(listed.begin(), listed.end(), "proj off project"), listed.end());

    // The switch accepts more than the naming rule for new skills: capitals and underscores pass,
    // because such folders can exist. Spaces, dots, slashes and the empty name are refused. None
    // of the accepted names has a folder here, so a skill need not exist to be switched off.
    const struct {
        std::string name;
        bool accepted;
    } names_cases[] = {{"Pdf_Tools", true},  {"pdf-tools-2", true}, {"pdf tools", false},
                       {"pdf.tools", false}, {"", false},           {"../x", false}};
    for (const auto& c : names_cases)
        EXPECT_EQ(set(c.name, false, tab), c.accepted ? "null" : "error: That is not a skill name.")
            << c.name;
    // Switching off needs an open tab to search, so an unknown id is an error. Switching on
    // ignores the id and succeeds even when nothing of that name is parked.
    EXPECT_EQ(set("anything", false, "no-such-tab"), "error: No session is available.");
    EXPECT_EQ(set("anything", true, "no-such-tab"), "null");
}

TEST_F(SkillRows, AFolderInTheWayLeavesTheParkedSkillAndTheSwitchAsTheyWere) {
    put_skill(parked() / "pdf-tools", "pdf-tools");
    // The different body tells the two folders apart, so the last check can prove that this one
    // was not overwritten by the parked one.
    put_skill(agents() / "pdf-tools", "pdf-tools", "Other.");
    ASSERT_TRUE(config::set_skill_off("pdf-tools", true));
    ASSERT_TRUE(trelvin::testing::finish(runtime_, app::skills::reload_skills_settings(*state_->skills)));
    // On Linux a folder cannot be renamed onto one that has entries, and the system's error is
    // passed on as it is. The move comes before the change to the list, so the name is still
    // switched off afterwards.
    EXPECT_EQ(shown(run("set_skill_on", {{"name", "pdf-tools"}, {"on", true}})),
              "error: Directory not empty (os error 39)");
    EXPECT_TRUE(fs::exists(parked() / "pdf-tools/SKILL.md"));
    EXPECT_EQ(off(), std::vector<std::string>{"pdf-tools"});
    EXPECT_NE(slurp(agents() / "pdf-tools/SKILL.md").find("Other."), std::string::npos);
}

// The steps are not one: the folder parked before the broken switch list
// stays parked, and the answer names the step.
TEST_F(SkillRows, ABrokenSwitchListFailsAfterTheMove) {
    put_skill(agents() / "pdf-tools", "pdf-tools");
    const std::string tab = new_fake_tab(folder_);
    // This is valid TOML with the wrong type, a string where a list belongs. The file therefore
    // still parses, and only the step that changes the list fails.
    std::ofstream(paths::config_dir() / "config.toml", std::ios::app) << "\n[skills]\noff = \"x\"\n";
    EXPECT_EQ(shown(run("set_skill_on", {{"session", tab}, {"name", "pdf-tools"}, {"on", false}})),
              "error: config error: [skills] off is not an array");
    EXPECT_TRUE(fs::exists(parked() / "pdf-tools/SKILL.md"));
}

// The folder is moved by its path as found, not by the display text.
TEST_F(SkillRows, AFolderNamedInOtherBytesIsParkedNotLost) {
    // The last byte is not valid UTF-8 on its own. A path rebuilt from printable text would no
    // longer name this folder, so the move would miss it.
    const fs::path odd = agents() / "caf\xe9";
    put_skill(odd, "cafe-notes");
    const std::string tab = new_fake_tab(folder_);
    EXPECT_EQ(shown(run("set_skill_on", {{"session", tab}, {"name", "cafe-notes"}, {"on", false}})), "null");
    EXPECT_FALSE(fs::exists(odd));
    EXPECT_TRUE(fs::exists(parked() / "cafe-notes/SKILL.md"));
    EXPECT_EQ(shown(run("set_skill_on", {{"session", tab}, {"name", "cafe-notes"}, {"on", true}})), "null");
    // Parking gave the folder the skill's name, and that is the name it returns under; the odd
    // bytes do not come back.
    EXPECT_TRUE(fs::exists(agents() / "cafe-notes/SKILL.md"));
}

}  // namespace
}  // namespace trelvin::desktop
