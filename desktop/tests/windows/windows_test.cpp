// The application's own windows and its global shortcuts, in a real trelvin
// on a private X server with a window manager, driven through the test
// control socket, the page's IPC calls and xdotool.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/app_session.hpp"

// Last: Xlib's macros would reach the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using json = nlohmann::ordered_json;

// The screen of XServer is 1600 x 1200.
constexpr int kScreenWidth = 1600, kScreenHeight = 1200;

// Tests act through a command, a control request or a key press, wait with state_once, and then
// apply the same check to the state they got back.
class Windows : public trelvin::testing::AppSession {
protected:
    // A menu bar on the bus: closing the main window only hides it.
    Windows() : AppSession({.window_manager = true, .menu_bar = true}) {}

    // For commands with nothing to return. It also covers calls that find no window to act on,
    // which succeed with null just the same.
    void expect_null(const std::string& command, const json& args = json::object()) {
        EXPECT_EQ(invoke(command, args), (nlohmann::json{{"ok", true}, {"value", nullptr}}))
            << command << " " << args.dump();
    }

    // Asking for a window that was never built is no error; the answer then has `exists` false.
    json state(const std::string& label) { return ok({{"op", "window_state"}, {"window", label}}); }

    // The X server and the window manager act a moment after the application
    // answered; this waits, within limits, until `check` holds.
    json state_once(const std::string& label, const std::function<bool(const json&)>& check) {
        // Returns the last state read whether or not `check` held, so tests must check it again.
        return trelvin::testing::read_until([&] { return state(label); }, check, 500);
    }

    // `exists` is tested first because the other fields are only read for a window that is there.
    // The values are captured by copy, since the returned function outlives the parameters.
    static std::function<bool(const json&)> is(bool visible, bool focused) {
        return [=](const json& s) {
            return s.value("exists", false) && s["visible"] == visible && s["focused"] == focused;
        };
    }
    static std::function<bool(const json&)> sized(int width, int height) {
        return [=](const json& s) {
            return s.value("exists", false) && s["width"] == width && s["height"] == height;
        };
    }
    // The default is true here and false in the checks above, so an answer without the field
    // satisfies none of them.
    static bool gone(const json& s) { return !s.value("exists", true); }

    // Drops empty lines and keeps a last line that has no line break: "12\n34\n" gives "12" and
    // "34".
    static std::vector<std::string> split_lines(const std::string& text) {
        std::vector<std::string> lines;
        for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
            end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            if (end > at) lines.push_back(text.substr(at, end - at));
        }
        return lines;
    }
};

TEST_F(Windows, AltSpaceOpensTheAskBarAndTogglesItByFocus) {
    start_app();
    // Registered at start, by the menu-bar item.
    EXPECT_EQ(invoke("quick_shortcut"), (nlohmann::json{{"ok", true}, {"value", "Alt+Space"}}));
    press("alt+space");
    // The window manager may place the bar a moment after it shows.
    const auto centred = [](const json& s) {
        // On the 1600 x 1200 screen this is 480, 552. The position is part of the wait because
        // focus alone can come before the final placement.
        return is(true, true)(s) && s["x"] == (kScreenWidth - 640) / 2 && s["y"] == (kScreenHeight - 96) / 2;
    };
    json quick = state_once("quick", centred);
    // Only visibility and focus are asserted here; size and position follow one by one, so a
    // failure names the value that is off.
    ASSERT_TRUE(is(true, true)(quick)) << quick.dump();
    EXPECT_EQ(quick["width"], 640);
    EXPECT_EQ(quick["height"], 96);
    EXPECT_EQ(quick["x"], (kScreenWidth - 640) / 2);
    EXPECT_EQ(quick["y"], (kScreenHeight - 96) / 2);
    // Asks the X server as well, so the size does not rest on the application's own word.
    const std::string info = x_tool("xwininfo -name 'Ask Trelvin' -stats");
    EXPECT_NE(info.find("Width: 640\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 96\n"), std::string::npos) << info;

    // Visible and focused: the shortcut puts it away.
    press("alt+space");
    // is(false, false) also demands that the window exists, so the bar is hidden here and not
    // destroyed.
    EXPECT_TRUE(is(false, false)(state_once("quick", is(false, false))));
    // Hidden: it comes back with the focus.
    press("alt+space");
    EXPECT_TRUE(is(true, true)(state_once("quick", is(true, true))));

    // Visible but another window has the focus: it takes the focus back.
    x_tool("xdotool search --onlyvisible --name '^Trelvin$' windowactivate --sync");
    // Must hold before the next press. If the bar still had the focus, the shortcut would hide it
    // and the case would not be tested.
    ASSERT_TRUE(is(true, false)(state_once("quick", is(true, false))));
    press("alt+space");
    EXPECT_TRUE(is(true, true)(state_once("quick", is(true, true))));
    press("alt+space");
    EXPECT_TRUE(is(false, false)(state_once("quick", is(false, false))));
}

TEST_F(Windows, HoldingTheShortcutTogglesOnce) {
    start_app();
    // Pressed without a release, which makes the X server send repeated key events for as long as
    // it is held.
    x_tool("xdotool keydown alt+space");
    ASSERT_TRUE(is(true, true)(state_once("quick", is(true, true))));
    // Long enough for the server to repeat the held key several times.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    x_tool("xdotool keyup alt+space");
    // Reads the state at once, with no waiting: nothing should have changed, and a wait could pass
    // on a moment between two toggles.
    EXPECT_TRUE(is(true, true)(state("quick")));
    // After the release a new press counts again, so ignoring repeats must not leave the shortcut
    // dead.
    press("alt+space");
    EXPECT_TRUE(is(false, false)(state_once("quick", is(false, false))));
}

TEST_F(Windows, TheAskBarHeightIsClampedAndHidingMakesItSmallAgain) {
    start_app();
    // Nothing to hide yet.
    expect_null("quick_hide");
    // A height for a bar that does not exist yet is accepted and must not create one.
    expect_null("quick_height", {{"height", 300}});
    EXPECT_TRUE(gone(state("quick")));

    // The application already took Alt+Space at start; registering it again must succeed and not
    // count as a conflict with itself.
    ok({{"op", "register_shortcut"}, {"shortcut", "Alt+Space"}});
    press("alt+space");
    ASSERT_TRUE(is(true, true)(state_once("quick", is(true, true))));
    // The same limits as ask_bar_height, now through the page's command. 200 comes last because
    // the xwininfo check below expects that height.
    for (auto [asked, height] : {std::pair{10, 96}, {1000, 420}, {200, 200}}) {
        expect_null("quick_height", {{"height", asked}});
        json quick = state_once("quick", sized(640, height));
        EXPECT_TRUE(sized(640, height)(quick)) << asked << ": " << quick.dump();
    }
    const std::string info = x_tool("xwininfo -name 'Ask Trelvin' -stats");
    EXPECT_NE(info.find("Height: 200\n"), std::string::npos) << info;

    expect_null("quick_hide");
    // Waits for both, as hiding and shrinking may reach the window one after the other.
    json quick =
        state_once("quick", [](const json& s) { return s["visible"] == false && s["height"] == 96; });
    EXPECT_EQ(quick["visible"], false);
    EXPECT_EQ(quick["width"], 640);
    EXPECT_EQ(quick["height"], 96);
    // A height that is not a number is refused, not taken as some default.
    EXPECT_EQ(invoke("quick_height", {{"height", "tall"}})["ok"], false);
}

TEST_F(Windows, ASentPromptPutsTheAskBarAwayAndRaisesTheHiddenMainWindow) {
    start_app();
    ok({{"op", "register_shortcut"}, {"shortcut", "Alt+Space"}});
    press("alt+space");
    ASSERT_TRUE(is(true, true)(state_once("quick", is(true, true))));
    // Makes the bar taller than its smallest height, or the return to 96 at the end would prove
    // nothing.
    expect_null("quick_height", {{"height", 300}});
    ASSERT_TRUE(sized(640, 300)(state_once("quick", sized(640, 300))));
    // The close button of the main window only hides it.
    ok({{"op", "close"}, {"window", "main"}});
    // The main window must really be hidden first, so that its later appearance is the work of
    // `quick_sent`.
    ASSERT_TRUE(is(false, false)(state_once("main", is(false, false))));
    EXPECT_TRUE(app_->running());

    expect_null("quick_sent");
    // One command does both jobs: it shows and focuses the main window, and puts the bar away at
    // its small height.
    EXPECT_TRUE(is(true, true)(state_once("main", is(true, true))));
    json quick =
        state_once("quick", [](const json& s) { return s["visible"] == false && s["height"] == 96; });
    EXPECT_EQ(quick["visible"], false);
    EXPECT_EQ(quick["height"], 96);
}

TEST_F(Windows, ThePetOpensInTheCornerFollowsItsContentAndCloses) {
    start_app();
    expect_null("pet_fit", {{"width", 300}, {"height", 300}});
    EXPECT_TRUE(gone(state("pet")));

    expect_null("toggle_pet");
    // 1236 and 796, the same corner that pet_position gives for this screen.
    const int x = kScreenWidth - 340 - 24, y = kScreenHeight - 340 - 64;
    json pet = state_once(
        "pet", [&](const json& s) { return s.value("exists", false) && s["x"] == x && s["y"] == y; });
    EXPECT_EQ(pet["x"], x) << pet.dump();
    EXPECT_EQ(pet["y"], y);
    EXPECT_EQ(pet["width"], 340);
    EXPECT_EQ(pet["height"], 340);
    EXPECT_EQ(pet["focused"], false);
    // The pet never took the focus from the main window.
    EXPECT_EQ(state("main")["focused"], true);
    // Above the others, on every workspace, out of the taskbar, unframed.
    std::string props;
    // The pet and the main window share a title, so the search finds both ids and the width of 340
    // picks out the pet.
    for (const auto& id : split_lines(x_tool("xdotool search --onlyvisible --name '^Trelvin$'")))
        if (x_tool("xwininfo -id " + id).find("Width: 340\n") != std::string::npos)
            props = x_tool("xprop -id " + id + " _NET_WM_STATE _NET_WM_DESKTOP _MOTIF_WM_HINTS");
    EXPECT_NE(props.find("_NET_WM_STATE_ABOVE"), std::string::npos) << props;
    EXPECT_NE(props.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << props;
    // The window manager specification uses this value, all 32 bits set, for a window on every
    // desktop.
    EXPECT_NE(props.find("_NET_WM_DESKTOP(CARDINAL) = 4294967295"), std::string::npos) << props;
    EXPECT_NE(props.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"), std::string::npos) << props;

    // Each change keeps the bottom-right corner where it was.
    const int right = x + 340, bottom = y + 340;
    // 100 by 100 is raised to 180 by 160 and sits at 1396, 976. 700.4 by 500.5 rounds to 700 by
    // 501, and a width of 1000 is cut to 900.
    for (auto [asked, size] : {std::pair{std::pair{100.0, 100.0}, std::pair{180, 160}},
                               {{700.4, 500.5}, {700, 501}},
                               {{1000, 900}, {900, 900}}}) {
        expect_null("pet_fit", {{"width", asked.first}, {"height", asked.second}});
        const auto [w, h] = size;
        // Size and position are awaited together, because a state between the two changes would
        // have the corner in the wrong place.
        pet = state_once("pet", [&](const json& s) {
            return sized(w, h)(s) && s["x"] == right - w && s["y"] == bottom - h;
        });
        EXPECT_EQ(pet["width"], w) << pet.dump();
        EXPECT_EQ(pet["height"], h);
        EXPECT_EQ(pet["x"], right - w);
        EXPECT_EQ(pet["y"], bottom - h);
    }
    // Less than two pixels either way: no change.
    expect_null("pet_fit", {{"width", 901.4}, {"height", 898.6}});
    // 901.4 and 898.6 round to 901 and 899, each one pixel from 900.
    pet = state("pet");
    EXPECT_EQ(pet["width"], 900);
    EXPECT_EQ(pet["height"], 900);

    expect_null("toggle_pet");
    // Toggling the pet off destroys its window, where the ask bar is only hidden.
    EXPECT_TRUE(gone(state_once("pet", gone)));
    EXPECT_TRUE(app_->running());
}

TEST_F(Windows, TheOfficeIsBuiltOnceRaisedAfterwardsAndDestroyedWhenClosed) {
    start_app();
    expect_null("open_office");
    json office = state_once("office", is(true, true));
    ASSERT_TRUE(is(true, true)(office)) << office.dump();
    EXPECT_EQ(office["width"], 1280);
    EXPECT_EQ(office["height"], 800);
    const std::string info = x_tool("xwininfo -name 'Trelvin Office' -size");
    EXPECT_NE(info.find("Program supplied minimum size: 960 by 600"), std::string::npos) << info;

    x_tool("xdotool search --onlyvisible --name '^Trelvin$' windowactivate --sync");
    // Makes sure the office has lost the focus, so the second `open_office` has something to
    // raise.
    ASSERT_TRUE(is(true, false)(state_once("office", is(true, false))));
    expect_null("open_office");
    EXPECT_TRUE(is(true, true)(state_once("office", is(true, true))));
    // Counted twice, by label in the application's list and by title on the X server, so a stray
    // window unknown to either side is noticed.
    int offices = 0;
    const json windows = ok({{"op", "windows"}});
    for (const auto& w : windows["windows"]) offices += w["label"] == "office" ? 1 : 0;
    EXPECT_EQ(offices, 1);
    // xdotool prints one id per line, so the line breaks give the number of windows.
    const std::string found = x_tool("xdotool search --onlyvisible --name '^Trelvin Office$'");
    EXPECT_EQ(std::count(found.begin(), found.end(), '\n'), 1) << found;

    ok({{"op", "close"}, {"window", "office"}});
    // Unlike the main window, the office does not survive its close button, and the application
    // runs on without it.
    EXPECT_TRUE(gone(state_once("office", gone)));
    EXPECT_TRUE(app_->running());
}

TEST_F(Windows, CtrlAltSpaceTogglesTheCaptureBarAndOtherModifiersDoNothing) {
    start_app();
    expect_null("capture_hide");
    ok({{"op", "register_shortcut"}, {"shortcut", "ctrl+alt+space"}});
    // Registers the wider combination too, so that its key press reaches the application and is
    // told apart there.
    ok({{"op", "register_shortcut"}, {"shortcut", "Ctrl+Shift+Alt+Space"}});
    // Pressed first on purpose: if it toggled the capture bar as well, the next press would put
    // the bar away again.
    press("ctrl+shift+alt+space");
    press("ctrl+alt+space");
    json capture = state_once("capture", is(true, true));
    ASSERT_TRUE(is(true, true)(capture)) << capture.dump();
    EXPECT_EQ(capture["width"], 560);
    EXPECT_EQ(capture["height"], 72);
    // Control+Alt+Space must not set off the ask bar, which listens for Alt+Space.
    EXPECT_TRUE(gone(state("quick")));

    expect_null("capture_hide");
    capture = state_once("capture", is(false, false));
    EXPECT_EQ(capture["visible"], false);
    EXPECT_EQ(capture["width"], 560);
    // Caps Lock and Num Lock on: the combination still arrives.
    press("Caps_Lock Num_Lock");
    // A connection of the test's own, used to ask the server which modifiers are on.
    Display* x = XOpenDisplay(x_->display().c_str());
    ASSERT_NE(x, nullptr);
    ::Window root_back = 0, child = 0;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned mask = 0;
    XQueryPointer(x, DefaultRootWindow(x), &root_back, &child, &root_x, &root_y, &win_x, &win_y, &mask);
    XCloseDisplay(x);
    // Proves that both locks are really on; otherwise the last press would only repeat the plain
    // case.
    EXPECT_EQ(mask & (LockMask | Mod2Mask), unsigned{LockMask | Mod2Mask});
    // An X key grab matches its modifiers exactly, so a grab for Control and Alt alone would stay
    // silent while the locks are on.
    press("ctrl+alt+space");
    EXPECT_TRUE(is(true, true)(state_once("capture", is(true, true))));
}

TEST_F(Windows, AShortcutHeldByAnotherProgramIsRefusedClearly) {
    // Another program holds Alt+Space before the application starts.
    Display* other = XOpenDisplay(x_->display().c_str());
    ASSERT_NE(other, nullptr);
    // Mod1Mask is the Alt key here. The server gives a key combination to one client only, so the
    // application's own grab will fail.
    XGrabKey(other, XKeysymToKeycode(other, XK_space), Mod1Mask, DefaultRootWindow(other), False,
             GrabModeAsync, GrabModeAsync);
    // Xlib buffers requests. Without this round trip the application could start and take the
    // combination first.
    XSync(other, False);

    start_app();
    // A refused shortcut costs a warning and no more; the application still starts and answers.
    EXPECT_NE(app_->stderr_text().find("warning: could not register Alt+Space for the ask bar: Alt+Space is "
                                       "already in use by another program\n"),
              std::string::npos)
        << app_->stderr_text();
    // Uses `request` because a failure is the expected answer and its error text is wanted.
    auto refused = request({{"op", "register_shortcut"}, {"shortcut", "Alt+Space"}});
    EXPECT_EQ(refused.value("error", ""), "Alt+Space is already in use by another program") << refused.dump();
    // Null tells the page that no shortcut is in force, so it cannot advertise one that does
    // nothing.
    EXPECT_EQ(invoke("quick_shortcut"), (nlohmann::json{{"ok", true}, {"value", nullptr}}));
    press("alt+space");
    ok({{"op", "ping"}});
    EXPECT_TRUE(gone(state("quick")));
    // Kept open until here because the server drops a client's grabs when its connection closes.
    XCloseDisplay(other);
}

TEST_F(Windows, DictationIsNotOffered) {
    start_app();
    // A refusal has `ok` false and carries the text for the person in `value`.
    EXPECT_EQ(invoke("start_dictation"),
              (nlohmann::json{{"ok", false}, {"value", "Voice input needs macOS dictation."}}));
}

}  // namespace
