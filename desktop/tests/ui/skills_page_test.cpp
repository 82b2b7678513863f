// The skills pane in the real window on a private X server, with real git
// and the fake agent: a skill repository installed from its address (a bare
// repository behind url.insteadOf in the test's home), a skill switched off
// and back on, the terse answer style set, a folder added by path and
// removed after asking, a git folder updated, a description written to run
// script shown as plain text, a new skill made and opened; the agent setups
// in Settings with the template marked, and "@" in the composer offering the
// usable ones only.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/workspace_page.hpp"
#include "testing/async_run.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// No network is reached: the .gitconfig that open_skills writes turns this address into the bare
// repository on disk. The rewrite matches the start of the address, so the text typed into the
// page has to be this same constant.
constexpr const char* kAddress = "https://example.test/team/skills.git";

// Each test begins with open_skills, which leaves the application running on a new tab with the
// skills pane open. Files the application should find at its start are therefore written before
// that call.
class SkillsPage : public trelvin::testing::WorkspacePage {
protected:
    // The description goes into the front matter as it is given, so one with characters that mean
    // something in YAML has to arrive already quoted.
    static void put_skill(const fs::path& folder, const std::string& name, const std::string& description,
                          const std::string& body) {
        fs::create_directories(folder);
        std::ofstream(folder / "SKILL.md")
            << "---\nname: " << name << "\ndescription: " << description << "\n---\n"
            << body;
    }

    // A default application for Markdown files and folders that writes down
    // each path it is given.
    void use_opener() {
        // Paths are appended one to a line, so the first line stays the first path opened. The
        // name of the output file stands in single quotes in the script and must hold none itself.
        const fs::path handler = home_.root() / "handler.sh";
        std::ofstream(handler) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_.string() << "'\n";
        // A file written by ofstream has no execute permission, and the desktop entry runs the
        // script directly.
        fs::permissions(handler, fs::perms::owner_all);
        fs::create_directories(home_.data() / "applications");
        std::ofstream(home_.data() / "applications" / "trelvin-test-open.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test open\nExec=" << handler.string()
            << " %f\nMimeType=text/markdown;inode/directory;\nNoDisplay=true\n";
        // Makes the entry the default for both types, so an opened SKILL.md or folder goes to the
        // script and not to an editor on the machine.
        std::ofstream(home_.config() / "mimeapps.list")
            << "[Default Applications]\ntext/markdown=trelvin-test-open.desktop\n"
               "inode/directory=trelvin-test-open.desktop\n";
    }

    // The assertion returns from this helper only, so callers wrap it in ASSERT_NO_FATAL_FAILURE
    // to stop as well. Its message allows for a script that could not be run, where there is no
    // error output to read.
    void run_git(const std::string& script, const fs::path& cwd) {
        trelvin::testing::ChildOptions options;
        // Keeps the machine's system-wide git settings from changing what the commands do.
        options.env = {{"GIT_CONFIG_NOSYSTEM", "1"}};
        options.cwd = cwd;
        const auto ran = trelvin::testing::run_script(script, options);
        ASSERT_TRUE(ran && ran->exit_code == 0) << (ran ? ran->err : std::string("no git"));
    }

    // A personal skill whose description and text try to run script, and a
    // skills repository reached only through the address above.
    void open_skills() {
        configure("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n");
        ASSERT_NO_FATAL_FAILURE(make_repository());
        // The outer single quotes are YAML quoting and are not part of the description shown. The
        // two handlers set different numbers, so a value in window.__ran tells which text ran: 1
        // for the description, 2 for the body.
        put_skill(home_.home() / ".claude" / "skills" / "shady", "shady",
                  "'<img src=x onerror=\"window.__ran=1\">'",
                  "# Shady\n\nsome **bold** text\n\n<img src=x onerror=\"window.__ran=2\">\n");
        const fs::path source = home_.root() / "source";
        put_skill(source / "review", "review", "Reviews the changes", "# Review\n\nRead the diff.\n");
        // The branch is named so that a later push can name it too, and the identity is passed
        // along because a commit needs one. The clone is bare because git by default refuses a
        // push to a branch that is checked out.
        ASSERT_NO_FATAL_FAILURE(
            run_git("git init -q -b main && git add -A && git -c user.name=T -c user.email=t@example.com "
                    "commit -q -m skills && git clone -q --bare . ../bare.git",
                    source));
        use_opener();
        std::ofstream(home_.home() / ".gitconfig") << "[url \"file://" << (home_.root() / "bare.git").string()
                                                   << "\"]\n\tinsteadOf = " << kAddress << "\n";
        ASSERT_NO_FATAL_FAILURE(start_app());
        const json made = invoke("create_agent", {{"space", folder_.string()}, {"acpAgent", "fake"}});
        ASSERT_EQ(made["ok"], true) << made.dump();
        tab_ = made["value"]["id"].get<std::string>();
        // The window has a tab of its own from the start. Without waiting for the second, the
        // click on the last tab could land on the first one.
        ASSERT_TRUE(holds("document.querySelectorAll('.rail .tab').length === 2"));
        eval("[...document.querySelectorAll('.rail .tab')].at(-1).click(); return null;");
        click(".pane-head .skills-toggle");
        // This personal skill is on disk before the start, so its row shows that the list has been
        // filled.
        ASSERT_TRUE(shows(".skills-panel .skill-row[data-name='shady']")) << text_of(".skills-panel");
    }

    // The name is in single quotes, so scripts that embed this selector put it in a double-quoted
    // string.
    std::string row(const std::string& name) { return ".skill-row[data-name='" + name + "']"; }

    std::string tab_;
    // Absent until the handler first runs. The initializer can use home_ because base classes are
    // constructed before this member.
    fs::path opened_ = home_.root() / "opened.txt";
};

TEST_F(SkillsPage, ARepositoryIsInstalledASkillSwitchedAndTerseSet) {
    ASSERT_NO_FATAL_FAILURE(open_skills());

    // Installed from its address: the folder is listed and its skill offered.
    type_into(".skills-install-address", kAddress);
    click(".skills-install-go");
    ASSERT_TRUE(shows(row("review"))) << text_of(".skills-panel");
    EXPECT_EQ(text_of(row("review") + " .skill-description"), "Reviews the changes");
    // The folder's name comes from the address: team/skills.git ends up as team-skills.
    ASSERT_TRUE(
        holds("[...document.querySelectorAll('.skills-folder')].some(f => "
              "f.dataset.path.endsWith('team-skills') && f.textContent.includes('1 skill · git'))"))
        << text_of(".skills-folders");
    shot("skills-installed");

    // Switched off: dimmed here and parked in the backend; then back on.
    click(row("review") + " .skill-switch");
    ASSERT_TRUE(holds("document.querySelector(\"" + row("review") + "\")?.dataset.off === 'true'"))
        << text_of(".skills-panel");
    EXPECT_EQ(text_of(row("review") + " .skill-switch"), "Switch on");
    EXPECT_EQ(eval("return getComputedStyle(document.querySelector(\"" + row("review") + "\")).opacity;"),
              "0.5");
    // Asks the backend itself, so a change made only in the page would not pass. The flag starts
    // as false, so a list without the skill fails too.
    json listed = invoke("skills", {{"session", tab_}})["value"];
    bool off = false;
    for (const auto& s : listed)
        if (s["name"] == "review") off = s["off"].get<bool>();
    EXPECT_TRUE(off) << listed.dump();
    shot("skill-off");
    click(row("review") + " .skill-switch");
    ASSERT_TRUE(holds("document.querySelector(\"" + row("review") + "\")?.dataset.off === 'false'"))
        << text_of(".skills-panel");
    listed = invoke("skills", {{"session", tab_}})["value"];
    // The flag is still true from the check above, so here as well a missing skill fails the
    // expectation.
    for (const auto& s : listed)
        if (s["name"] == "review") off = s["off"].get<bool>();
    EXPECT_FALSE(off) << listed.dump();

    // Terse answers, as the backend keeps them.
    EXPECT_FALSE(eval("return document.querySelector('.style-terse').checked;").get<bool>());
    click(".style-terse");
    // Waits for the box to be enabled again before its state is read and the backend is asked.
    ASSERT_TRUE(holds("!document.querySelector('.style-terse').disabled"));
    ASSERT_TRUE(holds("document.querySelector('.style-terse').checked"));
    const json style = invoke("style_get")["value"];
    EXPECT_EQ(style["terse"], true) << style.dump();
    EXPECT_EQ(style["lean"], false) << style.dump();
}

TEST_F(SkillsPage, FoldersAreAddedUpdatedAndRemovedAfterAsking) {
    ASSERT_NO_FATAL_FAILURE(open_skills());
    // A plain folder, so its line reads "1 skill" without the "· git" that a repository's line
    // carries.
    const fs::path extra = home_.root() / "extra";
    put_skill(extra / "lint", "lint", "Lints the code", "# Lint\n");
    type_into(".skills-folder-path-input", extra.string());
    click(".skills-folder-add-path");
    ASSERT_TRUE(shows(row("lint"))) << text_of(".skills-panel");
    const std::string added = ".skills-folder[data-path='" + extra.string() + "']";
    ASSERT_TRUE(shows(added));
    EXPECT_EQ(text_of(added + " .skills-folder-line"), "1 skill");

    // A git folder takes the repository's new commit on Update.
    type_into(".skills-install-address", kAddress);
    click(".skills-install-go");
    ASSERT_TRUE(shows(row("review"))) << text_of(".skills-panel");
    const fs::path source = home_.root() / "source";
    put_skill(source / "explain", "explain", "Explains code", "# Explain\n");
    // The source was made with git init and has no remote, so the push names the bare repository
    // and the branch. The installed folder sees the commit only through Update.
    ASSERT_NO_FATAL_FAILURE(
        run_git("git add -A && git -c user.name=T -c user.email=t@example.com commit -q -m more && "
                "git push -q ../bare.git main",
                source));
    // Matched by the end of its path, since the test does not set where installed repositories are
    // put.
    const std::string repo = ".skills-folder[data-path$='team-skills']";
    click(repo + " .skills-folder-update");
    ASSERT_TRUE(shows(row("explain"))) << text_of(".skills-panel");
    EXPECT_EQ(text_of(repo + " .skills-folder-line"), "2 skills · git");

    // Removed only once the question is answered; Keep leaves it.
    click(added + " .skills-folder-remove");
    ASSERT_TRUE(shows(added + " .skills-folder-ask"));
    click(added + " .skills-folder-keep");
    ASSERT_TRUE(shows(added + " .skills-folder-remove"));
    EXPECT_TRUE(holds("document.querySelector(\"" + row("lint") + "\") !== null"));
    click(added + " .skills-folder-remove");
    click(added + " .skills-folder-confirm");
    ASSERT_TRUE(holds("document.querySelector(\"" + added + "\") === null")) << text_of(".skills-folders");
    ASSERT_TRUE(holds("document.querySelector(\"" + row("lint") + "\") === null"))
        << text_of(".skills-panel");
    const json folders = invoke("skills_folders")["value"];
    for (const auto& f : folders) EXPECT_NE(f["path"], extra.string()) << folders.dump();
    // Removing a folder takes it off the list and leaves its files on disk.
    EXPECT_TRUE(fs::exists(extra / "lint" / "SKILL.md"));
}

TEST_F(SkillsPage, WhatASkillFileSaysIsShownAndRunsNothing) {
    ASSERT_NO_FATAL_FAILURE(open_skills());
    EXPECT_EQ(text_of(row("shady") + " .skill-description"), "<img src=x onerror=\"window.__ran=1\">");
    // No img element in the pane means the description was put in as text and not parsed as HTML.
    EXPECT_EQ(eval("return document.querySelectorAll('.skills-panel img').length;"), 0);

    // Its text through the markdown path: formatting kept, the handler gone.
    click(row("shady") + " .skill-read");
    // Waiting for the bold word makes sure the body has been rendered, so the checks below do not
    // pass on an empty one.
    ASSERT_TRUE(holds("document.querySelector('.skill-body strong')?.textContent === 'bold'"))
        << text_of(".skills-panel");
    EXPECT_EQ(eval("return [...document.querySelectorAll('.skill-body *')].filter(e => "
                   "e.hasAttribute('onerror')).length;"),
              0);
    // An unset variable is undefined in the page; it is turned into null so that it compares with
    // the JSON null.
    EXPECT_EQ(eval("return window.__ran ?? null;"), nullptr);
    shot("skill-text");
}

TEST_F(SkillsPage, ANewSkillIsMadeFromTheTemplateAndOpened) {
    ASSERT_NO_FATAL_FAILURE(open_skills());
    type_into(".skills-new-name", "my-notes");
    click(".skills-new");
    ASSERT_TRUE(shows(row("my-notes"))) << text_of(".skills-panel");
    const fs::path file = home_.home() / ".agents" / "skills" / "my-notes" / "SKILL.md";
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(text_of(".skills-note"), "Opened " + file.string());
    ASSERT_TRUE(holds("document.querySelector('.skills-new').disabled === false"));
    std::string seen;
    // The handler is a separate process and may write after the page's note appears, so the file
    // is opened afresh on each try until it has a line.
    EXPECT_TRUE(trelvin::testing::eventually([&] {
        std::ifstream in(opened_);
        return static_cast<bool>(std::getline(in, seen));
    }));
    EXPECT_EQ(seen, file.string());
}

TEST_F(SkillsPage, AgentSetupsAreListedAndOnlyUsableOnesOfferedAfterAt) {
    const fs::path agents = folder_ / ".claude" / "agents";
    fs::create_directories(agents);
    std::ofstream(agents / "reviewer.md") << "---\ndescription: Reviews the diff\n---\nReview the diff.\n";
    // The {{fill: what}} placeholder sets this setup apart from the reviewer's: it is the one the
    // page marks as a template.
    std::ofstream(agents / "release-notes.md")
        << "---\ndescription: Writes notes\n---\nWrite {{fill: what}}.\n";
    ASSERT_NO_FATAL_FAILURE(open_skills());

    // open_skills left the pane open; a second press of the toggle brings the composer back.
    click(".pane-head .skills-toggle");
    ASSERT_TRUE(shows(".composer textarea"));
    click(".titlebar .open-settings");
    ASSERT_TRUE(shows(".settings[role=dialog]"));
    click(".settings-page-link[data-page=agent-defs]");
    ASSERT_TRUE(shows(".agent-def[data-name='release-notes']")) << text_of(".settings-body");
    EXPECT_EQ(text_of(".agent-def[data-name='reviewer'] .agent-def-description"), "Reviews the diff");
    // Comparing names and not a count shows both that one setup is marked and which one it is.
    EXPECT_EQ(eval("return [...document.querySelectorAll('.agent-def-template')].map(e => "
                   "e.closest('.agent-def').dataset.name);"),
              json::array({"release-notes"}));
    shot("agent-setups");
    click(".settings-close");
    ASSERT_TRUE(holds("document.querySelector('.settings[role=dialog]') === null"));

    // "@re" offers the filled-in setup, not the template.
    type_into(".composer textarea", "ask @re");
    // Both names, reviewer and release-notes, begin with "re", so the letters alone would offer
    // two. A single option means the template was left out.
    ASSERT_TRUE(holds("document.querySelectorAll('.mention-option').length === 1"))
        << eval("return [...document.querySelectorAll('.mention-option')].map(b => b.textContent);").dump();
    EXPECT_EQ(text_of(".mention-option"), "@reviewer");
}

}  // namespace
