#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "paths/paths.hpp"
#include "review/checks/settings.hpp"
#include "testing/git_repo.hpp"
#include "testing/test_home.hpp"
#include "util/notices.hpp"

namespace {

using namespace trelvin::app::review;

TEST(CheckSettings, ReadsTheTableOrNothing) {
    struct Case {
        const char* what;
        std::string text;
        CheckSettings expected;
    };
    const std::vector<Case> cases = {
        {"object form",
         R"( {"g1": {"on": true, "command": "make"}, "g2": {"on": false}} )",
         {{"g1", {true, "make"}}, {"g2", {false, ""}}}},
        {"array form",
         R"({"g": [true], "h": [true, "npm test"]})",
         {{"g", {true, ""}}, {"h", {true, "npm test"}}}},
        {"extra key skipped", R"({"g": {"on": true, "color": [1]}})", {{"g", {true, ""}}}},
        {"group given twice takes the later",
         R"({"g": {"on": true}, "g": {"on": false, "command": "x"}})",
         {{"g", {false, "x"}}}},
        {"one entry without on", R"({"g": {"on": true}, "h": {"command": "make"}})", {}},
        {"key given twice inside an entry", R"({"g": {"on": true, "on": false}})", {}},
        {"wrong type", R"({"g": {"on": "yes"}})", {}},
        {"empty array", R"({"g": []})", {}},
        {"three values", R"({"g": [true, "x", 1]})", {}},
        {"text after the object", R"({"g": [true]} x)", {}},
        {"not an object", "[]", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(check_settings_from_text(c.text), c.expected) << c.what;
}

class CheckSettingsFile : public trelvin::testing::HomeTest {};

TEST_F(CheckSettingsFile, ReadsTheDataFolderAfreshEachTime) {
    EXPECT_EQ(space_check_setting("g"), SpaceCheck{});
    std::filesystem::create_directories(trelvin::paths::data_dir());
    std::ofstream(trelvin::paths::data_dir() / kChecksFile)
        << R"({"g": {"on": true, "command": "make test"}})";
    EXPECT_EQ(space_check_setting("g"), (SpaceCheck{true, "make test"}));
    EXPECT_EQ(space_check_setting("G"), SpaceCheck{});
    std::ofstream(trelvin::paths::data_dir() / kChecksFile) << R"({"g": {"command": "make test"}})";
    EXPECT_EQ(space_check_setting("g"), SpaceCheck{});
}

// A bad group leaves the others in force, said once in the run however
// often the file is read; a change keeps the good groups too.
TEST_F(CheckSettingsFile, ABadGroupIsLeftOutAndSaidOnce) {
    trelvin::util::clear_person_notices();
    const std::filesystem::path file = trelvin::paths::data_dir() / kChecksFile;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << R"({"g": {"on": true, "command": "make"}, "h": {"command": "x"}, "i": [false]})";
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_check_settings(), (CheckSettings{{"g", {true, "make"}}, {"i", {false, ""}}}));
    EXPECT_EQ(space_check_setting("h"), SpaceCheck{});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "warning: " + file.string() +
                       ": the settings of h could not be read (missing field `on` at line 1 column 60); the "
                       "defaults are in force for them\n");
    ASSERT_EQ(trelvin::util::person_notices().size(), 1u);
    EXPECT_EQ(trelvin::util::person_notices()[0].path, file.string());

    ASSERT_TRUE(set_space_check("j", {true, "t"}));
    EXPECT_EQ(load_check_settings(),
              (CheckSettings{{"g", {true, "make"}}, {"i", {false, ""}}, {"j", {true, "t"}}}));
    trelvin::util::clear_person_notices();
}

// Settings follow the repository's real path: a worktree shares its main
// repository's, while a folder elsewhere with the same last name, or one
// whose .git file points into the repository without git's link back,
// shares nothing.
TEST(CheckSettingsOfFolders, AreKeyedByTheRepositorysRealPath) {
    namespace fs = std::filesystem;
    trelvin::testing::GitSandbox git;
    trelvin::util::clear_person_notices();
    const fs::path repo = git.init("proj");
    const fs::path real = fs::canonical(repo);
    git.git(repo, {"worktree", "add", "-q", "-b", "side", (git.root() / "wt" / "side").string()});
    git.git(git.root(), {"clone", "-q", repo.string(), (git.root() / "elsewhere" / "proj").string()});
    fs::create_directories(git.root() / "links");
    fs::create_directory_symlink(repo, git.root() / "links" / "proj");
    // A copy of the worktree's .git file: it names the repository, but the
    // repository's link back names the real worktree.
    const fs::path planted = git.root() / "planted" / "proj";
    fs::create_directories(planted);
    fs::copy_file(git.root() / "wt" / "side" / ".git", planted / ".git");

    EXPECT_EQ(check_settings_key(repo), real.string());
    EXPECT_EQ(check_settings_key(git.root() / "links" / "proj"), real.string());
    EXPECT_EQ(check_settings_key(git.root() / "wt" / "side"), real.string());
    EXPECT_EQ(check_settings_key(git.root() / "elsewhere" / "proj"),
              fs::canonical(git.root() / "elsewhere" / "proj").string());
    EXPECT_EQ(check_settings_key(planted), fs::canonical(planted).string());

    ASSERT_TRUE(set_space_check(check_settings_key(repo), {true, "make test"}));
    EXPECT_EQ(folder_check_setting(git.root() / "wt" / "side", "proj"), (SpaceCheck{true, "make test"}));
    EXPECT_EQ(folder_check_setting(git.root() / "elsewhere" / "proj", "proj"), SpaceCheck{});
    EXPECT_EQ(folder_check_setting(planted, "proj"), SpaceCheck{});
    EXPECT_TRUE(trelvin::util::person_notices().empty());
}

// An entry under a group name from before is read by both forms of the
// file, and never turns checks on for a folder; the person hears of it once.
TEST_F(CheckSettingsFile, AnOldEntryByNameIsNotCarriedOver) {
    trelvin::util::clear_person_notices();
    std::filesystem::create_directories(trelvin::paths::data_dir());
    std::ofstream(trelvin::paths::data_dir() / kChecksFile)
        << R"({"proj": {"on": true, "command": "make deploy"}})";
    const auto folder = home_.home() / "Downloads" / "proj";
    std::filesystem::create_directories(folder);
    EXPECT_EQ(folder_check_setting(folder, "proj"), SpaceCheck{});
    EXPECT_EQ(folder_check_setting(folder, "proj"), SpaceCheck{});
    ASSERT_EQ(trelvin::util::person_notices().size(), 1u);
    EXPECT_NE(trelvin::util::person_notices()[0].text.find("\"proj\""), std::string::npos);
    // Set again, the entry is the folder's, beside the old one.
    ASSERT_TRUE(set_space_check(check_settings_key(folder), {true, ""}));
    EXPECT_EQ(folder_check_setting(folder, "proj"), (SpaceCheck{true, ""}));
    EXPECT_EQ(load_check_settings().count("proj"), 1u);
}

}  // namespace
