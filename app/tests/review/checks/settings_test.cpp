#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "paths/paths.hpp"
#include "review/checks/settings.hpp"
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

}  // namespace
