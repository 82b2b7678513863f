// End to end in the real window: media_src admits a video for the main
// window; the calling window zooms within its bounds and goes in and out of
// full screen under a window manager.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/app_session.hpp"
#include "testing/run_child.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using trelvin::testing::read_until;

class MediaAndZoom : public trelvin::testing::AppSession {
protected:
    MediaAndZoom() : AppSession({.window_manager = true}) {}
    json state() { return ok({{"op", "window_state"}, {"window", "main"}}); }
};

TEST_F(MediaAndZoom, TheMainWindowAdmitsAVideoAndTheQuickBarDoesNot) {
    start_app();
    const fs::path clip = home_.root() / "videos" / "clip.webm";
    fs::create_directories(clip.parent_path());
    fs::copy_file(trelvin::testing::source_path("testing/fixtures/desktop/clip.webm"), clip);
    EXPECT_EQ(invoke("media_src", {{"path", clip.string()}}),
              (json{{"ok", true}, {"value", fs::canonical(clip).string()}}));
    EXPECT_EQ(invoke("media_src", {{"path", "clip.webm"}}),
              (json{{"ok", false}, {"value", "clip.webm: no tab to find it in."}}));
}

TEST_F(MediaAndZoom, ZoomIsClampedAndFullScreenTogglesOnTheCallingWindow) {
    start_app();
    for (const auto& [factor, want] :
         {std::pair{0.25, 0.5}, std::pair{3.0, 2.0}, std::pair{1.25, 1.25}, std::pair{1.0, 1.0}}) {
        EXPECT_EQ(invoke("set_zoom", {{"factor", factor}}), (json{{"ok", true}, {"value", nullptr}}));
        EXPECT_DOUBLE_EQ(state()["zoom"].get<double>(), want) << factor;
    }
    EXPECT_EQ(invoke("toggle_fullscreen"), (json{{"ok", true}, {"value", true}}));
    const json full =
        read_until([&] { return state(); }, [](const json& s) { return s["fullscreen"] == true; }, 250);
    EXPECT_EQ(full["fullscreen"], true);
    EXPECT_EQ(invoke("toggle_fullscreen"), (json{{"ok", true}, {"value", false}}));
    const json back =
        read_until([&] { return state(); }, [](const json& s) { return s["fullscreen"] == false; }, 250);
    EXPECT_EQ(back["fullscreen"], false);
}

}  // namespace
