// The agent programs' skill folders kept in step with the person's skills,
// over real folders and symbolic links in a private home: what is linked,
// what is removed, what is never touched, and where a new skill is made.
#include "skills/catalog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "paths/paths.hpp"
#include "testing/scoped_env.hpp"
#include "testing/test_home.hpp"

namespace trelvin::app::skills {
namespace {

namespace fs = std::filesystem;
namespace core_skills = trelvin::skills;

// The name in the front matter is passed apart from the folder, so a test can make the two differ.
// Missing parent folders are made too, and a SKILL.md already there is overwritten.
void put_skill(const fs::path& folder, const std::string& name) {
    fs::create_directories(folder);
    std::ofstream(folder / "SKILL.md")
        << "---\nname: " << name << "\ndescription: Does " << name << ".\n---\nSteps.\n";
}

class LinkPersonalSkills : public trelvin::testing::HomeTest {
protected:
    fs::path personal() const { return paths::config_dir() / "skills"; }
    fs::path agents() const { return home_.home() / ".agents" / "skills"; }
    fs::path claude() const { return home_.home() / ".claude" / "skills"; }
    fs::path project() const { return home_.root() / "project"; }

    // Passes no project, so the search covers the personal and extra folders. The roots are worked
    // out again at each call, which lets a test change the disk and refresh again. Names in off
    // count as switched off.
    LinkChanges refresh(const std::vector<std::string>& off = {},
                        const std::vector<std::string>& extra = {}) const {
        return link_personal_skills(core_skills::skill_roots(std::nullopt, extra),
                                    core_skills::personal_agent_skill_dirs(), off);
    }
    // The status is that of the link itself, so a real folder at this path gives false before
    // read_symlink could throw on it. The link's text must equal the resolved absolute path: a
    // relative link to the same folder would not pass.
    static bool is_link_to(const fs::path& link, const fs::path& folder) {
        return fs::is_symlink(fs::symlink_status(link)) && fs::read_symlink(link) == fs::canonical(folder);
    }
};

TEST_F(LinkPersonalSkills, APersonalSkillIsLinkedIntoBothFoldersOnce) {
    put_skill(personal() / "pdf-tools", "pdf-tools");
    const LinkChanges first = refresh();
    // Vectors compare in order, so the agents' folder coming before the other one is part of what
    // is expected.
    EXPECT_EQ(first.made, (std::vector<std::string>{(agents() / "pdf-tools").string(),
                                                    (claude() / "pdf-tools").string()}));
    EXPECT_TRUE(first.removed.empty());
    EXPECT_TRUE(is_link_to(agents() / "pdf-tools", personal() / "pdf-tools"));
    EXPECT_TRUE(is_link_to(claude() / "pdf-tools", personal() / "pdf-tools"));
    // A second run has to recognise its own links and leave them alone; a default LinkChanges has
    // nothing made and nothing removed.
    EXPECT_EQ(refresh(), LinkChanges{});

    // Found three times; the record through the latest folder's link wins.
    const auto listed = core_skills::discover_skills(core_skills::skill_roots(std::nullopt, {}));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].source, "agents");
    EXPECT_EQ(listed[0].path, (agents() / "pdf-tools").string());
}

TEST_F(LinkPersonalSkills, ASkillOfAnAgentsOwnFolderIsLinkedIntoTheOtherOnly) {
    put_skill(claude() / "review", "review");
    EXPECT_EQ(refresh().made, std::vector<std::string>{(agents() / "review").string()});
    EXPECT_TRUE(is_link_to(agents() / "review", claude() / "review"));
    // The real folder must stay as it was and not be swapped for a link.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(claude() / "review")));
    EXPECT_EQ(refresh(), LinkChanges{});
}

TEST_F(LinkPersonalSkills, OffRemovesLinksAndDanglingOnesGoButFilesAndFoldersStay) {
    put_skill(personal() / "pdf-tools", "pdf-tools");
    refresh();
    // A real folder of that name in one target, a file and a dangling link.
    fs::remove(claude() / "pdf-tools");
    put_skill(claude() / "pdf-tools", "pdf-tools");
    std::ofstream(agents() / "notes.txt") << "mine";
    // The target does not exist, and the name has a capital and a space: a dangling link goes
    // whatever it is called.
    fs::create_symlink(home_.root() / "gone", agents() / "Any Name");
    const LinkChanges off = refresh({"pdf-tools"});
    EXPECT_TRUE(off.made.empty());
    std::vector<std::string> removed = off.removed;
    // The order of removal is left open. After sorting, "Any Name" comes first because capitals
    // sort before small letters.
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<std::string>{(agents() / "Any Name").string(),
                                                 (agents() / "pdf-tools").string()}));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(claude() / "pdf-tools")));
    EXPECT_TRUE(fs::exists(agents() / "notes.txt"));

    // A dangling link where a skill would go is removed before the links
    // are made, so the skill takes its place.
    fs::create_symlink(home_.root() / "gone", agents() / "lint");
    put_skill(personal() / "lint", "lint");
    // pdf-tools stays off here, or its link in the agents' folder would be made again and show up
    // in the list below.
    const LinkChanges next = refresh({"pdf-tools"});
    // lint is in both lists: the dangling link in one folder is removed, then a link is made in
    // each of the two.
    EXPECT_EQ(next.removed, std::vector<std::string>{(agents() / "lint").string()});
    EXPECT_EQ(next.made,
              (std::vector<std::string>{(agents() / "lint").string(), (claude() / "lint").string()}));
    EXPECT_TRUE(is_link_to(agents() / "lint", personal() / "lint"));
}

TEST_F(LinkPersonalSkills, InvalidOrMisnamedAndProjectSkillsAreNeverLinked) {
    put_skill(personal() / "Bad_Name", "Bad_Name");
    put_skill(personal() / "pdf", "pdf-tools");  // valid name, another folder
    put_skill(project() / ".agents" / "skills" / "proj", "proj");
    // Called directly because refresh() passes no project. With the project among the roots its
    // skill can be found, yet it must get no link in the home.
    const LinkChanges changes = link_personal_skills(core_skills::skill_roots(project(), {}),
                                                     core_skills::personal_agent_skill_dirs(), {});
    // The folder's name differs: a link by its name would let it stand in
    // for the skill of that name once one comes.
    EXPECT_EQ(changes.made, std::vector<std::string>{});
    // Looking at the link's own status means that even a dangling link of this name would count as
    // existing and fail the test.
    EXPECT_FALSE(fs::exists(fs::symlink_status(agents() / "pdf-tools")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(agents() / "proj")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(agents() / "Bad_Name")));
}

TEST_F(LinkPersonalSkills, AnExtraFoldersSkillsAreLinked) {
    const fs::path extra = home_.root() / "repo";
    put_skill(extra / "skills" / "deploy", "deploy");
    // The folder passed is the repository's top; the skill lies below it, in skills/deploy.
    EXPECT_EQ(refresh({}, {extra.string()}).made,
              (std::vector<std::string>{(agents() / "deploy").string(), (claude() / "deploy").string()}));
}

TEST_F(LinkPersonalSkills, WithoutHomeNothingIsLinkedAndNoPersonalHomeIsNamed) {
    // Written while HOME is still set, so that there is a skill which could have been linked.
    put_skill(personal() / "pdf-tools", "pdf-tools");
    trelvin::testing::ScopedEnv no_home("HOME", nullptr);
    EXPECT_EQ(refresh(), LinkChanges{});
    EXPECT_EQ(new_skill_home(true, project()).error(), "No home folder.");
    // A project skill's place comes from the project folder alone, so the missing HOME does not
    // matter.
    EXPECT_EQ(new_skill_home(false, project()), project() / ".agents" / "skills");
}

TEST(NewSkillHome, PersonalGoesToTheAgentsFolderAndAProjectNeedsALocalFolder) {
    trelvin::testing::TestHome home;
    // A personal skill needs no project: the empty one passed here is no error.
    EXPECT_EQ(new_skill_home(true, std::nullopt), home.home() / ".agents" / "skills");
    EXPECT_EQ(new_skill_home(false, std::nullopt).error(),
              "This agent has no local folder to keep a project skill in.");
    EXPECT_EQ(skills_off_dir(), paths::config_dir() / "skills-off");
}

TEST(WriteSkillsFolder, KeysInOrderWithoutSpaces) {
    // Comparing the dumped text, not the values, is what fixes the order of the keys and the
    // absence of spaces.
    EXPECT_EQ(write_skills_folder({.path = "/x/y", .count = 3, .git = true}).dump(),
              R"({"path":"/x/y","count":3,"git":true})");
}

}  // namespace
}  // namespace trelvin::app::skills
