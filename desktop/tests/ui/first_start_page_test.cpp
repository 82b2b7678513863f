// The window at a first start, in the real window on a private X server: an
// empty tab says how to begin (a folder, the agents this computer has,
// where agents are set up), and a tab whose agent cannot start shows why
// with the ways to fix it; at 2560 pixels wide the conversation keeps to
// one centred column, its tables and quotes styled.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/workspace_page.hpp"

namespace {

using json = nlohmann::json;

class FirstStart : public trelvin::testing::WorkspacePage {};

TEST_F(FirstStart, AnEmptyTabSaysHowToBegin) {
    configure("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n");
    ASSERT_NO_FATAL_FAILURE(start_app());
    ASSERT_TRUE(shows(".welcome .welcome-agent[data-key=fake]"));
    EXPECT_NE(text_of(".welcome-where").find("config.toml"), std::string::npos);
    shot("first-start");

    // An agent of the list opens the New tab dialog on a folder with it.
    click(".welcome-agent[data-key=fake]");
    ASSERT_TRUE(shows(".new-tab-dialog input[name=kind][value=local]:checked"));
    EXPECT_TRUE(holds("document.querySelector('.new-tab-agent').value === 'fake'"));
    press("Escape");
    ASSERT_TRUE(holds("document.querySelector('.new-tab-dialog') === null"));
    click(".welcome-settings");
    EXPECT_TRUE(shows(".settings .agent-settings"));
}

TEST_F(FirstStart, TheFirstTabSaysWhatItCanDoAndNewTabsStartAnAgentThatIsHere) {
    configure("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n");
    std::ofstream(trelvin::paths::config_dir() / "config.toml", std::ios::app)
        << "[acp.broken]\ncommand = \"" << (home_.root() / "no-such-agent").string() << "\"\n";
    ASSERT_NO_FATAL_FAILURE(start_app());
    ASSERT_TRUE(shows(".welcome .welcome-can"));
    EXPECT_NE(text_of(".welcome-can").find("no folder"), std::string::npos) << text_of(".welcome-can");
    ASSERT_TRUE(shows(".welcome-missing"));
    EXPECT_NE(text_of(".welcome-missing").find("no-such-agent"), std::string::npos)
        << text_of(".welcome-missing");
    EXPECT_FALSE(holds("document.querySelector('.welcome-agent[data-key=broken]') !== null", 1));

    // The first tab has no folder: its refusal offers to open one.
    ASSERT_NO_FATAL_FAILURE(send_prompt("hello"));
    ASSERT_TRUE(shows(".open-folder-fix")) << eval("return document.querySelector('.pane').innerHTML;");
    shot("first-start-refused");
    click(".open-folder-fix");
    ASSERT_TRUE(shows(".new-tab-dialog input[name=kind][value=local]:checked"));
    // The one agent here is preselected, not a built-in that must download.
    EXPECT_TRUE(holds("document.querySelector('.new-tab-agent').value === 'fake'"))
        << eval("return document.querySelector('.new-tab-agent').value;");
    EXPECT_NE(eval("return [...document.querySelectorAll('.new-tab-agent option')].find(o => o.value === "
                   "'broken').textContent;")
                  .get<std::string>()
                  .find("program missing"),
              std::string::npos);
    press("Escape");
    ASSERT_TRUE(holds("document.querySelector('.new-tab-dialog') === null"));

    // Settings › Agents makes another agent the default; a new tab starts it.
    click(".agent-trouble .trouble-settings");
    ASSERT_TRUE(shows(".agent-row[data-key=broken] .badge.missing"));
    EXPECT_TRUE(holds("document.querySelector('.agent-row[data-key=broken] .agent-make-default') === null"));
    click(".agent-row[data-key=codex] .agent-make-default");
    ASSERT_TRUE(shows(".agent-row[data-key=codex] .badge.default"));
    press("Escape");
    ASSERT_TRUE(holds("document.querySelector('.settings') === null"));
    click(".rail .new-tab");
    ASSERT_TRUE(shows(".new-tab-dialog"));
    EXPECT_TRUE(holds("document.querySelector('.new-tab-agent').value === 'codex'"));
    press("Escape");

    // A tab with a folder has no welcome card.
    const json made = invoke("create_agent", {{"space", folder_.string()}, {"acpAgent", "fake"}});
    ASSERT_EQ(made["ok"], true) << made.dump();
    ASSERT_TRUE(holds("document.querySelectorAll('.rail .tab').length === 2"));
    eval("[...document.querySelectorAll('.rail .tab')].at(-1).click(); return null;");
    ASSERT_TRUE(shows(".composer textarea"));
    EXPECT_TRUE(holds("document.querySelector('.welcome') === null"));
}

TEST_F(FirstStart, AnAgentThatCannotStartShowsWhyAndTheWaysToFixIt) {
    configure("");
    std::ofstream(trelvin::paths::config_dir() / "config.toml", std::ios::app)
        << "[acp.broken]\ncommand = \"" << (home_.root() / "no-such-agent").string() << "\"\n";
    ASSERT_NO_FATAL_FAILURE(start_app());
    const json made = invoke("create_agent", {{"space", folder_.string()}, {"acpAgent", "broken"}});
    ASSERT_EQ(made["ok"], true) << made.dump();
    ASSERT_TRUE(holds("document.querySelectorAll('.rail .tab').length === 2"));
    eval("[...document.querySelectorAll('.rail .tab')].at(-1).click(); return null;");
    ASSERT_NO_FATAL_FAILURE(send_prompt("hello"));
    ASSERT_TRUE(shows(".msg.notice.error"));
    ASSERT_TRUE(shows(".agent-trouble .trouble-settings"));
    // A program that is not there is fixed in the settings: signing in would not help.
    EXPECT_EQ(eval("return document.querySelector('.agent-trouble .trouble-sign-in');"), nullptr);
    // The reason is told once.
    EXPECT_EQ(eval("return document.querySelectorAll('.msg.notice.error').length;"), 1);
    shot("agent-cannot-start");
    click(".agent-trouble .trouble-settings");
    EXPECT_TRUE(shows(".settings .agent-settings"));
}

class WideWindow : public trelvin::testing::WorkspacePage {
protected:
    WideWindow() : WorkspacePage({.window_manager = true, .screen = "2600x1500x24"}) {}
};

TEST_F(WideWindow, TheConversationKeepsToOneCentredColumn) {
    const std::string answer =
        "Here is the plan:\n\n| step | who |\n| --- | --- |\n| build | ci |\n| ship | me |\n\n> Ship on "
        "Friday.\n";
    configure(
        "on session/prompt\n  update " +
        json{{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", answer}}}}
            .dump() +
        "\n  reply {\"stopReason\":\"end_turn\"}\n");
    ASSERT_NO_FATAL_FAILURE(start_app());
    x_tool("xdotool getactivewindow windowmove 0 0 windowsize 2560 1400");
    ASSERT_TRUE(holds("window.innerWidth === 2560")) << eval("return window.innerWidth;").dump();
    const json made = invoke("create_agent", {{"space", folder_.string()}, {"acpAgent", "fake"}});
    ASSERT_EQ(made["ok"], true) << made.dump();
    ASSERT_TRUE(holds("document.querySelectorAll('.rail .tab').length === 2"));
    eval("[...document.querySelectorAll('.rail .tab')].at(-1).click(); return null;");
    ASSERT_NO_FATAL_FAILURE(send_prompt("Plan the release"));
    ASSERT_TRUE(shows(".msg.assistant table"));
    ASSERT_TRUE(shows(".msg.assistant blockquote"));
    const json column = eval(
        "const c = document.querySelector('.conversation').getBoundingClientRect();"
        "const b = document.querySelector('.conversation-body').getBoundingClientRect();"
        "return {width: b.width, left: b.left - c.left, right: c.right - b.right};");
    EXPECT_LE(column["width"].get<double>(), 900.0) << column.dump();
    EXPECT_NEAR(column["left"].get<double>(), column["right"].get<double>(), 24.0) << column.dump();
    EXPECT_EQ(eval("return getComputedStyle(document.querySelector('.msg.assistant td')).borderTopStyle;"),
              "solid");
    EXPECT_EQ(eval("return getComputedStyle(document.querySelector('.msg.assistant "
                   "blockquote')).borderLeftStyle;"),
              "solid");
    shot("wide-2560");
}

}  // namespace
