// What the person sees, told to an agent by the real window under Xvfb: a
// banner shown under the title bar is a line of the description the fake
// agent's see_app call returns, from its own tab on screen; a request from
// no tab says so first.
#include <gtest/gtest.h>

#include <string>

#include "support/workspace_page.hpp"

namespace {

using json = nlohmann::json;

constexpr const char* kBanner = "History is not being saved: the disk is full.";

class SeeAppPage : public trelvin::testing::WorkspacePage {
protected:
    json app_invoke(const std::string& cmd, const json& args) {
        return request({{"op", "app_invoke"}, {"cmd", cmd}, {"args", args}, {"limit_ms", 20000}});
    }
};

TEST_F(SeeAppPage, ABannerInTheWindowIsALineOfWhatSeeAppTellsTheAgent) {
    // The agent calls see_app and shows its answer as the call's result.
    configure(
        "on initialize\n  reply "
        "{\"protocolVersion\":1,\"agentCapabilities\":{\"mcpCapabilities\":{\"http\":true}}}\n"
        "on session/prompt\n"
        "  mcp_call see_app {}\n"
        "  update "
        "{\"sessionUpdate\":\"tool_call\",\"toolCallId\":\"s1\",\"title\":\"see_app\",\"rawInput\":{}}\n"
        "  update {\"sessionUpdate\":\"tool_call_update\",\"toolCallId\":\"s1\",\"status\":\"completed\","
        "\"rawOutput\":$r.content}\n"
        "  reply {\"stopReason\":\"end_turn\"}\n");
    ASSERT_NO_FATAL_FAILURE(start_app());
    const json made = invoke("create_agent", {{"space", folder_.string()}, {"acpAgent", "fake"}});
    ASSERT_EQ(made.value("ok", false), true) << made.dump();
    const std::string tab = made["value"].value("id", "");
    // The window starts with a tab of its own; the new one is the last.
    ASSERT_TRUE(holds("document.querySelectorAll('.rail .tab').length === 2"));
    eval("[...document.querySelectorAll('.rail .tab')].at(-1).click(); return null;");
    ASSERT_TRUE(shows(".composer textarea"));

    request({{"op", "bus_emit"},
             {"to", "main"},
             {"event", "person-notice"},
             {"payload", {{"key", "see-app-test"}, {"text", kBanner}, {"path", nullptr}}}});
    ASSERT_TRUE(shows(".notices .notice[data-key=see-app-test]"));

    ASSERT_NO_FATAL_FAILURE(send_prompt("What is this banner?"));
    const auto result = [&]() -> std::string {
        const json held = app_invoke("session_history", {{"session", tab}, {"origin", "web"}});
        if (!held.contains("result") || !held["result"].is_object()) return "";
        for (const auto& item : held["result"].value("items", json::array()))
            if (item.value("kind", "") == "tool" && item.contains("result") && item["result"].is_object())
                return item["result"].value("content", "");
        return "";
    };
    const std::string seen = trelvin::testing::read_until(
        result, [](const std::string& text) { return !text.empty(); }, 500, std::chrono::milliseconds(40));
    EXPECT_NE(seen.find(std::string("\nBanner: ") + kBanner), std::string::npos) << seen;
    EXPECT_TRUE(seen.starts_with("Space: main (" + folder_.string() + ")\n")) << seen;
    EXPECT_NE(seen.find("\nView: Chat"), std::string::npos) << seen;
    EXPECT_NE(seen.find("\nWindow: "), std::string::npos) << seen;
    EXPECT_EQ(seen.find("You have no tab of your own"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("Toast: "), std::string::npos) << seen;

    const json nobody = app_invoke("see_app", {{"session", nullptr}});
    ASSERT_EQ(nobody.value("ok", false), true) << nobody.dump();
    const std::string text = nobody.value("result", "");
    EXPECT_TRUE(text.starts_with("You have no tab of your own; this is the tab on screen.\n")) << text;
    EXPECT_NE(text.find(std::string("\nBanner: ") + kBanner), std::string::npos) << text;
}

}  // namespace
