// The arithmetic and the texts behind the windows: shortcut texts, the ask
// bar's height, the pet's corner and how it follows its content, and the
// time of the person's last activity.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "util/clock.hpp"
#include "windows/shortcut.hpp"
#include "windows/windows.hpp"

namespace {

using namespace trelvin::desktop;

// Each row goes through both directions: the text is parsed, and the parsed value is written out
// in its canonical form.
TEST(ShortcutText, ReadsModifiersAndKeysInAnyCase) {
    struct Case {
        const char* text;
        // Members a row does not name keep their defaults. The designators must follow the order
        // in which Shortcut declares its members.
        Shortcut expected;
        const char* canonical;
    };
    // Case, blanks around a part and the order of modifiers do not matter on input. Output puts
    // Control before Alt: `ctrl+alt+space` becomes `Control+Alt+Space`. CmdOrCtrl reads as
    // Control, but Command as Super, and a key may stand without any modifier.
    const Case cases[] = {
        {"Alt+Space", {.alt = true, .key = "Space"}, "Alt+Space"},
        {"ctrl+alt+space", {.alt = true, .control = true, .key = "Space"}, "Control+Alt+Space"},
        {" Control + Shift + a ", {.control = true, .shift = true, .key = "A"}, "Control+Shift+A"},
        {"CmdOrCtrl+F5", {.control = true, .key = "F5"}, "Control+F5"},
        {"super+return", {.super = true, .key = "Enter"}, "Super+Enter"},
        {"Option+Command+7", {.alt = true, .super = true, .key = "7"}, "Alt+Super+7"},
        {"pagedown", {.key = "PageDown"}, "PageDown"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_shortcut(c.text);
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
        EXPECT_EQ(*parsed, c.expected) << c.text;
        EXPECT_EQ(shortcut_text(*parsed), c.canonical);
    }
}

TEST(ShortcutText, RefusesWhatItCannotRead) {
    // Every part but the last must be a modifier, so in `Alt+Space+K` the complaint is about
    // `Space`. Repeats are found regardless of case, and messages quote the part as it was typed.
    // F05 is refused although F5 is accepted.
    const std::pair<const char*, const char*> cases[] = {
        {"", "the shortcut `` has an empty part"},
        {"Alt+", "the shortcut `Alt+` has an empty part"},
        {"Alt+Hyper+X", "`Hyper` in the shortcut `Alt+Hyper+X` is not a modifier"},
        {"Alt+Space+K", "`Space` in the shortcut `Alt+Space+K` is not a modifier"},
        {"alt+ALT+space", "the shortcut `alt+ALT+space` names `ALT` twice"},
        {"Alt+Spacebar",
         "the shortcut `Alt+Spacebar` ends in `Spacebar`, which is no key this application knows"},
        {"Ctrl+F25", "the shortcut `Ctrl+F25` ends in `F25`, which is no key this application knows"},
        {"Ctrl+F05", "the shortcut `Ctrl+F05` ends in `F05`, which is no key this application knows"},
    };
    for (const auto& [text, error] : cases) {
        auto parsed = parse_shortcut(text);
        ASSERT_FALSE(parsed) << text;
        // The whole message is compared, so changing its wording means changing this table.
        EXPECT_EQ(parsed.error(), error);
    }
}

TEST(AskBar, HeightStaysBetweenOneLineAndItsLimit) {
    // Values below 96 rise to it and values above 420 drop to it, so -5 gives 96 and 1000 gives
    // 420. The limits themselves and fractions such as 150.5 pass unchanged. The first entry is
    // spelled as a pair because the list's element type is deduced from it.
    for (auto [asked, height] : {std::pair{10.0, 96.0},
                                 {1000.0, 420.0},
                                 {200.0, 200.0},
                                 {96.0, 96.0},
                                 {420.0, 420.0},
                                 {-5.0, 96.0},
                                 {150.5, 150.5}})
        EXPECT_EQ(ask_bar_height(asked), height) << asked;
}

TEST(Pet, SitsInTheBottomRightCornerOfThePrimaryMonitorWhereverItIs) {
    // A pet of 340 by 340 with margins of 24 and 64 lands at 1236, 796.
    auto at = pet_position(Monitor{{0, 0}, {1600, 1200}, 1});
    ASSERT_TRUE(at);
    EXPECT_EQ(at->x, 1600 - 340 - 24);
    EXPECT_EQ(at->y, 1200 - 340 - 64);
    // A monitor right of another, at twice the density: its own corner.
    at = pet_position(Monitor{{1920, 0}, {2560, 1440}, 2});
    ASSERT_TRUE(at);
    // The monitor is given in physical pixels and the answer is logical: 1920 / 2 + 2560 / 2 - 364
    // = 1876, and 1440 / 2 - 404 = 316.
    EXPECT_EQ(at->x, 960 + 1280 - 364);
    EXPECT_EQ(at->y, 0 + 720 - 404);
    // Without a monitor there is no position, and the caller has to cope with that.
    EXPECT_FALSE(pet_position(std::nullopt));
}

TEST(Pet, FollowsItsContentWithinLimitsKeepingTheBottomRightCorner) {
    struct Case {
        double scale;
        PhysicalPosition outer;
        PhysicalSize inner;
        double width, height;
        std::optional<PetFit> fit;
    };
    // Sizes are limited to 180 to 900 wide and 160 to 1200 high, then placed from the old corner.
    // In the first row the corner is 1236 + 340 = 1576 and 796 + 340 = 1136, so 180 by 160 goes to
    // 1396, 976. At scale 2 the corner 2680, 1680 less 360, 320 gives 2320, 1360, which is 1160,
    // 680 in logical units.
    const Case cases[] = {
        {1, {1236, 796}, {340, 340}, 100, 100, PetFit{180, 160, {1396, 976}}},
        {1, {1236, 796}, {340, 340}, 1000, 1300, PetFit{900, 1200, {676, -64}}},
        // Halves round away from zero; just above the top is the top.
        {1, {1236, 796}, {340, 340}, 200.5, 899.5, PetFit{201, 900, {1375, 236}}},
        {1, {1236, 796}, {340, 340}, 900.4, 1200.2, PetFit{900, 1200, {676, -64}}},
        // Less than two pixels off both ways: nothing to do.
        {1, {1236, 796}, {340, 340}, 341.4, 339, std::nullopt},
        // Two off one way: a change.
        {1, {1236, 796}, {340, 340}, 342, 340, PetFit{342, 340, {1234, 796}}},
        // Physical numbers at twice the density.
        {2, {2000, 1000}, {680, 680}, 100, 100, PetFit{180, 160, {1160, 680}}},
        {2, {-200, 0}, {680, 680}, 341, 340, std::nullopt},
    };
    for (const auto& c : cases) {
        auto fit = plan_pet_fit(c.scale, c.outer, c.inner, c.width, c.height);
        // Both must agree on whether there is a change; when neither has one, the row is done.
        ASSERT_EQ(fit.has_value(), c.fit.has_value()) << c.width << " x " << c.height;
        if (!fit) continue;
        EXPECT_EQ(fit->width, c.fit->width) << c.width;
        EXPECT_EQ(fit->height, c.fit->height) << c.height;
        EXPECT_EQ(fit->position.x, c.fit->position.x) << c.width;
        EXPECT_EQ(fit->position.y, c.fit->position.y) << c.height;
    }
}

TEST(UserActivity, KeepsWholeSecondsAndNeverGoesBelowTheEpoch) {
    trelvin::util::TestClock clock(1'700'000'000'999);
    // Declared after the clock, so it is destroyed first and never refers to a dead clock.
    trelvin::util::ScopedClockOverride use(clock);
    ASSERT_TRUE(user_active());
    // The clock counts milliseconds, and the last 999 are cut off, not rounded up.
    EXPECT_EQ(last_user_activity.load(), 1'700'000'000u);
    clock.set_wall_ms(-5'000);
    ASSERT_TRUE(user_active());
    // Without the lower limit, -5 seconds would wrap to a huge number in an unsigned value. The
    // stored time also follows the clock backwards and does not keep the latest value.
    EXPECT_EQ(last_user_activity.load(), 0u);
}

}  // namespace
