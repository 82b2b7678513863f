// The skills-folder rows through the application's command table: the
// folder dialog asked when no path is sent, the pull refused to a page no
// person works in, and an install's refusal as the front-end reads it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/dialogs.hpp"
#include "support/app_commands.hpp"
#include "support/stand_in_dialogs.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using testing::shown;

class SkillFolderRows : public testing::AppCommandsTest {
protected:
    void SetUp() override {
        AppCommandsTest::SetUp();
        app_.state().manage(std::shared_ptr<DialogService>(dialogs_));
    }
    std::shared_ptr<testing::StandInDialogs> dialogs_ = std::make_shared<testing::StandInDialogs>();
};

TEST_F(SkillFolderRows, TheRowsAnswerThroughTheTable) {
    ASSERT_NO_FATAL_FAILURE(start_with_fake_agent(""));
    EXPECT_EQ(shown(run("skills_folders", ordered_json::object())), "[]");
    const fs::path mine = home_.root() / "mine";
    fs::create_directories(mine / "notes");
    std::ofstream(mine / "notes" / "SKILL.md") << "---\nname: notes\ndescription: Notes.\n---\nSteps.\n";

    dialogs_->next = FileAnswer{};
    EXPECT_EQ(shown(run("add_skills_folder", ordered_json::object())), "null");
    dialogs_->next = FileAnswer{mine.string()};
    const std::string added = ordered_json{{"path", mine.string()}, {"count", 1}, {"git", false}}.dump();
    EXPECT_EQ(shown(run("add_skills_folder", {{"path", nullptr}})), added);
    EXPECT_TRUE(dialogs_->last.directory);
    EXPECT_EQ(shown(run("skills_folders", ordered_json::object())), "[" + added + "]");
    EXPECT_EQ(shown(run("install_skills", {{"url", "http://example.test/a/b"}})),
              "error: Paste an https:// or git@ address of a repository.");

    // The pull runs the repository's hooks: never for a page no person uses.
    for (const char* window : {"pet", "preview-1"})
        EXPECT_EQ(shown(run("update_skills_folder", {{"path", mine.string()}}, window)),
                  "error: Only a person can do that.")
            << window;
    const std::string pulled = shown(run("update_skills_folder", {{"path", mine.string()}}));
    EXPECT_EQ(pulled.rfind("error: git pull failed: ", 0), 0u) << pulled;

    EXPECT_EQ(shown(run("remove_skills_folder", {{"path", mine.string()}})), "null");
    EXPECT_EQ(shown(run("skills_folders", ordered_json::object())), "[]");
}

}  // namespace
}  // namespace trelvin::desktop
