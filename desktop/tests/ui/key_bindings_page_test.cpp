// The person's key bindings in the real window on a private X server: the
// chords of keybindings.json replace the defaults, zoom and full screen
// follow their keys, the settings page lists what applies, and a broken
// file falls back to the defaults once the window reads it again.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "paths/paths.hpp"
#include "support/workspace_page.hpp"
#include "testing/run_child.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using trelvin::testing::read_until;

class KeyBindingsPage : public trelvin::testing::WorkspacePage {
protected:
    void press(const std::string& key, bool ctrl = true) {
        eval("document.body.dispatchEvent(new KeyboardEvent('keydown', {key: " + json(key).dump() +
             ", ctrlKey: " + (ctrl ? "true" : "false") + ", bubbles: true})); return null;");
    }

    json window_state() { return ok({{"op", "window_state"}, {"window", "main"}}); }

    bool zoom_reaches(double want) {
        const double z = read_until([&] { return window_state()["zoom"].get<double>(); },
                                    [&](double z) { return std::abs(z - want) < 1e-6; }, 250);
        return std::abs(z - want) < 1e-6;
    }

    bool full_screen_reaches(bool want) {
        return read_until([&] { return window_state()["fullscreen"] == want; }, [](bool v) { return v; },
                          250);
    }
};

TEST_F(KeyBindingsPage, ThePersonsChordsApplyAndZoomAndFullScreenFollowThem) {
    configure("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n");
    const fs::path file = trelvin::paths::config_dir() / "keybindings.json";
    std::ofstream(file) << R"({"zoom_in": "Ctrl+ArrowUp", "new_tab": "Ctrl+N"})";
    start_app();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(holds("document.querySelector('.workspace') !== null"));

    struct Step {
        const char* key;
        double zoom;
    };
    // Ctrl+= is the default the file replaced: it no longer zooms.
    for (const Step& step : {Step{"ArrowUp", 1.1}, Step{"ArrowUp", 1.25}, Step{"=", 1.25}, Step{"-", 1.1},
                             Step{"0", 1.0}, Step{"-", 0.9}, Step{"0", 1.0}}) {
        press(step.key);
        EXPECT_TRUE(zoom_reaches(step.zoom)) << step.key << " " << window_state().dump();
    }

    press("t");
    EXPECT_EQ(eval("await new Promise(r => requestAnimationFrame(r)); return "
                   "document.querySelector('.new-tab-dialog') !== null;"),
              false);
    press("n");
    ASSERT_TRUE(shows(".new-tab-dialog"));
    shot("keys-1-new-tab-by-ctrl-n");
    eval(
        "document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); "
        "return null;");
    ASSERT_TRUE(holds("document.querySelector(\"[aria-modal='true']\") === null"));

    press("F11", false);
    EXPECT_TRUE(full_screen_reaches(true));
    press("F11", false);
    EXPECT_TRUE(full_screen_reaches(false));

    press(",");
    click(".settings-page-link[data-page='keys']");
    ASSERT_TRUE(shows(".key-table tr[data-action='new_tab']"));
    EXPECT_EQ(text_of(".key-table tr[data-action='new_tab'] .key-chord"), "Ctrl+N");
    EXPECT_EQ(text_of(".key-table tr[data-action='zoom_out'] .key-chord"), "Ctrl+-");
    shot("keys-2-settings");

    // A file that is no JSON: the window says so when it reads it again,
    // and the defaults apply meanwhile. (A binding that is not a text is
    // only left out, the others kept.)
    std::ofstream(file) << R"({"new_tab": 5)";
    eval("window.dispatchEvent(new Event('focus')); return null;");
    ASSERT_TRUE(shows(".keys-error"));
    EXPECT_NE(text_of(".keys-error").find("keybindings.json: "), std::string::npos) << text_of(".keys-error");
    EXPECT_EQ(text_of(".key-table tr[data-action='new_tab'] .key-chord"), "Ctrl+T");
    shot("keys-3-broken-file");
}

}  // namespace
