// What the tray plugin checks before the menu bar sees anything: where
// icon pictures may be written, and the ids of icons.
#include "platform/tray_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "testing/test_home.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
using IconFolder = testing::HomeTest;

// Each step changes one property of a folder that is otherwise acceptable, so every refusal has a
// single cause.
TEST_F(IconFolder, OnlyAPrivateFolderOfThisAccountTakesPictures) {
    const fs::path mine = home_.root() / "icons";
    // The mode is set by chmod afterwards, since the one a new folder gets depends on the umask.
    fs::create_directory(mine);
    ::chmod(mine.c_str(), 0700);
    EXPECT_EQ(check_icon_folder(mine.string()).value(), mine);

    ::chmod(mine.c_str(), 0777);
    EXPECT_EQ(check_icon_folder(mine.string()).error(),
              "Icon pictures cannot go to \"" + mine.string() + "\": others can write to it.");
    ::chmod(mine.c_str(), 0700);

    // The link's target is private again by now, so the refusal is due to the link itself: it is
    // not followed.
    const fs::path link = home_.root() / "link";
    fs::create_directory_symlink(mine, link);
    EXPECT_EQ(check_icon_folder(link.string()).error(),
              "Icon pictures cannot go to \"" + link.string() + "\": it is not a folder.");
    EXPECT_EQ(check_icon_folder("relative/icons").error(),
              "Icon pictures cannot go to \"relative/icons\": it is not an absolute path.");
    // Only the failure is fixed here, not its wording.
    EXPECT_FALSE(check_icon_folder((home_.root() / "missing").string()));
}

TEST(TrayIds, AreShortPlainWords) {
    for (const char* good : {"a", "status-1", "x_y.z"}) EXPECT_TRUE(check_tray_id(good)) << good;
    // The last entry consists of allowed characters, so its 129 bytes are what gets it refused.
    for (const std::string& bad :
         {std::string(), std::string("a b"), std::string("a/b"), std::string(129, 'x')})
        EXPECT_FALSE(check_tray_id(bad)) << bad;
}

}  // namespace
}  // namespace trelvin::desktop
