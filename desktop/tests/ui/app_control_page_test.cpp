// App control as the real window answers it under Xvfb: open_folder's
// "app-command" opens a tab in that space and folder, focus_tab's shows a
// tab; ui settings.open shows
// Settings at the row and marks it, and the page tells which commands it
// carries out; a theme set by an agent or by the person
// applies at once and reaches the backend's copy of the settings; a message
// that points at the screen reaches the fake agent with its looking-at note;
// a file opened beside the chat is shown there.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/workspace_page.hpp"

namespace {

using json = nlohmann::json;

class AppControlPage : public trelvin::testing::WorkspacePage {
protected:
    json app_invoke(const std::string& cmd, const json& args) {
        return request({{"op", "app_invoke"}, {"cmd", cmd}, {"args", args}, {"limit_ms", 20000}});
    }
    json app_control(const json& input, const std::string& tab = "") {
        return request({{"op", "app_control"}, {"input", input}, {"tab", tab}});
    }
    std::string open_tab() {
        const json made = invoke("create_agent", {{"space", folder_.string()}, {"acpAgent", "fake"}});
        EXPECT_EQ(made.value("ok", false), true) << made.dump();
        return made.contains("value") ? made["value"].value("id", "") : "";
    }
    // The backend's copy of the window's settings.
    json kept_settings() {
        std::ifstream in(trelvin::paths::config_dir() / "settings.json");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return json::parse(text, nullptr, false);
    }
};

TEST_F(AppControlPage, OpenFolderOpensATabInThatSpaceAndFolder) {
    configure("");
    ASSERT_NO_FATAL_FAILURE(start_app());
    const std::string other = (home_.root() / "elsewhere").string();
    std::filesystem::create_directories(other);
    // The agent for new tabs is the page's own setting.
    ASSERT_EQ(app_invoke("app_setting", {{"key", "newTabAgent"}, {"value", "acp:fake"}}).value("ok", false),
              true);

    const json opened = app_control({{"action", "open_folder"}, {"folder", other}, {"name", "side-work"}});
    ASSERT_EQ(opened.value("error", true), false) << opened.dump();
    EXPECT_TRUE(opened.value("text", "").starts_with("Opened `" + other + "` as space `side-work`"))
        << opened.dump();
    const json tabs = invoke("list_agents", json::object());
    ASSERT_EQ(tabs.value("ok", false), true) << tabs.dump();
    int in_space = 0;
    for (const auto& t : tabs["value"].value("sessions", json::array()))
        if (t.value("group", "") == "side-work" && t.value("path", "") == other) ++in_space;
    EXPECT_EQ(in_space, 1) << tabs.dump();
    // The new tab is the one on screen, in its folder, under its space.
    EXPECT_TRUE(holds("document.querySelector('.pane-meta')?.textContent === 'elsewhere'"));
    EXPECT_TRUE(holds(
        "[...document.querySelectorAll('.space-name')].some(e => e.textContent.trim() === 'side-work')"));
    shot("open-folder");

    // focus_tab's "app-command" brings the first tab back on screen.
    const json focused = app_control({{"action", "focus_tab"}, {"tab", "@Agent-1"}});
    EXPECT_EQ(focused.value("error", true), false) << focused.dump();
    EXPECT_TRUE(
        holds("document.querySelector('.rail .tab[aria-current=true] .tab-who')?.textContent === 'agent-1'"));
}

TEST_F(AppControlPage, SettingsOpenAtARowMarksItAndATheme) {
    configure("");
    ASSERT_NO_FATAL_FAILURE(start_app());
    // The window's settings reach the backend at start.
    ASSERT_TRUE(
        trelvin::testing::read_until([&] { return kept_settings(); },
                                     [](const json& v) { return v.is_object() && v.contains("mode"); }, 250,
                                     std::chrono::milliseconds(40))
            .is_object());

    const json ran = app_control({{"action", "ui"}, {"command", "settings.open"}, {"key", "fontSize"}});
    EXPECT_EQ(ran.value("text", ""), "Ran `settings.open`.") << ran.dump();
    // The page answers whether it carried a command out.
    EXPECT_EQ(app_invoke("app_command", {{"command", "tab.chat"}, {"row", nullptr}}).value("result", json()),
              json(true));
    EXPECT_EQ(app_invoke("app_command", {{"command", "no.such"}, {"row", nullptr}}).value("result", json()),
              json(false));
    ASSERT_TRUE(shows(".settings .general-settings [data-row=fontSize][data-marked]"));
    EXPECT_EQ(eval("return document.querySelectorAll('.settings [data-marked]').length;"), json(1));
    shot("settings-row-marked");

    // An agent's theme applies at once and reaches the backend's copy.
    const json set = app_control({{"action", "setting"}, {"key", "mode"}, {"value", "light"}});
    EXPECT_EQ(set.value("text", ""), "Set `mode` to `light`.") << set.dump();
    EXPECT_TRUE(holds("document.documentElement.dataset.theme === 'light'"));
    const json light = trelvin::testing::read_until(
        [&] { return kept_settings(); },
        [](const json& v) { return v.is_object() && v.value("mode", "") == "light"; }, 250,
        std::chrono::milliseconds(40));
    EXPECT_EQ(light.value("mode", ""), "light") << light.dump();

    // The person's choice in the row does the same, and a text size shows.
    eval(
        "const s = document.querySelector('[data-setting=mode] select'); s.value = 'dim';"
        "s.dispatchEvent(new Event('change', {bubbles: true}));"
        "const f = document.querySelector('[data-setting=fontSize] select'); f.value = '16';"
        "f.dispatchEvent(new Event('change', {bubbles: true})); return null;");
    EXPECT_TRUE(holds("document.documentElement.dataset.theme === 'dim'"));
    EXPECT_EQ(eval("return getComputedStyle(document.documentElement).fontSize;"), json("16px"));
    const json dim = trelvin::testing::read_until([&] { return kept_settings(); },
                                                  [](const json& v) {
                                                      return v.is_object() && v.value("mode", "") == "dim" &&
                                                             v.value("fontSize", 0) == 16;
                                                  },
                                                  250, std::chrono::milliseconds(40));
    EXPECT_EQ(dim.value("fontSize", 0), 16) << dim.dump();
    shot("theme-dim");
}

TEST_F(AppControlPage, AMessageAboutTheScreenReachesTheAgentWithItsLookingAtNote) {
    const auto log = home_.root() / "agent.log";
    configure("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n", log);
    ASSERT_NO_FATAL_FAILURE(start_app());
    const std::string tab = open_tab();
    ASSERT_TRUE(holds("document.querySelectorAll('.rail .tab').length === 2"));
    eval("[...document.querySelectorAll('.rail .tab')].at(-1).click(); return null;");
    ASSERT_TRUE(shows(".composer textarea"));

    ASSERT_NO_FATAL_FAILURE(send_prompt("what's this error?"));
    const auto sent = trelvin::testing::read_until(
        [&] { return prompts(log); }, [](const std::vector<std::string>& p) { return !p.empty(); }, 500,
        std::chrono::milliseconds(40));
    ASSERT_EQ(sent.size(), 1u);
    const std::string open =
        "what's this error?\n\n<looking_at note=\"What the person is looking at in Trelvin right now; "
        "see_app has "
        "more.\">\n";
    EXPECT_TRUE(sent[0].starts_with(open)) << sent[0];
    EXPECT_TRUE(sent[0].ends_with("\n</looking_at>")) << sent[0];
    EXPECT_NE(sent[0].find("\nView: Chat"), std::string::npos) << sent[0];

    // With its row in Settings turned off, the same question goes alone.
    app_control({{"action", "ui"}, {"command", "settings.open"}, {"key", "lookingAt"}});
    ASSERT_TRUE(shows(".settings .agent-settings [data-row=lookingAt][data-marked]"));
    EXPECT_EQ(text_of("[data-row=lookingAt] .setting-label"), "Agents see what you see");
    eval(
        "[...document.querySelectorAll('[data-row=lookingAt] button')].find(b => b.textContent === "
        "'Off').click();"
        "return null;");
    ASSERT_TRUE(holds("localStorage.getItem('trelvin.lookingAt') === 'off'"));
    click(".settings-close");
    ASSERT_TRUE(holds("document.querySelector('.settings') === null"));
    ASSERT_NO_FATAL_FAILURE(send_prompt("what's this error?"));
    const auto both = trelvin::testing::read_until(
        [&] { return prompts(log); }, [](const std::vector<std::string>& p) { return p.size() >= 2; }, 500,
        std::chrono::milliseconds(40));
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[1], "what's this error?");
}

TEST_F(AppControlPage, AFileOpenedBesideTheChatShowsThere) {
    configure("");
    ASSERT_NO_FATAL_FAILURE(start_app());
    const std::string tab = open_tab();
    eval("[...document.querySelectorAll('.rail .tab')].at(-1).click(); return null;");
    ASSERT_TRUE(shows(".composer textarea"));
    const auto file = folder_ / "notes.txt";
    std::ofstream(file) << "first\n<img src=x onerror=window.__ran=1>\nthird\n";

    const json opened =
        app_invoke("open_file_beside", {{"session", tab}, {"path", file.string()}, {"line", 2}});
    EXPECT_EQ(opened.value("result", json()),
              "Opened beside the chat for the person. Nothing from the file comes back to you.")
        << opened.dump();
    ASSERT_TRUE(shows(".beside-file .beside-line.asked[data-line='2']"));
    EXPECT_EQ(text_of(".beside-line.asked .beside-code"), "<img src=x onerror=window.__ran=1>");
    EXPECT_EQ(
        eval("return document.querySelector('.beside-file img') === null && window.__ran === undefined;"),
        json(true));
    shot("beside-file");
}

}  // namespace
