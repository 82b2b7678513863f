#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "paths/paths.hpp"
#include "review/checks/settings.hpp"
#include "testing/test_home.hpp"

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

}  // namespace
