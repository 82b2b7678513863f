// The event, image, menu and tray plugins and the launcher badge in a real
// trelvin on a private X server, driven by its pages: what one window
// registers and holds, only it reaches; pictures are decoded within limits;
// menus show as popups, menu bars and menu-bar icon menus and tell the page
// what was chosen.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "support/app_session.hpp"
#include "support/desktop_peers.hpp"
#include "support/image_fixtures.hpp"
#include "support/status_watcher.hpp"

namespace {

using json = nlohmann::json;
using trelvin::testing::read_until;
using trelvin::testing::StatusWatcher;

using trelvin::testing::kRecordEventsJs;

// Goes through unsigned char, so that a byte such as 0x89 becomes 137 and not a negative number
// where char is signed.
json byte_list(std::string_view bytes) {
    json out = json::array();
    for (unsigned char c : bytes) out.push_back(c);
    return out;
}

// Calls come in two styles. value() expects success and unwraps the result, while invoke() and
// call_in() give the whole {ok, value} reply, to be compared with refused() when a failure is
// expected. Events can be read with seen() only after record() has run in that window's page.
class PagePlugins : public trelvin::testing::AppSession {
protected:
    explicit PagePlugins(trelvin::testing::AppNeeds needs = {.window_manager = true}) : AppSession(needs) {}

    // A page's call in `window`: {ok, value}.
    json call_in(const std::string& window, const std::string& command, const json& args = json::object()) {
        // The command and its arguments are written as JSON, which is also valid script, so quotes
        // inside them are escaped.
        const std::string body = std::string(trelvin::testing::kPageCallJs) + "return await call(" +
                                 json(command).dump() + ", " + args.dump() + ");";
        // This "value" is what the script returned, which is itself an {ok, value} object.
        return ok({{"op", "eval"}, {"window", window}, {"body", body}})["value"];
    }
    json value(const std::string& command, const json& args = json::object()) {
        // A refused call is recorded as a failure with its arguments, but the test goes on with
        // whatever value came back, or null.
        const json r = invoke(command, args);
        EXPECT_EQ(r.value("ok", false), true) << command << " " << args.dump() << " -> " << r.dump();
        return r.value("value", json());
    }
    static json refused(const std::string& text) { return {{"ok", false}, {"value", text}}; }

    // The events `event` the page of `window` got so far, whole.
    json seen(const std::string& event, const std::string& window = "main") {
        // The name is pasted between single quotes as it is, so it must not contain one.
        // window.__seen is set up by the script that record() runs.
        return ok({{"op", "eval"},
                   {"window", window},
                   {"body", "return window.__seen.filter(e => e.event === '" + event + "');"}})["value"];
    }
    json seen_once(const std::string& event, std::size_t n = 1, const std::string& window = "main") {
        // Counts from the start of the recording, not from the last call: to wait for a second
        // "ping", ask for n = 2 and look at back(). When the wait runs out, the shorter list is
        // returned for the caller's comparison to reject.
        return read_until([&] { return seen(event, window); }, [&](const json& s) { return s.size() >= n; },
                          500);
    }
    void record(const std::string& window) {
        ok({{"op", "eval"}, {"window", window}, {"body", kRecordEventsJs}});
    }

    void open_office() {
        EXPECT_EQ(value("open_office"), nullptr);
        // Waits for the page, so that scripts sent to the office next run in the loaded document.
        ok({{"op", "wait_loaded"}, {"window", "office"}});
    }
};

TEST_F(PagePlugins, AListenerIsHeardInTheWindowThatRegisteredIt) {
    start_app();
    open_office();
    // Recording starts before anything is sent, so no event can slip by unseen.
    record("main");
    record("office");
    // The reply is the listener's id, counted separately in each window: main gets 1 and 2, and
    // the office starts again at 1. The handler is the page's own number, and comes back in
    // "handlers" when the event arrives.
    EXPECT_EQ(value("plugin:event|listen", {{"event", "ping"}, {"handler", 5}}), 1);
    EXPECT_EQ(value("plugin:event|listen", {{"event", "for-office"}, {"target", "office"}, {"handler", 6}}),
              2);
    EXPECT_EQ(call_in("office", "plugin:event|listen", {{"event", "ping"}, {"handler", 9}}),
              (json{{"ok", true}, {"value", 1}}));

    ok({{"op", "bus_emit"}, {"event", "ping"}, {"payload", 1}});
    EXPECT_EQ(seen_once("ping"), (json{{{"event", "ping"}, {"payload", 1}, {"handlers", {5}}}}));
    EXPECT_EQ(seen_once("ping", 1, "office"), (json{{{"event", "ping"}, {"payload", 1}, {"handlers", {9}}}}));

    // Sent to the office: the office's page has it as ever; main has it only
    // for the listener that asked for the office's events.
    ok({{"op", "bus_emit"}, {"event", "for-office"}, {"payload", 2}, {"to", "office"}});
    EXPECT_EQ(seen_once("for-office"), (json{{{"event", "for-office"}, {"payload", 2}, {"handlers", {6}}}}));
    EXPECT_EQ(seen_once("for-office", 1, "office"), (json{{{"event", "for-office"}, {"payload", 2}}}));

    // The office cannot take main's listener away; main can.
    EXPECT_EQ(call_in("office", "plugin:event|unlisten", {{"event", "for-office"}, {"eventId", 2}}),
              refused("This window has no listener 2 of the event \"for-office\"."));
    // The id is the 1 that main got for "ping". The office's listener has the same id, and the
    // check at the end shows that it is still there.
    EXPECT_EQ(value("plugin:event|unlisten", {{"event", "ping"}, {"eventId", 1}}), nullptr);
    ok({{"op", "bus_emit"}, {"event", "ping"}, {"payload", 3}});
    // The page still receives the event, but with no listener left the "handlers" key is missing
    // altogether.
    EXPECT_EQ(seen_once("ping", 2).back(), (json{{"event", "ping"}, {"payload", 3}}));
    EXPECT_EQ(seen_once("ping", 2, "office").back(),
              (json{{"event", "ping"}, {"payload", 3}, {"handlers", {9}}}));
}

TEST_F(PagePlugins, PicturesAreDecodedWithinLimitsForTheirWindowOnly) {
    start_app();
    // The reply is the picture's resource id, which later calls pass as "rid".
    const json png = value("plugin:image|from_bytes", {{"bytes", byte_list(trelvin::testing::kPng2x2)}});
    EXPECT_EQ(value("plugin:image|size", {{"rid", png}}), (json{{"width", 2}, {"height", 2}}));
    EXPECT_EQ(value("plugin:image|rgba", {{"rid", png}}), byte_list(trelvin::testing::kPng2x2Rgba));

    const json jpeg = value("plugin:image|from_bytes", {{"bytes", byte_list(trelvin::testing::kJpeg16x8)}});
    EXPECT_EQ(value("plugin:image|size", {{"rid", jpeg}}), (json{{"width", 16}, {"height", 8}}));
    std::string grey;
    // One opaque grey pixel in RGBA order. A JPEG has no alpha, so 255 is filled in; 16 x 8 pixels
    // make 512 bytes.
    for (int i = 0; i < 16 * 8; ++i) grey += std::string("\x80\x80\x80\xff", 4);
    EXPECT_EQ(value("plugin:image|rgba", {{"rid", jpeg}}), byte_list(grey));

    const auto file = home_.root() / "picture.png";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the application opens it.
    std::ofstream(file, std::ios::binary) << trelvin::testing::kPng2x2;
    const json from_file = value("plugin:image|from_path", {{"path", file.string()}});
    EXPECT_EQ(value("plugin:image|rgba", {{"rid", from_file}}), byte_list(trelvin::testing::kPng2x2Rgba));

    // A FIFO in a picture's place is refused at once, not waited on.
    const auto fifo = home_.root() / "fifo.png";
    // Opening a FIFO for reading normally blocks until somebody writes to it, and here nobody
    // does.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(invoke("plugin:image|from_path", {{"path", fifo.string()}}),
              refused("The image cannot be read: " + fifo.string() + " is not a regular file"));
    // A header that claims a huge picture is refused before decoding.
    std::string huge(trelvin::testing::kPng2x2);
    // In a PNG, width and height are two big-endian 4-byte numbers from byte 16 on, and 0x1388 is
    // 5000. Each side is within 8192, but 5000 x 5000 is 25000000 pixels, far over 1048576. The
    // header's checksum is left as it was, so the size has to be looked at before the checksum for
    // this message to appear.
    huge.replace(16, 8, std::string("\0\0\x13\x88\0\0\x13\x88", 8));
    EXPECT_EQ(
        invoke("plugin:image|from_bytes", {{"bytes", byte_list(huge)}}),
        refused("An image of 5000 x 5000 pixels is too large: images are at most 8192 pixels wide and high "
                "and hold at most 1048576 pixels."));
    EXPECT_EQ(invoke("plugin:image|from_bytes", {{"bytes", byte_list("GIF89a\x01\0\x01\0")}}),
              refused("The image is neither PNG nor JPEG."));
    // 40 bytes hold the 8-byte signature, the 25-byte header chunk and 7 bytes more, so the size
    // is fine and the data is what runs out. The default of true makes a reply without "ok" fail
    // the test.
    EXPECT_EQ(
        invoke("plugin:image|from_bytes", {{"bytes", byte_list(trelvin::testing::kPng2x2.substr(0, 40))}})
            .value("ok", true),
        false);

    open_office();
    // Ids belong to a window: main's id is answered in the office just like one that does not
    // exist.
    EXPECT_EQ(call_in("office", "plugin:image|rgba", {{"rid", png}}),
              refused("This window has no resource " + png.dump() + "."));
    EXPECT_EQ(call_in("office", "plugin:resources|close", {{"rid", png}}),
              refused("This window has no resource " + png.dump() + "."));
    // Main can still close the picture, so the office's attempt above did not touch it. After that
    // the id is unknown to main as well.
    EXPECT_EQ(value("plugin:resources|close", {{"rid", png}}), nullptr);
    EXPECT_EQ(invoke("plugin:image|size", {{"rid", png}}),
              refused("This window has no resource " + png.dump() + "."));
}

TEST_F(PagePlugins, APopupMenuShowsAtThePointerAndTellsThePageWhatWasChosen) {
    start_app();
    record("main");
    // The fields of an entry decide its kind: "checked" makes a check item, "items" a submenu, and
    // "item" names a predefined entry. The reply is a list whose first element is the menu's
    // resource id.
    const json menu = value(
        "plugin:menu|new",
        {{"kind", "Menu"},
         {"options",
          {{"items",
            {{{"id", "hello"}, {"text", "Hello"}, {"accelerator", "CmdOrCtrl+H"}},
             {{"id", "wrap"}, {"text", "Wrap"}, {"checked", false}},
             {{"item", "Separator"}},
             {{"text", "More"}, {"items", {{{"id", "deep"}, {"text", "Deep"}, {"enabled", false}}}}}}}}}});
    const json state = ok({{"op", "window_state"}});
    // With no "at", the popup opens at the pointer, so the pointer is first moved to a spot 300
    // pixels right of and 200 below the window's corner.
    x_tool("xdotool mousemove " + std::to_string(state["x"].get<int>() + 300) + " " +
           std::to_string(state["y"].get<int>() + 200));
    EXPECT_EQ(value("plugin:menu|popup", {{"rid", menu[0]}}), nullptr);
    // The popup call can return before the menu is on the screen, so the open popups are read
    // until there is one.
    const json shown = read_until(
        [&] {
            return ok({{"op", "menus"}})["popups"];
        },
        [](const json& p) { return !p.empty(); }, 500);
    ASSERT_EQ(shown.size(), 1u);
    // The accelerator comes back in GTK's spelling, where <Primary> stands for CmdOrCtrl. Entries
    // that cannot be checked have no "checked" at all.
    EXPECT_EQ(shown[0], json::parse(R"([
        {"label": "Hello", "enabled": true, "accel": "<Primary>h"},
        {"label": "Wrap", "enabled": true, "checked": false},
        {"separator": true},
        {"label": "More", "enabled": true, "items": [{"label": "Deep", "enabled": false}]}])"));

    // The entry is found by its label, "Wrap", while the event carries its id, "wrap".
    ok({{"op", "menu_activate"}, {"path", {"Wrap"}}});
    EXPECT_EQ(seen_once("menu-event"), (json{{{"event", "menu-event"}, {"payload", "wrap"}}}));
    const json wrap = value("plugin:menu|get", {{"rid", menu[0]}, {"id", "wrap"}});
    // It was created unchecked, so choosing it has flipped the mark.
    EXPECT_EQ(value("plugin:menu|is_checked", {{"rid", wrap[0]}}), true);
    // The popup closes after the choice. Waiting for that also keeps the next wait from being met
    // by the old popup.
    EXPECT_TRUE(read_until(
                    [&] {
                        return ok({{"op", "menus"}})["popups"];
                    },
                    [](const json& p) { return p.empty(); }, 500)
                    .empty());

    // At a point of the page, with the check mark it has now.
    EXPECT_EQ(value("plugin:menu|popup", {{"rid", menu[0]}, {"at", {{"x", 10}, {"y", 20}}}}), nullptr);
    const json again = read_until(
        [&] {
            return ok({{"op", "menus"}})["popups"];
        },
        [](const json& p) { return !p.empty(); }, 500);
    ASSERT_EQ(again.size(), 1u);
    // Entry 1 of the first popup is "Wrap", after "Hello" at 0.
    EXPECT_EQ(again[0][1]["checked"], true);
    ok({{"op", "menu_activate"}, {"path", {"Hello"}}});
    // The recording still holds "wrap" from the first popup, so the second event is waited for and
    // the last one read.
    EXPECT_EQ(seen_once("menu-event", 2).back()["payload"], "hello");
}

TEST_F(PagePlugins, AWindowMenuBarSitsAboveThePageUntilThePageGoes) {
    start_app();
    const json menu = value("plugin:menu|create_default");
    EXPECT_EQ(value("plugin:menu|set_as_window_menu", {{"rid", menu[0]}}), nullptr);
    const json bar = ok({{"op", "menu_bar"}})["bar"];
    // Stops here without a bar, since the lines below index into it.
    ASSERT_TRUE(bar.is_array()) << bar.dump();
    std::vector<std::string> tops;
    for (const auto& entry : bar) tops.push_back(entry["label"]);
    EXPECT_EQ(tops, (std::vector<std::string>{"File", "Edit", "Window"}));
    EXPECT_EQ(bar[1]["items"][4]["label"], "Copy");

    // The page starts below the bar, and its window kept its size.
    const json at = read_until([&] { return value("plugin:webview|webview_position"); },
                               [](const json& p) { return p["y"] > 0; }, 500);
    EXPECT_GT(at["y"].get<int>(), 0);
    // The bar takes its height from the page and not from the window: with a bar of 25 pixels in a
    // window 600 high, the page would be 575 high.
    EXPECT_EQ(value("plugin:webview|webview_size")["height"].get<int>() + at["y"].get<int>(),
              value("plugin:window|inner_size")["height"].get<int>());

    // A predefined entry acts on its window.
    ok({{"op", "menu_activate"}, {"window", "main"}, {"path", {"Window", "Maximize"}}});
    // Maximizing is carried out by the window manager, which this fixture asks for by default, and
    // takes effect some time after the click.
    EXPECT_EQ(read_until([&] { return value("plugin:window|is_maximized"); },
                         [](const json& v) { return v == true; }, 500),
              true);

    // A new document: the bar and the old page's resources are gone.
    eval("setTimeout(() => location.reload(), 0); return null;");
    EXPECT_TRUE(read_until(
                    [&] {
                        return ok({{"op", "menu_bar"}})["bar"];
                    },
                    [](const json& b) { return b.is_null(); }, 500)
                    .is_null());
    // The old menu's id is refused once the resources are cleared. That may come a little after
    // the bar is gone, so it is waited for too.
    EXPECT_EQ(read_until(
                  [&] {
                      return invoke("plugin:menu|items", {{"rid", menu[0]}});
                  },
                  [](const json& r) { return r.value("ok", true) == false; }, 500),
              refused("This window has no resource " + menu[0].dump() + "."));
}

TEST_F(PagePlugins, AnApplicationMenuBarReachesWindowsThatOpenLater) {
    start_app();
    const json menu =
        value("plugin:menu|new", {{"kind", "Menu"}, {"options", {{"items", {{{"text", "Go"}}}}}}});
    // Set while the office is not open yet, so the bar found there below was given to it when it
    // opened.
    EXPECT_EQ(value("plugin:menu|set_as_app_menu", {{"rid", menu[0]}}), nullptr);
    open_office();
    const json office_bar = read_until(
        [&] {
            return ok({{"op", "menu_bar"}, {"window", "office"}})["bar"];
        },
        [](const json& b) { return b.is_array(); }, 500);
    EXPECT_EQ(office_bar, json::parse(R"([{"label": "Go", "enabled": true}])"));
    // Chosen in the office: the office's page hears it.
    record("office");
    ok({{"op", "menu_activate"}, {"window", "office"}, {"path", {"Go"}}});
    // The entry was created without an id, so just the arrival of one event is checked and not its
    // payload.
    EXPECT_EQ(seen_once("menu-event", 1, "office").size(), 1u);
    // A change shows in every bar.
    const json go = value("plugin:menu|items", {{"rid", menu[0]}})[0];
    EXPECT_EQ(value("plugin:menu|set_text", {{"rid", go[0]}, {"text", "Gone"}}), nullptr);
    // Read once, without waiting: the new text is in both bars by the time set_text has returned.
    EXPECT_EQ(ok({{"op", "menu_bar"}, {"window", "office"}})["bar"][0]["label"], "Gone");
    EXPECT_EQ(ok({{"op", "menu_bar"}})["bar"][0]["label"], "Gone");
}

// Adds a session bus with a watcher for menu-bar icons. The watcher is started before the
// application, so that it is already there when an icon is registered.
class PageTray : public PagePlugins {
protected:
    PageTray() : PagePlugins({.window_manager = true, .session_bus = true}) {}

    void SetUp() override {
        PagePlugins::SetUp();
        if (!ready()) return;
        auto watcher = StatusWatcher::start(bus_->address());
        ASSERT_TRUE(watcher) << watcher.error();
        watcher_ = std::move(*watcher);
        // A fatal failure inside start_app ends just that function, so it is passed on here to end
        // the set-up too.
        ASSERT_NO_FATAL_FAILURE(start_app());
    }

    std::unique_ptr<StatusWatcher> watcher_;
};

TEST_F(PageTray, APageIconCarriesItsMenuAndGoesWithItsResource) {
    record("main");
    const json image = value("plugin:image|from_bytes", {{"bytes", byte_list(trelvin::testing::kPng2x2)}});
    const json menu = value("plugin:menu|new",
                            {{"kind", "Menu"}, {"options", {{"items", {{{"id", "one"}, {"text", "One"}}}}}}});
    // The icon is given by its resource id, the menu as a pair of resource id and kind. The reply
    // is a pair as well: the icon's resource id and its name.
    const json tray = value("plugin:tray|new", {{"options",
                                                 {{"id", "page-icon"},
                                                  {"icon", image},
                                                  {"menu", {menu[0], "Menu"}},
                                                  {"tooltip", "Tip"},
                                                  {"title", "Label"}}}});
    EXPECT_EQ(tray[1], "page-icon");
    auto item = watcher_->wait_for_item("page-icon");
    ASSERT_TRUE(item) << app_->stderr_text();
    // The names cross over: the option "tooltip" becomes the item's Title, and the option "title"
    // becomes its XAyatanaLabel.
    EXPECT_EQ(watcher_->property(*item, "Title").value(), "Tip");
    EXPECT_EQ(watcher_->property(*item, "XAyatanaLabel").value(), "Label");
    // Its own picture, written privately.
    const std::string picture = watcher_->property(*item, "IconName").value();
    struct stat st {};
    ASSERT_EQ(::stat(picture.c_str(), &st), 0) << picture;
    // The mask leaves the permission bits: readable and writable by the owner and closed to
    // everybody else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto entries = watcher_->menu(*item);
    // Stops here unless there is exactly one entry, as children[0] is used from now on.
    ASSERT_TRUE(entries && entries->children.size() == 1) << app_->stderr_text();
    EXPECT_EQ(entries->children[0].properties.value("label", ""), "One");
    // The click goes over the bus by the entry's number in the exported menu, while the page hears
    // the id it chose itself, "one".
    ASSERT_TRUE(watcher_->click(*item, entries->children[0].id));
    EXPECT_EQ(seen_once("menu-event"), (json{{{"event", "menu-event"}, {"payload", "one"}}}));

    // A change of the menu reaches the icon.
    const json one = value("plugin:menu|get", {{"rid", menu[0]}, {"id", "one"}});
    EXPECT_EQ(value("plugin:menu|set_text", {{"rid", one[0]}, {"text", "Uno"}}), nullptr);
    // The menu is read afresh on each round, as the new label reaches the bus some time after
    // set_text returns.
    const auto renamed =
        read_until([&] { return watcher_->menu(*item)->children.at(0).properties.value("label", ""); },
                   [](const std::string& l) { return l == "Uno"; }, 500);
    EXPECT_EQ(renamed, "Uno");

    // The application's own ids stay its own; a click on the icon always opens its menu.
    EXPECT_EQ(invoke("plugin:tray|new", {{"options", {{"id", "trelvin-main"}}}}),
              refused("the menu-bar icon id trelvin-main is kept for the application's own icons"));
    EXPECT_EQ(
        invoke("plugin:tray|set_show_menu_on_left_click", {{"rid", tray[0]}, {"onLeft", false}}),
        refused("a menu-bar icon whose menu stays shut on a left click is not supported on this platform"));

    // Another window may reach it by id; letting go of that does not remove it.
    open_office();
    // The office gets a resource id of its own for the same icon. Main's tray[0] means nothing
    // there, as the refused set_title below shows.
    const json office_rid = call_in("office", "plugin:tray|get_by_id", {{"id", "page-icon"}});
    ASSERT_EQ(office_rid["ok"], true);
    EXPECT_EQ(call_in("office", "plugin:resources|close", {{"rid", office_rid["value"]}}),
              (json{{"ok", true}, {"value", nullptr}}));
    // Closing the office's id dropped its hold on the icon and left the icon in place.
    EXPECT_EQ(watcher_->live_items("page-icon").size(), 1u);
    EXPECT_EQ(call_in("office", "plugin:tray|set_title", {{"rid", tray[0]}, {"title", "x"}}),
              refused("This window has no resource " + tray[0].dump() + "."));

    // The resource it was made as takes it away.
    EXPECT_EQ(value("plugin:resources|close", {{"rid", tray[0]}}), nullptr);
    EXPECT_TRUE(read_until([&] { return watcher_->live_items("page-icon"); },
                           [](const auto& items) { return items.empty(); }, 500)
                    .empty());
    // Looking for a name that no longer exists succeeds with null and is not an error.
    EXPECT_EQ(call_in("office", "plugin:tray|get_by_id", {{"id", "page-icon"}}),
              (json{{"ok", true}, {"value", nullptr}}));
    // The picture's file is removed together with the icon, so stat fails.
    EXPECT_EQ(::stat(picture.c_str(), &st), -1);
}

class Badge : public PagePlugins {
protected:
    Badge() : PagePlugins({.session_bus = true}) {}
};

TEST_F(Badge, TheCountReachesTheDockAndGoesAway) {
    // Listens before the application starts, so the first update cannot be missed.
    auto dock = trelvin::testing::LauncherEntries::start(bus_->address());
    ASSERT_TRUE(dock) << dock.error();
    start_app();
    EXPECT_EQ(value("plugin:window|set_badge_count", {{"count", 5}}), nullptr);
    // Null takes the badge away, while a negative count is refused below.
    EXPECT_EQ(value("plugin:window|set_badge_count", {{"count", nullptr}}), nullptr);
    EXPECT_EQ(invoke("plugin:window|set_badge_count", {{"count", -1}}),
              refused("A badge count is not negative, not -1."));
    const auto updates = (*dock)->wait_for(2);
    // Exactly two updates for three calls: the refused -1 sent nothing.
    ASSERT_EQ(updates.size(), 2u);
    // The address is the name of the application's desktop entry. Its id, io.trelvin.desktop,
    // already ends in "desktop", and the file extension adds the second one.
    EXPECT_EQ(updates[0].app_uri, "application://io.trelvin.desktop.desktop");
    EXPECT_EQ(updates[0].properties, (nlohmann::ordered_json{{"count", 5}, {"count-visible", true}}));
    // Taking the badge away is sent as an update of its own, with the count at 0 and hidden.
    EXPECT_EQ(updates[1].properties, (nlohmann::ordered_json{{"count", 0}, {"count-visible", false}}));
}

}  // namespace
