// The frameless window's own title bar and edges under a window manager,
// driven with the real pointer: held and moved, the bar carries the window;
// a plain click on it is only a click; a corner held and moved resizes the
// window; maximised, the window offers to restore and has no edges; the
// size and the maximised state come back after a restart.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "paths/paths.hpp"
#include "support/page_steps.hpp"

namespace {

using json = nlohmann::json;
using trelvin::testing::read_until;

class TitleBar : public trelvin::testing::PageSteps {
protected:
    TitleBar() : PageSteps({.window_manager = true}) {}

    json state() { return ok({{"op", "window_state"}, {"window", "main"}}); }

    // Keeps the answer to the page's own start_dragging in window.__drag.
    void watch_drag_answers() {
        eval(R"(
window.__drag = null;
const plain = window.fetch;
window.fetch = async (...a) => {
  const r = await plain(...a);
  const name = String(a[0]);
  if (name.endsWith(encodeURIComponent('plugin:window|start_dragging')) ||
      name.endsWith(encodeURIComponent('plugin:window|start_resize_dragging')))
    window.__drag = {ok: r.ok, text: await r.clone().text()};
  return r;
};
return null;)");
    }

    json visible_state() {
        return read_until([&] { return state(); }, [](const json& s) { return s["visible"] == true; }, 500);
    }

    // Holds the bottom-right corner and moves it by (dx, dy); the state once
    // the window has grown.
    json resize_from_corner(const json& before, int dx, int dy) {
        const json corner = eval(
            "const r = document.querySelector('.resize-edge.SouthEast').getBoundingClientRect(); return {x: "
            "r.left + r.width / 2, y: r.top + r.height / 2};");
        const int px = before["x"].get<int>() + static_cast<int>(corner["x"].get<double>());
        const int py = before["y"].get<int>() + static_cast<int>(corner["y"].get<double>());
        watch_drag_answers();
        x_tool("xdotool mousemove " + std::to_string(px) + " " + std::to_string(py) + " mousedown 1");
        // The pointer moves once the resize has begun: on a busy machine the
        // page can take the press after moves sent straight away.
        EXPECT_EQ(drag_answer(), (json{{"ok", true}, {"text", "null"}}));
        drag_held_pointer(dx, dy, 4);
        const int width = before["width"];
        return read_until([&] { return state(); },
                          [&](const json& s) { return s["width"].get<int>() > width; }, 500);
    }

    void restart() {
        ok({{"op", "exit"}, {"code", 0}});
        ASSERT_TRUE(app_->wait(std::chrono::seconds(10)));
        app_.reset();
        start_app();
    }

    bool maximised() {
        return holds(
            "document.querySelector('.titlebar .maximize')?.getAttribute('aria-label') === 'Restore'");
    }

    json drag_answer() {
        return read_until([&] { return eval("return window.__drag;"); },
                          [](const json& d) { return !d.is_null(); }, 500);
    }

    // Where on the screen the page's brand name sits, inside the title bar
    // and clear of its buttons.
    std::pair<int, int> brand_on_screen(const json& window) {
        const json r = eval(
            "const b = document.querySelector('.titlebar .brand').getBoundingClientRect(); return {x: b.left "
            "+ "
            "b.width / 2, y: b.top + b.height / 2};");
        return {window["x"].get<int>() + static_cast<int>(r["x"].get<double>()),
                window["y"].get<int>() + static_cast<int>(r["y"].get<double>())};
    }
};

TEST_F(TitleBar, HeldAndMovedItCarriesTheWindow) {
    start_app();
    const json before =
        read_until([&] { return state(); }, [](const json& s) { return s["visible"] == true; }, 500);
    const int x = before["x"], y = before["y"];
    watch_drag_answers();
    shot("titlebar-1-before");
    const auto [px, py] = brand_on_screen(before);
    x_tool("xdotool mousemove " + std::to_string(px) + " " + std::to_string(py) + " mousedown 1");
    ASSERT_EQ(drag_answer(), (json{{"ok", true}, {"text", "null"}}));
    drag_held_pointer(150, 100, 5);
    const json after = read_until([&] { return state(); },
                                  [&](const json& s) { return s["x"] == x + 150 && s["y"] == y + 100; }, 500);
    EXPECT_EQ(after["x"], x + 150) << after.dump();
    EXPECT_EQ(after["y"], y + 100) << after.dump();
    EXPECT_EQ(after["width"], before["width"]);
    EXPECT_EQ(eval("return document.querySelector('.toast') === null;"), true);
    shot("titlebar-2-moved");
}

TEST_F(TitleBar, AClickThatEndsBeforeTheDragIsNoError) {
    start_app();
    const json before =
        read_until([&] { return state(); }, [](const json& s) { return s["visible"] == true; }, 500);
    watch_drag_answers();
    const auto [px, py] = brand_on_screen(before);
    x_tool("xdotool mousemove " + std::to_string(px) + " " + std::to_string(py) + " click 1");
    const json answer = drag_answer();
    ASSERT_FALSE(answer.is_null());
    // Whichever came first, the press's end or the drag, nothing is told.
    EXPECT_EQ(eval("return document.querySelector('.toast') === null;"), true) << answer.dump();
    const json after = state();
    EXPECT_EQ(after["x"], before["x"]);
    EXPECT_EQ(after["y"], before["y"]);
    shot("titlebar-3-clicked");
}

TEST_F(TitleBar, ACornerResizesAndAMaximisedWindowOffersRestore) {
    start_app();
    const json before = visible_state();
    const int width = before["width"], height = before["height"];
    const json after = resize_from_corner(before, 120, 80);
    EXPECT_GT(after["width"].get<int>(), width) << after.dump();
    EXPECT_GT(after["height"].get<int>(), height) << after.dump();
    EXPECT_EQ(eval("return document.querySelector('.toast') === null;"), true);

    EXPECT_EQ(eval("return document.querySelector('.titlebar .maximize').getAttribute('aria-label');"),
              "Maximise");
    eval("document.querySelector('.titlebar .maximize').click(); return null;");
    EXPECT_TRUE(
        holds("document.querySelector('.titlebar .maximize').getAttribute('aria-label') === 'Restore'"));
    EXPECT_EQ(eval("return document.querySelector('.resize-edge') === null;"), true);
    shot("titlebar-4-maximised");
    eval("document.querySelector('.titlebar .maximize').click(); return null;");
    EXPECT_TRUE(
        holds("document.querySelector('.titlebar .maximize').getAttribute('aria-label') === 'Maximise'"));
}

// The size the person left the window at, and then its maximised state,
// are what the next run opens with; restored, it comes back to that size.
TEST_F(TitleBar, TheWindowOpensAtTheSizeAndStateItWasLeftIn) {
    start_app();
    const json first = visible_state();
    ASSERT_GT(resize_from_corner(first, 150, 90)["width"].get<int>(), first["width"].get<int>());
    // The drag's last moves may land after the first grown size: the size
    // the window stays at, unchanged over a few looks.
    json grown = state();
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const json now = state();
        if (now == grown) break;
        grown = now;
    }
    const int width = grown["width"], height = grown["height"];
    // Kept at once, in the file of the configuration folder.
    const auto kept = [&] {
        std::ifstream in(trelvin::paths::config_dir() / "window-state.json");
        return json::parse(in, nullptr, false);
    };
    const json file = read_until(
        kept, [&](const json& k) { return k.is_object() && k.value("width", 0) == width; }, 250);
    EXPECT_EQ(file, (json{{"width", width}, {"height", height}, {"maximized", false}}));

    ASSERT_NO_FATAL_FAILURE(restart());
    const json again = visible_state();
    EXPECT_EQ(again["width"], width) << again.dump();
    EXPECT_EQ(again["height"], height) << again.dump();
    EXPECT_EQ(eval("return document.querySelector('.titlebar .maximize').getAttribute('aria-label');"),
              "Maximise");

    eval("document.querySelector('.titlebar .maximize').click(); return null;");
    ASSERT_TRUE(maximised());
    EXPECT_EQ(read_until(
                  kept, [](const json& k) { return k.is_object() && k.value("maximized", false); }, 250),
              (json{{"width", width}, {"height", height}, {"maximized", true}}));
    ASSERT_NO_FATAL_FAILURE(restart());
    visible_state();
    EXPECT_TRUE(maximised());
    shot("titlebar-5-maximised-after-restart");
    eval("document.querySelector('.titlebar .maximize').click(); return null;");
    const json restored =
        read_until([&] { return state(); },
                   [&](const json& s) { return s["width"] == width && s["height"] == height; }, 500);
    EXPECT_EQ(restored["width"], width) << restored.dump();
    EXPECT_EQ(restored["height"], height) << restored.dump();
}

}  // namespace
