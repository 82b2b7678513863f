// The main window's kept size and maximised state: what is read back from
// the file, what a damaged or foreign file gives, and how the kept size
// fits the window's own bounds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "testing/temp_dir.hpp"
#include "windows/kept_window.hpp"

namespace {

using namespace trelvin::desktop;

// The config folder does not exist at first: reading it gives no value, and the write has to
// create it. Sizes come back as the nearest whole number, so 1024.4 becomes 1024 and 700.6 becomes
// 701. The second write replaces the first, flag included.
TEST(KeptWindow, WrittenThenReadBack) {
    trelvin::testing::TempDir dir;
    const auto folder = dir.path() / "config";
    EXPECT_EQ(read_kept_window(folder), std::nullopt);
    ASSERT_TRUE(write_kept_window(folder, {1024.4, 700.6, true}));
    EXPECT_EQ(read_kept_window(folder), (KeptWindow{1024, 701, true}));
    ASSERT_TRUE(write_kept_window(folder, {900, 650, false}));
    EXPECT_EQ(read_kept_window(folder), (KeptWindow{900, 650, false}));
}

// Width and height must both be positive numbers of a sane size, or nothing is read. The maximised
// flag is optional: absent or of another type, it counts as false and the size is still used.
// Leading spaces are valid JSON, so the last row is refused for its length alone.
TEST(KeptWindow, AFileThatIsNotOneOfOursGivesNone) {
    trelvin::testing::TempDir dir;
    const struct {
        std::string text;
        std::optional<KeptWindow> read;
    } cases[] = {
        {R"({"width":800,"height":600,"maximized":false})", KeptWindow{800, 600, false}},
        {R"({"width":800,"height":600})", KeptWindow{800, 600, false}},
        {R"({"width":800,"height":600,"maximized":"yes"})", KeptWindow{800, 600, false}},
        {R"({"width":800})", std::nullopt},
        {R"({"width":"800","height":600})", std::nullopt},
        {R"({"width":0,"height":600})", std::nullopt},
        {R"({"width":-800,"height":600})", std::nullopt},
        {R"({"width":1e300,"height":600})", std::nullopt},
        {R"([800,600])", std::nullopt},
        {"{not json", std::nullopt},
        {std::string(5000, ' ') + R"({"width":800,"height":600})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        // The unnamed stream closes at the end of this statement, so the text is on disk before it
        // is read.
        std::ofstream(dir.path() / std::string(kKeptWindowFile), std::ios::trunc) << c.text;
        EXPECT_EQ(read_kept_window(dir.path()), c.read);
    }
    // A folder under the file's name also gives none. The file left by the last row has to go
    // first to free the name.
    std::filesystem::remove(dir.path() / std::string(kKeptWindowFile));
    std::filesystem::create_directory(dir.path() / std::string(kKeptWindowFile));
    EXPECT_EQ(read_kept_window(dir.path()), std::nullopt);
}

TEST(KeptWindow, TheKeptSizeFitsTheWindowsBounds) {
    WindowDef def{.label = "main", .width = 1280, .height = 800, .min_width = 640, .min_height = 480};
    const struct {
        std::optional<KeptWindow> kept;
        double width, height;
        bool maximized;
    } cases[] = {
        {std::nullopt, 1280, 800, false},
        {KeptWindow{1000, 700, false}, 1000, 700, false},
        {KeptWindow{1000, 700, true}, 1000, 700, true},
        {KeptWindow{300, 200, false}, 640, 480, false},
    };
    for (const auto& c : cases) {
        const WindowDef out = with_kept_window(def, c.kept);
        EXPECT_EQ(out.width, c.width);
        EXPECT_EQ(out.height, c.height);
        EXPECT_EQ(out.maximized, c.maximized);
    }
    // From here the definition has an upper bound too, and a kept width of 1500 is cut to 1100.
    // The two copies below inherit that bound.
    def.max_width = 1100;
    EXPECT_EQ(with_kept_window(def, KeptWindow{1500, 700, false}).width, 1100);
    // One that cannot change its size or be maximised keeps its own.
    WindowDef fixed = def;
    // The result is the definition's own 1280, neither the kept 1000 nor the bound of 1100.
    fixed.resizable = false;
    EXPECT_EQ(with_kept_window(fixed, KeptWindow{1000, 700, true}).width, 1280);
    WindowDef unmaximisable = def;
    unmaximisable.maximizable = false;
    EXPECT_FALSE(with_kept_window(unmaximisable, KeptWindow{1000, 700, true}).maximized);
}

}  // namespace
