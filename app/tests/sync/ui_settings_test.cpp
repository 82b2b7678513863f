// settings.json as the window's settings reach it: only the synced keys,
// written compactly, and rewritten only when they change.
#include "sync/ui_settings.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "testing/slurp.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using trelvin::json::ordered_json;
namespace sync = trelvin::app::sync;

TEST(UiSettingsFile, KeepsTheSyncedKeysOnlyInTheOrderSent) {
    trelvin::testing::TempDir home;
    const fs::path folder = home.path() / "config" / "trelvin";
    const ordered_json body = {{"parentApprovals", true},  {"zoom", 1.2},
                               {"closeChoice", "archive"}, {"parentApprovalScope", "own"},
                               {"fontSize", 14},           {"freeBuildOnClose", false},
                               {"Mode", "dark"},           {"mode", "dark"},
                               {"newTabAgent", "acp:x"}};
    ASSERT_TRUE(sync::note_settings_changed(body, folder));
    const fs::path file = folder / "settings.json";
    EXPECT_EQ(trelvin::testing::slurp(file),
              R"({"closeChoice":"archive","fontSize":14,"freeBuildOnClose":false,"mode":"dark"})");
    EXPECT_EQ(
        sync::read_ui_settings(folder),
        (ordered_json{
            {"closeChoice", "archive"}, {"fontSize", 14}, {"freeBuildOnClose", false}, {"mode", "dark"}}));

    // The same synced settings, in another order and with other keys beside
    // them, leave the file and its time alone.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(file, old);
    ASSERT_TRUE(sync::note_settings_changed({{"freeBuildOnClose", false},
                                             {"mode", "dark"},
                                             {"fontSize", 14},
                                             {"closeChoice", "archive"},
                                             {"zoom", 2}},
                                            folder));
    EXPECT_EQ(fs::last_write_time(file), old);

    // A change rewrites it; a value that is no object is refused untouched.
    ASSERT_TRUE(sync::note_settings_changed({{"closeChoice", "delete"}}, folder));
    EXPECT_EQ(trelvin::testing::slurp(file), R"({"closeChoice":"delete"})");
    for (const auto& bad : {ordered_json::array({1}), ordered_json("x"), ordered_json(nullptr)}) {
        EXPECT_EQ(sync::note_settings_changed(bad, folder),
                  std::unexpected(std::string("settings must be an object")));
        EXPECT_EQ(trelvin::testing::slurp(file), R"({"closeChoice":"delete"})");
    }

    // A file that is not JSON is replaced; a missing one reads as none.
    std::ofstream(file) << "{not json";
    EXPECT_EQ(sync::read_ui_settings(folder), std::nullopt);
    ASSERT_TRUE(sync::note_settings_changed(ordered_json::object(), folder));
    EXPECT_EQ(trelvin::testing::slurp(file), "{}");
    EXPECT_EQ(sync::read_ui_settings(home.path()), std::nullopt);
}

TEST(UiSettingsFile, TellsWhyTheFolderCannotBeMade) {
    trelvin::testing::TempDir home;
    std::ofstream(home.path() / "config") << "a file in the folder's place";
    const auto kept = sync::note_settings_changed({{"mode", "dark"}}, home.path() / "config" / "trelvin");
    ASSERT_FALSE(kept);
    EXPECT_NE(kept.error().find("(os error 20)"), std::string::npos) << kept.error();
}

}  // namespace
