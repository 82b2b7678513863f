// Requests from the backend to the real main page under Xvfb, through the
// application's own channel: a command the page has no handler for is
// invoked by the page and answered, the answer reaching the backend alone;
// the web page's history comes from the page's own transcript; a settings
// import is never applied for an agent.
#include <gtest/gtest.h>

#include <string>

#include "support/workspace_page.hpp"

namespace {

using json = nlohmann::json;

class WindowRequestsPage : public trelvin::testing::WorkspacePage {
protected:
    json app_invoke(const std::string& cmd, const json& args, const std::string& tab = "") {
        return request(
            {{"op", "app_invoke"}, {"cmd", cmd}, {"args", args}, {"limit_ms", 20000}, {"tab", tab}});
    }
    std::string open_tab() {
        const json made = invoke("create_agent", {{"space", folder_.string()}, {"acpAgent", "fake"}});
        EXPECT_EQ(made.value("ok", false), true) << made.dump();
        return made.contains("value") ? made["value"].value("id", "") : "";
    }
};

TEST_F(WindowRequestsPage, ACommandWithoutAWindowHandlerIsInvokedByThePage) {
    configure(R"(on session/prompt
  reply {"stopReason":"end_turn"}
)");
    ASSERT_NO_FATAL_FAILURE(start_app());
    const std::string tab = open_tab();
    eval(
        "const hook = window.__TRELVIN_EVENTS__; window.__heard = [];"
        "window.__TRELVIN_EVENTS__ = (b) => { for (const e of b) window.__heard.push(e.event); hook(b); };"
        "return null;");
    const json own = invoke("stop_turn", {{"session", tab}});
    ASSERT_EQ(own.value("ok", false), true) << own.dump();
    const json asked = app_invoke("stop_turn", {{"session", tab}});
    ASSERT_EQ(asked.value("ok", false), true) << asked.dump();
    EXPECT_EQ(asked.value("result", json("missing")), own.value("value", json()));

    // The command's refusal comes back as the failure's text.
    const json refused_own = invoke("stop_turn", {{"session", "no-such-tab"}});
    ASSERT_EQ(refused_own.value("ok", true), false) << refused_own.dump();
    const json refused = app_invoke("stop_turn", {{"session", "no-such-tab"}});
    EXPECT_EQ(refused.value("ok", true), false) << refused.dump();
    EXPECT_EQ(refused.value("error", ""), refused_own.value("value", json("?"))) << refused.dump();

    const json import = app_invoke("settings_import_apply", json::object());
    EXPECT_EQ(import.value("error", ""),
              "Only the person applies a settings import, with Apply in its sheet. Open it with ui "
              "settings.import.");

    // The answers went to the backend alone: the page was handed each request
    // and none of its own answers back.
    EXPECT_EQ(eval("return [window.__heard.filter(e => e === 'app-invoke').length,"
                   " window.__heard.includes('app-invoke-result')];"),
              json::array({3, false}));
}

TEST_F(WindowRequestsPage, TheWebPagesHistoryComesFromThePagesOwnTranscript) {
    configure(R"(on session/prompt
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"noted from the agent"}}
  reply {"stopReason":"end_turn"}
)");
    ASSERT_NO_FATAL_FAILURE(start_app());
    const std::string tab = open_tab();
    eval("call('send_prompt', {session: " + json(tab).dump() + ", prompt: 'Note it'}); return null;");
    // The page's copy grows as the agent's answer streams in.
    const json web = trelvin::testing::read_until(
        [&] {
            return app_invoke("session_history", {{"session", tab}, {"origin", "web"}});
        },
        [](const json& r) {
            // Asked again until the turn has ended, not only shown its text.
            return r.contains("result") && r["result"].is_object() && r["result"].contains("items") &&
                   r.dump().find("noted from the agent") != std::string::npos &&
                   r["result"].value("streaming", 0) == -1;
        },
        250, std::chrono::milliseconds(40));
    ASSERT_EQ(web.value("ok", false), true) << web.dump();
    ASSERT_TRUE(web.contains("result")) << web.dump();
    const json& held = web["result"];
    EXPECT_EQ(held.value("messages", json()), json::array()) << held.dump();
    EXPECT_EQ(held.value("times", json()), json::array());
    EXPECT_EQ(held.value("streaming", 0), -1);
    const json items = held.value("items", json());
    ASSERT_TRUE(items.is_array()) << held.dump();
    EXPECT_NE(items.dump().find("noted from the agent"), std::string::npos) << held.dump();

    // Not for the web page: the command answers, without the page's items;
    // the request is the tab's own agent's, which reads its own history.
    const json stored = app_invoke("session_history", {{"session", tab}}, tab);
    ASSERT_EQ(stored.value("ok", false), true) << stored.dump();
    // No other tab's agent reads it.
    const json stranger = app_invoke("session_history", {{"session", tab}}, "no-such-tab");
    EXPECT_EQ(stranger.value("error", ""),
              "`session_history` reaches only your own tab, or a tab you opened; not this one.")
        << stranger.dump();
    ASSERT_EQ(stored.value("ok", false), true) << stored.dump();
    ASSERT_TRUE(stored.contains("result")) << stored.dump();
    EXPECT_FALSE(stored["result"].contains("items")) << stored.dump();
    EXPECT_EQ(stored["result"], invoke("session_history", {{"session", tab}}).value("value", json()));
}

// app_control's settings and toolbar changes as the real page applies them:
// kept in its own store and layout record, refused with the agent's sentence.
TEST_F(WindowRequestsPage, ThePageKeepsAnAgentsSettingAndToolbarChanges) {
    configure("");
    ASSERT_NO_FATAL_FAILURE(start_app());
    const json set = app_invoke("app_setting", {{"key", "fontSize"}, {"value", " 14 "}});
    EXPECT_EQ(set.value("result", json()), "Set `fontSize` to ` 14 `.") << set.dump();
    EXPECT_EQ(eval("return JSON.parse(localStorage.getItem('trelvin.uiSettings')).fontSize;"), json(14));
    const json zoom = app_invoke("app_setting", {{"key", "zoom"}, {"value", "2.5"}});
    EXPECT_EQ(zoom.value("error", ""),
              "`2.5` is not a value for `zoom`. Allowed: \"0.5 \u2026 2, in steps of 0.1\".")
        << zoom.dump();

    for (const char* section : {"spaces", "agents"})
        EXPECT_EQ(app_invoke("app_toolbar", {{"op", "section_hide"}, {"key", section}}).value("ok", false),
                  true);
    const json last = app_invoke("app_toolbar", {{"op", "section_hide"}, {"key", "connections"}});
    EXPECT_EQ(last.value("error", ""), "`connections` is the last section showing; one always stays.");
    EXPECT_EQ(eval("return JSON.parse(localStorage.getItem('trelvin.layout')).sectionHidden;"),
              json::array({"spaces", "agents"}));

    const json described = app_invoke("app_control_describe", json::object());
    const std::string text = described.value("result", "");
    EXPECT_TRUE(text.starts_with("setting (key, value):\n- language: ")) << described.dump();
    EXPECT_NE(text.find("\ntoolbar (command = op, key = item):\n- pin: "), std::string::npos);
    const json beside = app_invoke("open_file_beside", {{"session", "no-such-tab"}, {"path", "/etc/hosts"}});
    EXPECT_EQ(beside.value("error", ""), "No such tab.");
}

}  // namespace
