// The window plugin as the frameless pages use it, in a real trelvin on a
// private X server with a window manager: dragging, maximising, minimising
// and closing from the page, what the page is told about its window, the
// theme, and every granted plugin command answering.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ipc/call.hpp"
#include "ipc/capabilities.hpp"
#include "support/app_session.hpp"
#include "support/desktop_peers.hpp"

namespace {

using json = nlohmann::json;
using trelvin::testing::read_until;

using trelvin::testing::kRecordEventsJs;

// Two views of a window meet in these tests: state() asks through the test control socket, while
// value() and until() go through the page's own plugin calls, so one can be checked against the
// other. The fixture does not start the application, so each test calls start_app() itself. The
// window manager is there because dragging, maximising and minimising are carried out by it.
class WindowPlugin : public trelvin::testing::AppSession {
protected:
    // A menu bar on the bus: closing the main window only hides it.
    WindowPlugin() : AppSession({.window_manager = true, .menu_bar = true}) {}

    // The answer also covers a window that is gone: its "exists" is then false, which the closing
    // test relies on.
    json state(const std::string& label = "main") { return ok({{"op", "window_state"}, {"window", label}}); }

    // The page's call; its value, failing the test when it was refused.
    json value(const std::string& command, const json& args = json::object()) {
        const json r = invoke(command, args);
        // The failure is recorded but does not stop the test. A refused call carries its message
        // under "value" too, so the caller then receives the refusal text in place of a result.
        EXPECT_EQ(r.value("ok", false), true) << command << " " << args.dump() << " -> " << r.dump();
        return r.value("value", json());
    }

    // Polls until the command's value equals `wanted` and returns the last value read, even when
    // the bound ran out. The caller must therefore compare the result itself. Unlike value(), it
    // does not check that the call was allowed.
    json until(const std::string& command, const json& wanted) {
        return read_until([&] { return invoke(command)["value"]; },
                          [&](const json& v) { return v == wanted; }, 500);
    }

    // Returns the payloads of one event, oldest first, from the list that kRecordEventsJs keeps in
    // the page. That script has to be evaluated before the action under test, or the event is
    // missed. The event name is pasted into a quoted script string, so it must not contain a quote
    // or a backslash.
    json seen(const std::string& event) {
        return eval("return window.__seen.filter(e => e.event === '" + event + "').map(e => e.payload);");
    }
    // `done` gets the whole list so far, which may be empty, so a predicate has to test for that
    // before it calls back().
    json seen_until(const std::string& event, const std::function<bool(const json&)>& done) {
        return read_until([&] { return seen(event); }, done, 500);
    }
};

TEST_F(WindowPlugin, APageDragsItsWindowWhileThePointerIsHeld) {
    start_app();
    // Outside a press the window manager is not handed anything.
    EXPECT_EQ(
        invoke("plugin:window|start_dragging"),
        (json{{"ok", false}, {"value", "A window is dragged while a pointer button is held down on it."}}));
    // The plugin accepts a drag only while a button is down, so the call is made from inside a
    // mousedown handler. Its answer is parked in window.__drag, where null means not answered yet,
    // because this eval returns long before the press. With `once`, a later press cannot start
    // another drag.
    eval(R"(
window.__drag = null;
addEventListener('mousedown', async () => { window.__drag = await call('plugin:window|start_dragging'); },
                 {once: true});
return null;)");
    // The position is taken only once the window is visible, as the pointer target and the
    // expected end position are both computed from it.
    const json before =
        read_until([&] { return state(); }, [](const json& s) { return s["visible"] == true; }, 500);
    const int x = before["x"], y = before["y"];
    // The offset of 600 by 400 is the middle of the 1200 by 800 window. There is no mouseup: the
    // button has to stay down for the drag.
    x_tool("xdotool mousemove " + std::to_string(x + 600) + " " + std::to_string(y + 400) + " mousedown 1");
    // Waiting for the answer before moving makes sure that the window manager has been handed the
    // drag. Motion sent earlier would not move the window.
    const json drag = read_until([&] { return eval("return window.__drag"); },
                                 [](const json& d) { return !d.is_null(); }, 500);
    EXPECT_EQ(drag, (json{{"ok", true}, {"value", nullptr}}));
    // The window is expected to follow the pointer by the full distance, 150 to the right and 100
    // down from where it stood.
    drag_held_pointer(150, 100, 5);
    const json after = read_until([&] { return state(); },
                                  [&](const json& s) { return s["x"] == x + 150 && s["y"] == y + 100; }, 500);
    // The wait above returns its last reading even when it gave up, so the coordinates are
    // compared again here, with the whole state in the message.
    EXPECT_EQ(after["x"], x + 150) << after.dump();
    EXPECT_EQ(after["y"], y + 100) << after.dump();
    // The size stayed; the page heard where its window went.
    EXPECT_EQ(after["width"], 1200);
    // The plugin must report the same place as the control socket, which shows that its answer
    // follows a move made by the window manager.
    EXPECT_EQ(value("plugin:window|outer_position"), (json{{"x", x + 150}, {"y", y + 100}}));
}

TEST_F(WindowPlugin, APageResizesItsWindowFromAnEdge) {
    start_app();
    // As with dragging, the call has to come from within a press, and its answer is kept for the
    // test to poll.
    eval(R"(
window.__drag = null;
addEventListener('mousedown', async () => {
  window.__drag = await call('plugin:window|start_resize_dragging', {direction: 'SouthEast'});
}, {once: true});
return null;)");
    const json before =
        read_until([&] { return state(); }, [](const json& s) { return s["visible"] == true; }, 500);
    // Inside the page, clear of its own resize edges, which would take the press first.
    const int right = before["x"].get<int>() + 1100, bottom = before["y"].get<int>() + 700;
    x_tool("xdotool mousemove " + std::to_string(right) + " " + std::to_string(bottom) + " mousedown 1");
    ASSERT_EQ(read_until([&] { return eval("return window.__drag"); },
                         [](const json& d) { return !d.is_null(); }, 500),
              (json{{"ok", true}, {"value", nullptr}}));
    // Four steps of 25 add up to 100 in each direction, so the window grows from 1200 by 800 to
    // 1300 by 900. The press was 100 pixels inside the corner, which does not matter: the size
    // follows the distance moved, not the place of the pointer.
    for (int step = 1; step <= 4; ++step) x_tool("xdotool mousemove_relative -- 25 25");
    // The button pressed through the earlier command is still down and has to be released to end
    // the resize.
    x_tool("xdotool mouseup 1");
    const json after =
        read_until([&] { return state(); }, [](const json& s) { return s["width"] == 1300; }, 500);
    EXPECT_EQ(after["width"], 1300) << after.dump();
    EXPECT_EQ(after["height"], 900);
    // No button is held now, yet the answer is about the argument and not about the missing press:
    // the direction is checked first. The text is compared in full, including the list of accepted
    // names.
    EXPECT_EQ(
        invoke("plugin:window|start_resize_dragging", {{"direction", "Up"}})["value"],
        "invalid args `direction` for command `start_resize_dragging`: unknown variant `Up`, expected one of "
        "`East`, `North`, `NorthEast`, `NorthWest`, `South`, `SouthEast`, `SouthWest`, `West`");
}

TEST_F(WindowPlugin, MaximisingTwiceRestoresTheSizeAndThePageHearsBoth) {
    start_app();
    // Recording starts before the first toggle, since the test later looks for the size of the
    // maximised window among the events.
    eval(kRecordEventsJs);
    EXPECT_EQ(value("plugin:window|is_maximized"), false);
    EXPECT_EQ(value("plugin:window|toggle_maximize"), nullptr);
    EXPECT_EQ(until("plugin:window|is_maximized", true), true);
    // The state and the size can change at different moments, so the size gets a wait of its own
    // after is_maximized turned true. A maximised window fills the whole 1600 by 1200 screen.
    EXPECT_EQ(read_until([&] { return value("plugin:window|inner_size"); },
                         [](const json& s) { return s["width"] == 1600; }, 500),
              (json{{"width", 1600}, {"height", 1200}}));
    EXPECT_EQ(value("plugin:window|toggle_maximize"), nullptr);
    EXPECT_EQ(until("plugin:window|is_maximized", false), false);
    EXPECT_EQ(read_until([&] { return value("plugin:window|inner_size"); },
                         [](const json& s) { return s["width"] == 1200; }, 500),
              (json{{"width", 1200}, {"height", 800}}));
    // The events may reach the page after the plugin already reports the restored size, so the
    // list is polled until its last entry is 1200 by 800.
    const json resized = seen_until("window-resized", [](const json& r) {
        return !r.empty() && r.back() == json{{"width", 1200}, {"height", 800}};
    });
    // The maximised size may stand anywhere in the list, because other resize events can come
    // before or after it. Only the last entry has a fixed place.
    EXPECT_NE(std::find(resized.begin(), resized.end(), json{{"width", 1600}, {"height", 1200}}),
              resized.end())
        << resized.dump();
    EXPECT_EQ(resized.back(), (json{{"width", 1200}, {"height", 800}})) << resized.dump();

    // The double click on a page's title bar does nothing to a window that
    // cannot be resized: the ask bar.
    ok({{"op", "register_shortcut"}, {"shortcut", "Alt+Space"}});
    // The shortcut was registered just above; the key press is what brings up the ask bar, the
    // window labelled "quick".
    press("alt+space");
    ASSERT_EQ(
        read_until([&] { return state("quick")["visible"]; }, [](const json& v) { return v == true; }, 500),
        true);
    // The label argument directs a command at another window than the calling page's own. The
    // toggle is answered with success and null although the window stays as it is, so the page
    // gets no error from a double click.
    EXPECT_EQ(value("plugin:window|internal_toggle_maximize", {{"label", "quick"}}), nullptr);
    EXPECT_EQ(value("plugin:window|is_maximized", {{"label", "quick"}}), false);
    EXPECT_EQ(value("plugin:window|is_resizable", {{"label", "quick"}}), false);
    EXPECT_EQ(value("plugin:window|is_always_on_top", {{"label", "quick"}}), true);
}

TEST_F(WindowPlugin, MinimisingIsSeenAndFocusChangesAreTold) {
    start_app();
    eval(kRecordEventsJs);
    // The window must have the focus first, otherwise minimising would take nothing away and there
    // would be no change to report.
    EXPECT_EQ(until("plugin:window|is_focused", true), true);
    EXPECT_EQ(value("plugin:window|is_minimized"), false);
    EXPECT_EQ(value("plugin:window|minimize"), nullptr);
    EXPECT_EQ(until("plugin:window|is_minimized", true), true);
    // The payload is a bare boolean, true for gained and false for lost. The last one counts, as
    // gaining the focus may have been recorded earlier.
    const json focus =
        seen_until("window-focus-changed", [](const json& f) { return !f.empty() && f.back() == false; });
    EXPECT_EQ(focus.back(), false) << focus.dump();
}

TEST_F(WindowPlugin, ClosingFromThePageFollowsTheCloseRule) {
    start_app();
    EXPECT_EQ(value("open_office"), nullptr);
    // The office page has to be loaded before the test goes on to list the windows and close this
    // one.
    ok({{"op", "wait_loaded"}, {"window", "office"}});
    // The main window only hides; the office goes.
    EXPECT_EQ(value("plugin:window|close"), nullptr);
    // The answer to the close call does not mean the window has gone yet, so its visibility is
    // polled.
    EXPECT_EQ(read_until([&] { return state()["visible"]; }, [](const json& v) { return v == false; }, 500),
              false);
    EXPECT_TRUE(app_->running());
    // A hidden window still exists and stays in the list; visibility plays no part in it.
    EXPECT_EQ(value("plugin:window|get_all_windows"), (json{"main", "office"}));
    EXPECT_EQ(value("plugin:window|close", {{"label", "office"}}), nullptr);
    // Here it is existence that ends, not just visibility, in contrast to the main window above.
    EXPECT_EQ(
        read_until([&] { return state("office")["exists"]; }, [](const json& v) { return v == false; }, 500),
        false);
    EXPECT_EQ(value("plugin:window|get_all_windows"), (json{"main"}));
    // A label that was valid a moment ago is now refused with a message that names it. invoke() is
    // used because value() would count the refusal as a failure.
    EXPECT_EQ(invoke("plugin:window|title", {{"label", "office"}}),
              (json{{"ok", false}, {"value", "there is no window labelled office"}}));
}

TEST_F(WindowPlugin, PositionsSizesAndMonitorsAreInPhysicalPixels) {
    start_app();
    const json s =
        read_until([&] { return state(); }, [](const json& v) { return v["visible"] == true; }, 500);
    // With a factor of 1, physical and logical pixels are the same number, so the sizes below can
    // be written as plain window sizes.
    EXPECT_EQ(value("plugin:window|scale_factor"), 1);
    EXPECT_EQ(value("plugin:window|inner_size"), (json{{"width", 1200}, {"height", 800}}));
    // The window has no decorations, so the outer size equals the inner size.
    EXPECT_EQ(value("plugin:window|outer_size"), (json{{"width", 1200}, {"height", 800}}));
    // Without decorations the content starts where the frame does.
    EXPECT_EQ(value("plugin:window|inner_position"), (json{{"x", s["x"]}, {"y", s["y"]}}));
    EXPECT_EQ(value("plugin:window|title"), "Trelvin");
    EXPECT_EQ(value("plugin:window|is_decorated"), false);
    EXPECT_EQ(value("plugin:window|is_visible"), true);
    const json monitor = value("plugin:window|primary_monitor");
    EXPECT_EQ(monitor["position"], (json{{"x", 0}, {"y", 0}}));
    EXPECT_EQ(monitor["size"], (json{{"width", 1600}, {"height", 1200}}));
    EXPECT_EQ(monitor["scale_factor"], 1);
    EXPECT_TRUE(monitor["work_area"]["size"].is_object()) << monitor.dump();
    // There is one monitor, so the list holds exactly the object that primary_monitor returned,
    // and the current monitor is that same object.
    EXPECT_EQ(value("plugin:window|available_monitors"), json::array({monitor}));
    EXPECT_EQ(value("plugin:window|current_monitor"), monitor);
    // The right edge is exclusive: on a screen 1600 wide, x runs from 0 to 1599. Column 1599 still
    // finds the monitor, while 1600 lies on none and gives null, not an error.
    EXPECT_EQ(value("plugin:window|monitor_from_point", {{"x", 1599}, {"y", 10}}), monitor);
    EXPECT_EQ(value("plugin:window|monitor_from_point", {{"x", 1600}, {"y", 10}}), nullptr);
    // The pointer is placed by an outside tool in screen coordinates, and the plugin must report
    // the same point unchanged.
    x_tool("xdotool mousemove 321 123");
    EXPECT_EQ(value("plugin:window|cursor_position"), (json{{"x", 321}, {"y", 123}}));
    // The page's position is relative to its window, so it is zero wherever the window stands, and
    // its size is the full inner size.
    EXPECT_EQ(value("plugin:webview|webview_position"), (json{{"x", 0}, {"y", 0}}));
    EXPECT_EQ(value("plugin:webview|webview_size"), (json{{"width", 1200}, {"height", 800}}));
    // The extra pair of braces makes this an array with one object, as the main window is the only
    // one open.
    EXPECT_EQ(value("plugin:webview|get_all_webviews"),
              (json{{{"label", "main"}, {"window_label", "main"}}}));
}

class WindowTheme : public trelvin::testing::AppSession {
protected:
    // The desktop's colour preference is served over the session bus, so the fixture asks for one.
    // The application is left to the test, which has to put the settings service on the bus first.
    WindowTheme() : AppSession({.window_manager = true, .session_bus = true}) {}
};

TEST_F(WindowTheme, FollowsTheDesktopSettingAndAnnouncesAChange) {
    // In the desktop portal's colour-scheme setting, 0 means no preference, 1 prefer dark and 2
    // prefer light. The service runs before the application starts, so the first theme query below
    // can already be answered from it.
    auto portal = trelvin::testing::PortalSettings::start(bus_->address(), 2);
    ASSERT_TRUE(portal) << portal.error();
    start_app();
    EXPECT_EQ(invoke("plugin:window|theme"), (json{{"ok", true}, {"value", "light"}}));
    // Recording begins after the first query and before the change, so the list is expected to
    // hold just the one announcement.
    eval(kRecordEventsJs);
    (*portal)->set_color_scheme(1);
    const json changed = read_until(
        [&] {
            return eval("return window.__seen.filter(e => e.event === 'theme-changed').map(e => e.payload)");
        },
        [](const json& v) { return !v.empty(); }, 500);
    // The comparison is with the whole list: one change of the setting must give one event, not
    // several.
    EXPECT_EQ(changed, json::array({"dark"}));
    EXPECT_EQ(invoke("plugin:window|theme"), (json{{"ok", true}, {"value", "dark"}}));
    // No preference: the toolkit's light theme rules again.
    (*portal)->set_color_scheme(0);
    // The change back is polled through the plugin itself, because nothing else here tells the
    // test when the new setting has arrived.
    EXPECT_EQ(read_until([&] { return invoke("plugin:window|theme")["value"]; },
                         [](const json& v) { return v == "light"; }, 500),
              "light");
}

// This fixture has the application started for it, so the test body can talk to the page at once.
class GrantedCommands : public trelvin::testing::AppSession {
protected:
    // A menu bar on the bus: the last command, the close, only hides the
    // main window.
    GrantedCommands() : AppSession({.window_manager = true, .menu_bar = true, .start_app = true}) {}
};

// Each of the shell's own plugin commands, called as a page would, in an
// order where later calls use what earlier ones made ($image and the like).
constexpr const char* every_command_js = R"js(
const made = {};
const use = text => JSON.parse(JSON.stringify(text).replace(/"\$(\w+)"/g, (_, k) => JSON.stringify(made[k])));
const steps = [
  ['plugin:app|version'], ['plugin:app|name'], ['plugin:app|identifier'], ['plugin:app|bundle_type'],
  ['plugin:app|supports_multiple_windows'], ['plugin:app|shell_version'],
  ['plugin:app|register_listener', {event: 'back', handler: 1}], ['plugin:app|remove_listener', {event: 'back'}],
  ['plugin:event|listen', {event: 'x', handler: 4}, 'listener'],
  ['plugin:event|unlisten', {event: 'x', eventId: '$listener'}],
  ['plugin:path|basename', {path: '/a/b.c'}], ['plugin:path|dirname', {path: '/a/b'}],
  ['plugin:path|extname', {path: 'b.c'}], ['plugin:path|is_absolute', {path: '/a'}],
  ['plugin:path|join', {paths: ['a', 'b']}], ['plugin:path|normalize', {path: 'a/../b'}],
  ['plugin:path|resolve', {paths: ['/a', 'b']}], ['plugin:path|resolve_directory', {directory: 'home'}],
  ['plugin:image|new', {rgba: [1, 2, 3, 4], width: 1, height: 1}, 'image'],
  ['plugin:image|from_bytes', {bytes: [137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 73, 72, 68, 82, 0, 0, 0, 1,
     0, 0, 0, 1, 8, 6, 0, 0, 0, 31, 21, 196, 137, 0, 0, 0, 13, 73, 68, 65, 84, 120, 156, 99, 224, 18, 145, 211, 0,
     0, 0, 205, 0, 101, 106, 153, 132, 66, 0, 0, 0, 0, 73, 69, 78, 68, 174, 66, 96, 130]}],
  ['plugin:image|from_path', {path: '/dev/null'}],
  ['plugin:image|rgba', {rid: '$image'}], ['plugin:image|size', {rid: '$image'}],
  ['plugin:menu|new', {kind: 'Menu'}, 'menu'], ['plugin:menu|new', {kind: 'Check', options: {text: 'C'}}, 'check'],
  ['plugin:menu|new', {kind: 'MenuItem', options: {text: 'I'}}, 'item'],
  ['plugin:menu|new', {kind: 'Icon', options: {text: 'P'}}, 'icon'],
  ['plugin:menu|create_default', {}, 'default'],
  ['plugin:menu|append', {rid: '$menu', items: [['$check', 'Check']]}],
  ['plugin:menu|prepend', {rid: '$menu', items: [['$item', 'MenuItem']]}],
  ['plugin:menu|insert', {rid: '$menu', items: [['$icon', 'Icon']], position: 1}],
  ['plugin:menu|items', {rid: '$menu'}], ['plugin:menu|get', {rid: '$menu', id: 'none'}],
  ['plugin:menu|remove', {rid: '$menu', item: ['$icon', 'Icon']}],
  ['plugin:menu|remove_at', {rid: '$menu', position: 5}],
  ['plugin:menu|text', {rid: '$item'}], ['plugin:menu|set_text', {rid: '$item', text: 'J'}],
  ['plugin:menu|is_enabled', {rid: '$item'}], ['plugin:menu|set_enabled', {rid: '$item', enabled: false}],
  ['plugin:menu|is_checked', {rid: '$check'}], ['plugin:menu|set_checked', {rid: '$check', checked: true}],
  ['plugin:menu|set_accelerator', {rid: '$item', accelerator: 'Ctrl+J'}],
  ['plugin:menu|set_icon', {rid: '$icon', icon: '$image'}],
  ['plugin:menu|set_as_window_menu', {rid: '$menu'}], ['plugin:menu|set_as_app_menu', {rid: '$default'}],
  ['plugin:menu|set_as_help_menu_for_nsapp', {rid: '$menu'}],
  ['plugin:menu|set_as_windows_menu_for_nsapp', {rid: '$menu'}],
  ['plugin:menu|popup', {rid: '$menu'}],
  ['plugin:tray|new', {options: {id: 'granted', icon: '$image', menu: ['$menu', 'Menu']}}, 'tray'],
  ['plugin:tray|get_by_id', {id: 'granted'}], ['plugin:tray|set_icon', {rid: '$tray', icon: null}],
  ['plugin:tray|set_icon_with_as_template', {rid: '$tray', icon: '$image', asTemplate: true}],
  ['plugin:tray|set_icon_as_template', {rid: '$tray', asTemplate: true}],
  ['plugin:tray|set_menu', {rid: '$tray', menu: null}], ['plugin:tray|set_tooltip', {rid: '$tray', tooltip: 'T'}],
  ['plugin:tray|set_title', {rid: '$tray', title: 'Title'}], ['plugin:tray|set_visible', {rid: '$tray', visible: false}],
  ['plugin:tray|set_show_menu_on_left_click', {rid: '$tray', onLeft: true}],
  ['plugin:tray|set_temp_dir_path', {path: null}], ['plugin:tray|remove_by_id', {id: 'granted'}],
  ['plugin:resources|close', {rid: '$image'}],
  ['plugin:webview|get_all_webviews'], ['plugin:webview|internal_toggle_devtools'],
  ['plugin:webview|webview_position'], ['plugin:webview|webview_size'],
  ['plugin:window|activity_name'], ['plugin:window|scene_identifier'], ['plugin:window|available_monitors'],
  ['plugin:window|current_monitor'], ['plugin:window|primary_monitor'], ['plugin:window|cursor_position'],
  ['plugin:window|monitor_from_point', {x: 5, y: 5}], ['plugin:window|get_all_windows'],
  ['plugin:window|inner_position'], ['plugin:window|inner_size'], ['plugin:window|outer_position'],
  ['plugin:window|outer_size'], ['plugin:window|scale_factor'], ['plugin:window|theme'], ['plugin:window|title'],
  ['plugin:window|is_always_on_top'], ['plugin:window|is_closable'], ['plugin:window|is_decorated'],
  ['plugin:window|is_enabled'], ['plugin:window|is_focused'], ['plugin:window|is_fullscreen'],
  ['plugin:window|is_maximizable'], ['plugin:window|is_maximized'], ['plugin:window|is_minimizable'],
  ['plugin:window|is_minimized'], ['plugin:window|is_resizable'], ['plugin:window|is_visible'],
  ['plugin:window|set_badge_count', {count: 2}],
  ['plugin:window|start_dragging'], ['plugin:window|start_resize_dragging', {direction: 'East'}],
  ['plugin:window|toggle_maximize'], ['plugin:window|internal_toggle_maximize'],
  ['plugin:window|minimize'], ['plugin:window|close'],
];
const out = [];
for (const [command, args = {}, keep] of steps) {
  const r = await call(command, use(args));
  if (keep && r.ok) made[keep] = Array.isArray(r.value) ? r.value[0] : r.value;
  out.push([command, r.ok, r.value]);
}
return out;
)js";

// The list of allowed commands is checked from two sides: each name must be known to some plugin,
// and those of the shell's own plugins must also have been called by the script above. A command
// added to the grant fails here until the count and, for an own plugin, the script include it.
TEST_F(GrantedCommands, EveryGrantedCommandAnswersWithAValueOrANamedRefusal) {
    const auto authority = trelvin::desktop::build_permission_authority();
    // The exact count makes any change to the grant visible. It is fatal, so the rest runs only
    // against the expected set.
    ASSERT_EQ(authority.allowed.size(), 125u);

    // Every granted command has a plugin that answers it.
    const json known = ok({{"op", "plugin_commands"}})["names"];
    const std::set<std::string> names(known.begin(), known.end());
    // This shows only that a command is registered under that name. Commands that are not the
    // shell's own are checked no further than this.
    for (const auto& [name, rules] : authority.allowed) EXPECT_TRUE(names.contains(name)) << name;

    // The shell's own plugins answer each one, here and now.
    const std::set<std::string> refusals = {
        "plugin:app|register_listener is not supported on this platform",
        "plugin:app|remove_listener is not supported on this platform",
        "plugin:menu|set_as_help_menu_for_nsapp is not supported on this platform",
        "plugin:menu|set_as_windows_menu_for_nsapp is not supported on this platform",
        "plugin:tray|set_icon_as_template is not supported on this platform",
        "plugin:window|activity_name is not supported on this platform",
        "plugin:window|scene_identifier is not supported on this platform",
        "The developer tools are turned off in Trelvin.",
        // Called outside a pointer press.
        "A window is dragged while a pointer button is held down on it.",
        // Not an image file.
        "The image cannot be read: /dev/null is not a regular file",
    };
    // The script runs its steps one after the other in a single page and returns a triple for
    // each: the command, whether it succeeded, and its value or refusal text. Results kept under a
    // name replace placeholders such as "$image" in later steps, so moving a step can break those
    // that depend on it.
    const json out = eval(every_command_js);
    ASSERT_TRUE(out.is_array()) << out.dump();
    std::set<std::string> called;
    // The conversion to tuples also checks the shape: an entry whose parts have other types makes
    // the json library throw.
    for (const auto& [command, answered, result] :
         out.get<std::vector<std::tuple<std::string, bool, json>>>()) {
        called.insert(command);
        // Checked for successes and refusals alike, since the placeholder answer for an unbuilt
        // command must not turn up in either.
        EXPECT_NE(result, json(std::string(trelvin::desktop::kCommandNotBuilt))) << command;
        // A refusal has to match one of the listed texts completely. The list is shared by all
        // commands, so it fixes the wording but not which command gives it.
        if (!answered) {
            EXPECT_TRUE(result.is_string() && refusals.contains(result.get<std::string>()))
                << command << " -> " << result.dump();
        }
    }
    for (const auto& [name, rules] : authority.allowed) {
        // The prefix "plugin:" is 7 characters long. For "plugin:window|title" the bar is at 13,
        // so 13 - 7 = 6 characters from position 7 give "window".
        const std::string plugin = name.substr(7, name.find('|') - 7);
        // Of the event plugin only listen and unlisten have to be called; the other plugins named
        // here count with every command they are granted.
        const bool own =
            std::set<std::string>{"app", "path", "image", "menu", "tray", "webview", "window", "resources"}
                .contains(plugin) ||
            name == "plugin:event|listen" || name == "plugin:event|unlisten";
        if (own) {
            // Being called is enough at this point, because the loop above has already judged the
            // answer.
            EXPECT_TRUE(called.contains(name)) << name << " was not called";
        }
    }

    // What the grant leaves out stays refused.
    for (const char* refused : {"plugin:window|set_size", "plugin:window|show", "plugin:window|hide"})
        EXPECT_EQ(
            invoke(refused),
            (json{{"ok", false}, {"value", std::string("Command ") + refused + " not allowed by ACL"}}));
}

}  // namespace
