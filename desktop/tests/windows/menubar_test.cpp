// The menu-bar item: its rules in the library, then the real application's
// item as a menu bar sees it, through a StatusNotifierWatcher on the
// application's session bus.
#include "windows/menubar_item.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/app_session.hpp"
#include "support/status_watcher.hpp"
#include "windows/menubar_icon.hpp"

namespace {

using trelvin::desktop::icon_event_shows_main_window;
using trelvin::desktop::MenuBarAction;
using trelvin::desktop::MenuBarIconEvent;
using trelvin::desktop::MouseButton;
using trelvin::desktop::MouseButtonState;
using trelvin::testing::StatusWatcher;
using json = nlohmann::ordered_json;
using Kind = MenuBarIconEvent::Kind;

// The first row is the one event that shows the window. Each of the other seven differs from it in
// exactly one field, so a rule that ignored the kind, the button or the button state would fail on
// at least one row.
TEST(MenuBarIcon, OnlyTheReleaseOfALeftClickShowsTheMainWindow) {
    struct Case {
        MenuBarIconEvent event;
        bool shows;
    };
    const Case cases[] = {
        {{Kind::Click, MouseButton::Left, MouseButtonState::Up}, true},
        {{Kind::Click, MouseButton::Left, MouseButtonState::Down}, false},
        {{Kind::Click, MouseButton::Right, MouseButtonState::Up}, false},
        {{Kind::Click, MouseButton::Middle, MouseButtonState::Up}, false},
        {{Kind::DoubleClick, MouseButton::Left, MouseButtonState::Up}, false},
        {{Kind::Enter, MouseButton::Left, MouseButtonState::Up}, false},
        {{Kind::Move, MouseButton::Left, MouseButtonState::Up}, false},
        {{Kind::Leave, MouseButton::Left, MouseButtonState::Up}, false},
    };
    // The index in the message finds the failing row, counted from zero: case 4 is the double
    // click.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(icon_event_shows_main_window(cases[i].event), cases[i].shows) << "case " << i;
}

// Ids are matched exactly. "Quit" with a capital letter falls through to None, as do the empty id
// and "trelvin-main", which names the item itself and not an entry of its menu.
TEST(MenuBarMenu, EachEntryHasItsActionAndOtherIdsDoNothing) {
    struct Case {
        const char* id;
        MenuBarAction action;
    };
    const Case cases[] = {
        {"ask", MenuBarAction::ToggleAskBar},
        {"show", MenuBarAction::ShowMainWindow},
        {"office", MenuBarAction::OpenOffice},
        {"quit", MenuBarAction::Quit},
        {"", MenuBarAction::None},
        {"Quit", MenuBarAction::None},
        {"trelvin-main", MenuBarAction::None},
    };
    for (const auto& c : cases) EXPECT_EQ(trelvin::desktop::menubar_action(c.id), c.action) << c.id;
}

TEST(MenuBarIcon, BuiltInPictureIsA44PixelPngWithAlpha) {
    const auto png = trelvin::desktop::menubar_icon_png();
    // The next line reads 33 bytes through a raw pointer, so a shorter picture has to stop the
    // test here. They are the signature (8) and the whole IHDR chunk: length (4), type (4), data
    // (13) and checksum (4).
    ASSERT_GT(png.size(), 33u);
    const std::string head(reinterpret_cast<const char*>(png.data()), 33);
    EXPECT_EQ(head.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(head.substr(12, 4), "IHDR");
    // Width and height are big-endian 32-bit numbers at offsets 16 and 20, and 0x2c is 44. The
    // explicit length 8 is needed because the literal starts with a zero byte, which would
    // otherwise end the string at once.
    EXPECT_EQ(head.substr(16, 8), std::string("\0\0\0\x2c\0\0\0\x2c", 8));  // 44 x 44
    EXPECT_EQ(head[24], 8);                                                 // bits per channel
    EXPECT_EQ(head[25], 6);                                                 // RGB with alpha
}

// The application on a private display and bus, with a menu bar watching.
class MenuBarApp : public trelvin::testing::AppSession {
protected:
    MenuBarApp() : AppSession({.session_bus = true}) {}

    // The order matters: the base class provides the bus, the watcher joins it, and only then does
    // the application start, so a menu bar is already there when it registers its item. The
    // fixture therefore starts the application here and does not ask the base class to do it.
    void SetUp() override {
        AppSession::SetUp();
        if (!ready()) return;
        auto watcher = StatusWatcher::start(bus_->address());
        ASSERT_TRUE(watcher) << watcher.error();
        watcher_ = std::move(*watcher);
        ASSERT_NO_FATAL_FAILURE(start_app());
        auto item = watcher_->wait_for_item("trelvin-main");
        ASSERT_TRUE(item) << "no menu-bar item registered\n" << app_->stderr_text();
        main_ = *item;
    }

    // The page's call of set_menubar and its answer ({ok, value}).
    nlohmann::json set_menubar(const json& text) { return invoke("set_menubar", {{"text", text}}); }

    // A helper that returns a value cannot use ASSERT, so a failed read is recorded without
    // stopping the test and gives a null json, which then also differs from the text the caller
    // expects.
    json property(const StatusWatcher::Item& item, const char* name) {
        auto value = watcher_->property(item, name);
        EXPECT_TRUE(value) << name << ": " << value.error();
        return value.value_or(json());
    }

    std::unique_ptr<StatusWatcher> watcher_;
    StatusWatcher::Item main_;
};

TEST_F(MenuBarApp, MainItemOffersTheFourEntriesInOrder) {
    EXPECT_EQ(property(main_, "Title"), "Trelvin");
    EXPECT_EQ(property(main_, "Status"), "Active");

    auto menu = watcher_->menu(main_);
    ASSERT_TRUE(menu) << menu.error();
    std::vector<json> entries;
    for (const auto& child : menu->children) {
        json e = child.properties;
        // The menu protocol lets an entry leave out properties that have their default value.
        // Filling in "standard" lets the loop below compare the type of each entry the same way.
        if (!e.contains("type")) e["type"] = "standard";
        entries.push_back(e);
    }
    // Fatal, because the loop and the shortcut check below index the entries without looking at
    // the size again.
    ASSERT_EQ(entries.size(), 5u) << json(entries).dump();
    // The null label marks the place of the separator, which has no text to compare.
    const char* labels[] = {"Ask Trelvin\u2026", "Show Trelvin", "Open the Office", nullptr, "Quit Trelvin"};
    for (std::size_t i = 0; i < 5; ++i) {
        const json& e = entries[i];
        if (labels[i] == nullptr) {
            EXPECT_EQ(e["type"], "separator") << e.dump();
            continue;
        }
        EXPECT_EQ(e["type"], "standard") << e.dump();
        EXPECT_EQ(e.value("label", ""), labels[i]) << e.dump();
        // An absent "enabled" or "visible" counts as true, the protocol's default, so only an
        // explicit false fails.
        EXPECT_NE(e.value("enabled", true), false) << e.dump();
        EXPECT_NE(e.value("visible", true), false) << e.dump();
        // Only the first shows an accelerator.
        EXPECT_EQ(e.contains("shortcut"), i == 0) << e.dump();
    }
    // A shortcut is a list of key presses, each a list of modifiers followed by the key. It is
    // parsed from text because nested braces around two strings would build a json object and not
    // an array.
    EXPECT_EQ(entries[0]["shortcut"], json::parse(R"([["Alt","space"]])")) << entries[0].dump();

    // The picture is the built-in one, in a folder only this account reads.
    const std::string image = property(main_, "IconName").get<std::string>();
    EXPECT_EQ(image, (home_.runtime() / "trelvin-menubar" / "trelvin-main.png").string());
    std::ifstream f(image, std::ios::binary);
    // A missing or unreadable file gives an empty string here, so it shows up as a difference from
    // the built-in picture.
    const std::string bytes((std::istreambuf_iterator<char>(f)), {});
    const auto png = trelvin::desktop::menubar_icon_png();
    EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(png.data()), png.size()));
    struct stat st {};
    ASSERT_EQ(::stat((home_.runtime() / "trelvin-menubar").c_str(), &st), 0);
    // The mask drops the file-type bits of st_mode and leaves the permissions: everything for the
    // owner, nothing for the group or others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    EXPECT_EQ(app_->stderr_text().find("could not install the menubar item"), std::string::npos)
        << app_->stderr_text();
}

TEST_F(MenuBarApp, StatusLineComesGoesAndKeepsOneItem) {
    const nlohmann::json answered_null{{"ok", true}, {"value", nullptr}};
    // Nothing to remove: nothing happens.
    EXPECT_EQ(set_menubar(nullptr), answered_null);
    EXPECT_TRUE(watcher_->live_items("trelvin-status").empty());

    EXPECT_EQ(set_menubar("2 working"), answered_null);
    // The item reaches the watcher over the bus, so the test waits for it and does not expect it
    // the moment the page has its answer.
    auto status = watcher_->wait_for_item("trelvin-status");
    ASSERT_TRUE(status) << app_->stderr_text();
    // The page's text travels in the label, while the title keeps a fixed name and the icon name
    // stays empty.
    EXPECT_EQ(property(*status, "XAyatanaLabel"), "2 working");
    EXPECT_EQ(property(*status, "Title"), "Trelvin Office");
    EXPECT_EQ(property(*status, "IconName"), "");

    EXPECT_EQ(set_menubar("1 working · 1 waiting"), answered_null);
    // This reads through the handle obtained for the first text. Together with the count of one
    // below, it shows that a new text changes the existing item and does not add a second.
    EXPECT_EQ(property(*status, "XAyatanaLabel"), "1 working · 1 waiting");
    EXPECT_EQ(watcher_->live_items("trelvin-status").size(), 1u);

    EXPECT_EQ(set_menubar(nullptr), answered_null);
    // The watcher hears of the removal a moment after the answer.
    EXPECT_TRUE(trelvin::testing::read_until([&] { return watcher_->live_items("trelvin-status"); },
                                             [](const auto& items) { return items.empty(); }, 500)
                    .empty());
    // The main item stays through all of it.
    EXPECT_EQ(watcher_->live_items("trelvin-main").size(), 1u);

    EXPECT_EQ(set_menubar("back"), answered_null);
    // The earlier item was removed, so the new one is looked up afresh and the old handle is not
    // used again.
    auto again = watcher_->wait_for_item("trelvin-status");
    ASSERT_TRUE(again);
    EXPECT_EQ(property(*again, "XAyatanaLabel"), "back");

    // The empty text is a text: the item stays, its title empty.
    EXPECT_EQ(set_menubar(""), answered_null);
    // No wait is needed, since the item from "back" is already registered and the empty text must
    // leave it in place.
    auto empty = watcher_->live_items("trelvin-status");
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(property(empty[0], "XAyatanaLabel"), "");
}

TEST_F(MenuBarApp, SetMenubarRefusesATextThatIsNotAString) {
    const nlohmann::json answer = set_menubar(5);
    // The default of true makes an answer without "ok" fail as well: the refusal has to be
    // explicit.
    EXPECT_EQ(answer.value("ok", true), false) << answer.dump();
    EXPECT_TRUE(watcher_->live_items("trelvin-status").empty());
}

TEST_F(MenuBarApp, QuitEntryEndsTheAppWithStatusZero) {
    auto menu = watcher_->menu(main_);
    ASSERT_TRUE(menu) << menu.error();
    // The separator counts as a child, which puts Quit at index 4. The label check below confirms
    // the entry before it is clicked.
    ASSERT_EQ(menu->children.size(), 5u);
    const auto& quit = menu->children[4];
    ASSERT_EQ(quit.properties.value("label", ""), "Quit Trelvin");
    // The id to click is taken from the menu just read, so the test relies on no particular
    // numbering.
    auto clicked = watcher_->click(main_, quit.id);
    ASSERT_TRUE(clicked) << clicked.error();
    auto status = app_->wait(std::chrono::seconds(30));
    ASSERT_TRUE(status) << "still running\n" << app_->stderr_text();
    // Comparing with an optional that holds 0 means an ending without an exit code does not pass
    // for success.
    EXPECT_EQ(status->code(), std::optional(0)) << app_->stderr_text();
}

}  // namespace
