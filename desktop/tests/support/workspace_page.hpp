#pragma once
// The workspace page in the real window, driven through the page itself:
// the fixture of the page tests, with the fake agent as the tabs' agent.
// Each step can leave a picture in the test's folder (TRELVIN_UI_SHOTS
// names another folder to keep them).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "paths/paths.hpp"
#include "support/app_session.hpp"
#include "testing/run_child.hpp"

namespace trelvin::testing {

class WorkspacePage : public AppSession {
protected:
    using json = nlohmann::json;

    WorkspacePage() : AppSession({.window_manager = true}) {}

    // The fake agent plays `scenario` for every prompt of a "fake" tab.
    void configure(const std::string& scenario) {
        namespace fs = std::filesystem;
        fs::create_directories(trelvin::paths::config_dir());
        fs::create_directories(folder_);
        std::ofstream(scenario_) << scenario;
        std::ofstream(trelvin::paths::config_dir() / "config.toml")
            << "[acp.fake]\ncommand = \"" << bin_path("fake_agent").string()
            << "\"\nargs = [\"--scenario\", \"" << scenario_.string() << "\"]\n";
    }

    void shot(const std::string& name) {
        const char* keep = std::getenv("TRELVIN_UI_SHOTS");
        namespace fs = std::filesystem;
        const fs::path dir = keep != nullptr && *keep != '\0' ? fs::path(keep) : home_.root() / "shots";
        fs::create_directories(dir);
        const fs::path file = dir / (name + ".png");
        const json r = ok({{"op", "snapshot"}, {"window", "main"}, {"path", file.string()}});
        EXPECT_GT(r.value("width", 0), 0);
        EXPECT_TRUE(fs::exists(file)) << file;
    }

    // The page's text inside the first element matching `selector`.
    std::string text_of(const std::string& selector) {
        const json v = eval("const e = document.querySelector(" + json(selector).dump() +
                            "); return e ? e.textContent : null;");
        return v.is_string() ? v.get<std::string>() : std::string();
    }

    // Waits (bounded) until the page shows `selector`.
    bool shows(const std::string& selector) {
        return read_until(
                   [&] {
                       return eval("return document.querySelector(" + json(selector).dump() + ") !== null;");
                   },
                   [](const json& v) { return v == true; }, 500) == true;
    }

    // Types into the composer and sends, as the keyboard would.
    void send_prompt(const std::string& text) {
        eval("const t = document.querySelector('.composer textarea'); t.focus(); t.value = " +
             json(text).dump() + "; t.dispatchEvent(new Event('input', {bubbles: true})); return null;");
        ASSERT_TRUE(shows(".composer .send:not([disabled])"));
        eval("document.querySelector('.composer .send').click(); return null;");
    }

    std::filesystem::path folder_ = home_.root() / "project";
    std::filesystem::path scenario_ = home_.root() / "scenario.txt";
};

}  // namespace trelvin::testing
