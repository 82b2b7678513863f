// The two window preferences in the real window on a private X server: the
// main page's calls of play_animations and set_magnification answer null
// and leave the page's zoom where the person put it, as the shell and the
// page itself see it; a call that no window made, or one without a boolean
// `on`, is refused and changes nothing either.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "support/workspace_page.hpp"

namespace {

using json = nlohmann::json;
using trelvin::testing::read_until;

class WindowPreferencesPage : public trelvin::testing::WorkspacePage {
protected:
    double zoom() { return ok({{"op", "window_state"}, {"window", "main"}})["zoom"].get<double>(); }

    // What the page's layout sees of the zoom: its viewport in CSS pixels,
    // and the pinch magnification.
    json page_view() {
        return eval(
            "return {inner: window.innerWidth, client: document.documentElement.clientWidth, "
            "scale: window.visualViewport ? window.visualViewport.scale : null};");
    }

    // Zooms in a step with the page's own key, to 1.1.
    void zoom_in() {
        eval(
            "document.body.dispatchEvent(new KeyboardEvent('keydown', {key: '=', ctrlKey: true, bubbles: "
            "true})); return null;");
        ASSERT_NEAR(
            read_until([&] { return zoom(); }, [](double z) { return std::abs(z - 1.1) < 1e-6; }, 250), 1.1,
            1e-6);
    }

    // The zoom as it stands, given a moment to change if anything changes it.
    bool zoom_stays(double want) {
        const double z =
            read_until([&] { return zoom(); }, [&](double z) { return std::abs(z - want) > 1e-6; }, 10);
        return std::abs(z - want) < 1e-6;
    }
};

// The page tells the backend its preferences by itself: magnification off
// once as it starts, and whether animations play at the start and again
// each time the motion setting changes.
TEST_F(WindowPreferencesPage, ThePageSendsItsPreferencesAtStartAndOnChange) {
    configure("");
    ASSERT_NO_FATAL_FAILURE(start_app());
    ASSERT_TRUE(shows(".workspace"));
    // The main window's own calls of the command.
    const auto count = [&](const std::string& name) {
        const json calls = request({{"op", "invoked"}})["calls"];
        return static_cast<int>(
            std::count(calls.begin(), calls.end(), json{{"window", "main"}, {"command", name}}));
    };
    EXPECT_EQ(read_until([&] { return count("set_magnification"); }, [](int n) { return n > 0; }, 250), 1);
    const int animations =
        read_until([&] { return count("play_animations"); }, [](int n) { return n > 0; }, 250);
    EXPECT_EQ(animations, 1);

    const auto set_motion = [&](const std::string& value) {
        const json set = request({{"op", "app_control"},
                                  {"input", {{"action", "setting"}, {"key", "motion"}, {"value", value}}},
                                  {"tab", ""}});
        EXPECT_EQ(set.value("text", ""), "Set `motion` to `" + value + "`.") << set.dump();
    };
    const auto calls_become = [&](int n) {
        return read_until([&] { return count("play_animations"); }, [&](int got) { return got >= n; }, 250) ==
               n;
    };
    set_motion("off");
    EXPECT_TRUE(holds("document.documentElement.dataset.motion === 'off'"));
    EXPECT_TRUE(calls_become(animations + 1)) << count("play_animations");
    set_motion("auto");
    EXPECT_TRUE(holds("document.documentElement.dataset.motion === undefined"));
    EXPECT_TRUE(calls_become(animations + 2)) << count("play_animations");
    EXPECT_EQ(count("set_magnification"), 1);
}

TEST_F(WindowPreferencesPage, TheMainPagesCallsAnswerNullAndLeaveTheZoomAsItWas) {
    configure("");
    ASSERT_NO_FATAL_FAILURE(start_app());
    ASSERT_TRUE(shows(".workspace"));
    const json unzoomed = page_view();
    // The person zooms in first, so that a reset to 1 would show too.
    ASSERT_NO_FATAL_FAILURE(zoom_in());
    const json seen = page_view();
    // The page's measures follow the zoom, so they would show a change.
    ASSERT_NE(seen, unzoomed) << seen.dump();

    for (const char* command : {"set_magnification", "play_animations"}) {
        for (const bool on : {true, false, true}) {
            SCOPED_TRACE(std::string(command) + (on ? " true" : " false"));
            EXPECT_EQ(invoke(command, {{"on", on}}), (json{{"ok", true}, {"value", nullptr}}));
            EXPECT_TRUE(zoom_stays(1.1)) << zoom();
            EXPECT_EQ(page_view(), seen);
        }
    }

    // Refused before the body runs: no boolean `on`, or no calling window.
    for (const char* command : {"set_magnification", "play_animations"}) {
        SCOPED_TRACE(command);
        const std::string name = command;
        EXPECT_EQ(invoke(command, json::object()),
                  (json{{"ok", false},
                        {"value", "invalid args `on` for command `" + name + "`: command " + name +
                                      " missing required key on"}}));
        const json yes = invoke(command, {{"on", "yes"}});
        EXPECT_EQ(yes["ok"], false) << yes.dump();
        EXPECT_TRUE(
            yes["value"].get<std::string>().starts_with("invalid args `on` for command `" + name + "`"))
            << yes.dump();
        const json alone = request({{"op", "windowless_call"}, {"cmd", command}, {"args", {{"on", true}}}});
        EXPECT_EQ(alone.value("ok", true), false) << alone.dump();
        EXPECT_EQ(alone.value("error", ""), "current webview is not a WebviewWindow") << alone.dump();
        EXPECT_TRUE(zoom_stays(1.1)) << zoom();
        EXPECT_EQ(page_view(), seen);
    }
}

// An agent reaches set_magnification only through the main page, which
// calls it as its own: done, and the zoom kept; play_animations is the
// person's alone.
TEST_F(WindowPreferencesPage, AnAgentsCallGoesThroughTheMainPageAndChangesNothing) {
    configure("");
    ASSERT_NO_FATAL_FAILURE(start_app());
    ASSERT_TRUE(shows(".workspace"));
    ASSERT_NO_FATAL_FAILURE(zoom_in());
    const json seen = page_view();

    const auto agent_call = [&](const std::string& command) {
        return request({{"op", "app_control"},
                        {"input", {{"action", "call"}, {"command", command}, {"args", {{"on", true}}}}},
                        {"tab", ""}});
    };
    const json magnify = agent_call("set_magnification");
    EXPECT_EQ(magnify.value("error", true), false) << magnify.dump();
    EXPECT_EQ(magnify.value("text", ""), "done") << magnify.dump();
    const json animate = agent_call("play_animations");
    EXPECT_EQ(animate.value("error", false), true) << animate.dump();
    EXPECT_EQ(animate.value("text", ""), "`play_animations` is the person's to do, not an agent's.")
        << animate.dump();
    EXPECT_TRUE(zoom_stays(1.1)) << zoom();
    EXPECT_EQ(page_view(), seen);
}

}  // namespace
