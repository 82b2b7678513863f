// The workspace page in the real window on a private X server, driven as a
// person would through the page itself, with the fake agent as the tab's
// agent: a new tab, a prompt, the streamed answer, an approval, a stop and
// closing the tab.
// Each step leaves a picture in the test's folder (TRELVIN_UI_SHOTS names
// another folder to keep them).
#include <gtest/gtest.h>

#include <string>

#include "support/workspace_page.hpp"
#include "testing/slurp.hpp"

namespace {

using trelvin::testing::read_until;
using trelvin::testing::WorkspacePage;
using json = nlohmann::json;

TEST_F(WorkspacePage, APromptStreamsIsApprovedAndStops) {
    const std::string notes = (folder_ / "notes.txt").string();
    configure(R"(on session/prompt
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"I'll write **notes.txt**. <img src=x onerror=alert(1)>"}}
  update {"sessionUpdate":"tool_call","toolCallId":"c1","title":"Write notes.txt","kind":"edit","status":"pending"}
  request session/request_permission {"sessionId":"sess-1","toolCall":{"toolCallId":"c1","title":"Write notes.txt","kind":"edit"},"options":[{"optionId":"yes","name":"Allow","kind":"allow_once"},{"optionId":"no","name":"Reject","kind":"reject_once"}]}
  request fs/write_text_file {"sessionId":"sess-1","path":")" +
              notes + R"(","content":"hello\n"}
  update {"sessionUpdate":"tool_call_update","toolCallId":"c1","status":"completed"}
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":" Done."}}
  reply {"stopReason":"end_turn","usage":{"inputTokens":120,"outputTokens":30}}
on session/prompt
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"Working on it"}}
  hang
)");
    ASSERT_NO_FATAL_FAILURE(start_app());
    shot("1-start");

    // A new tab in the project folder with the fake agent.
    const json made = invoke("create_agent", {{"space", folder_.string()}, {"acpAgent", "fake"}});
    ASSERT_EQ(made["ok"], true) << made.dump();
    const std::string tab = made["value"]["id"];
    ASSERT_TRUE(shows(".tab"));
    eval("[...document.querySelectorAll('.tab')].at(-1).click(); return null;");
    ASSERT_TRUE(shows(".composer textarea"));
    shot("2-new-tab");

    // The prompt: the answer streams in, the call is held on a card.
    ASSERT_NO_FATAL_FAILURE(send_prompt("Please write a notes file"));
    ASSERT_TRUE(shows(".approval .approve"));
    EXPECT_NE(text_of(".msg.assistant").find("I'll write notes.txt."), std::string::npos);
    // Agent text is never markup of its own.
    EXPECT_EQ(eval("return document.querySelector('.conversation img') === null;"), true);
    EXPECT_EQ(eval("return document.querySelector('.rail li.active .status').classList.contains('blocked');"),
              true);
    shot("3-held");

    // Approved: the file is written and the turn ends.
    eval("document.querySelector('.approval .approve').click(); return null;");
    ASSERT_TRUE(shows(".rail li.active .status.done"));
    EXPECT_EQ(trelvin::testing::slurp(notes), "hello\n");
    EXPECT_EQ(eval("return document.querySelector('.approval') === null;"), true);
    EXPECT_NE(text_of(".conversation").find("Done."), std::string::npos);
    shot("4-done");

    // A second prompt that hangs is stopped with Escape in the composer.
    ASSERT_NO_FATAL_FAILURE(send_prompt("Keep going"));
    ASSERT_TRUE(shows(".rail li.active .status.working"));
    ASSERT_TRUE(shows(".composer .stop"));
    shot("5-working");
    eval(
        "document.querySelector('.composer textarea').dispatchEvent(new KeyboardEvent('keydown', {key: "
        "'Escape', bubbles: true})); return null;");
    const json status = read_until(
        [&] { return eval("return document.querySelector('.rail li.active .status').className;"); },
        [](const json& v) {
            return v.is_string() && v.get<std::string>().find("working") == std::string::npos;
        },
        500);
    EXPECT_EQ(status.get<std::string>().find("working"), std::string::npos) << status.dump();
    shot("6-stopped");

    // Closed from the rail: the tab leaves it and another is active.
    const json before = eval("return document.querySelectorAll('.rail .tab').length;");
    eval("document.querySelector('.rail li.active .close-tab').click(); return null;");
    const json after =
        read_until([&] { return eval("return document.querySelectorAll('.rail .tab').length;"); },
                   [&](const json& n) { return n != before; }, 500);
    EXPECT_EQ(after.get<int>(), before.get<int>() - 1);
    EXPECT_EQ(eval("return [...document.querySelectorAll('.tab-title')].some(t => t.textContent === "
                   "'Please write a notes file');"),
              false);
    EXPECT_TRUE(shows(".rail li.active"));
    shot("7-closed");
    (void)tab;
}

}  // namespace
