#pragma once
// What the tests that drive the window's page as a person would share: a
// picture per step, waiting for what the page shows, and typing into its
// fields. Pictures go to the test's folder, or to TRELVIN_UI_SHOTS.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/app_session.hpp"

namespace trelvin::testing {

class PageSteps : public AppSession {
protected:
    using AppSession::AppSession;

    void shot(const std::string& name) {
        namespace fs = std::filesystem;
        const char* keep = std::getenv("TRELVIN_UI_SHOTS");
        const fs::path dir = keep != nullptr && *keep != '\0' ? fs::path(keep) : home_.root() / "shots";
        fs::create_directories(dir);
        const fs::path file = dir / (name + ".png");
        const nlohmann::json r = ok({{"op", "snapshot"}, {"window", "main"}, {"path", file.string()}});
        EXPECT_GT(r.value("width", 0), 0);
        EXPECT_TRUE(fs::exists(file)) << file;
    }

    // The page's text inside the first element matching `selector`.
    std::string text_of(const std::string& selector) {
        const nlohmann::json v = eval("const e = document.querySelector(" + nlohmann::json(selector).dump() +
                                      "); return e ? e.textContent : null;");
        return v.is_string() ? v.get<std::string>() : std::string();
    }

    // Waits (bounded) until `test`, a page expression, is true.
    bool holds(const std::string& test, int tries = 500) {
        return read_until([&] { return eval("return (" + test + ") === true;"); },
                          [](const nlohmann::json& v) { return v == true; }, tries) == true;
    }

    // Waits (bounded) until the page shows `selector`.
    bool shows(const std::string& selector) {
        return holds("document.querySelector(" + nlohmann::json(selector).dump() + ") !== null");
    }

    // Sets a field's text as typing would, so the page's bindings see it.
    void type_into(const std::string& selector, const std::string& text) {
        eval("const t = document.querySelector(" + nlohmann::json(selector).dump() +
             "); t.focus(); t.value = " + nlohmann::json(text).dump() +
             "; t.dispatchEvent(new Event('input', {bubbles: true})); return null;");
    }

    // Waits (bounded) for the element to be there and enabled first: a click
    // on a control that a pending change still disables is silently lost.
    void click(const std::string& selector) {
        const std::string find = "document.querySelector(" + nlohmann::json(selector).dump() + ")";
        if (!holds("((e) => e !== null && !e.matches(':disabled'))(" + find + ")")) {
            ADD_FAILURE() << "nothing enabled to click at " << selector;
            return;
        }
        eval(find + ".click(); return null;");
    }
};

}  // namespace trelvin::testing
