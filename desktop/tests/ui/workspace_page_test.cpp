// The workspace page in the real window on a private X server, driven as a
// person would through the page itself, with the fake agent as the tab's
// agent: a new tab, a prompt, the streamed answer, the agent's plan as the
// tab's task list, an approval, the edit's diff, a long answer the view
// follows, a stop and closing the tab.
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

// The plan with the write in progress, and once it is done.
std::string plan(const char* write_status, const char* check_status) {
    return json{{"sessionUpdate", "plan"},
                {"entries",
                 {{{"content", "Read the notes"}, {"status", "completed"}, {"priority", "high"}},
                  {{"content", "Write notes.txt"}, {"status", write_status}, {"priority", "high"}},
                  {{"content", "Check the result"}, {"status", check_status}, {"priority", "low"}}}}}
        .dump();
}

TEST_F(WorkspacePage, APromptStreamsIsApprovedAndStops) {
    const std::string notes = (folder_ / "notes.txt").string();
    // A long answer in many pieces, more than the view holds.
    std::string long_answer;
    for (int i = 1; i <= 60; ++i)
        long_answer +=
            "  update " +
            json{{"sessionUpdate", "agent_message_chunk"},
                 {"content", {{"type", "text"}, {"text", "Step " + std::to_string(i) + " of the work.\n\n"}}}}
                .dump() +
            "\n";
    const json edit = {
        {"type", "diff"}, {"path", notes}, {"oldText", "# Notes\ndraft\n"}, {"newText", "# Notes\nhello\n"}};
    configure(
        R"(on session/prompt
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"I'll write **notes.txt** with `hello`. <img src=x onerror=alert(1)>"}}
  update )" +
        plan("in_progress", "pending") +
        R"(
  update {"sessionUpdate":"tool_call","toolCallId":"c1","title":"Write notes.txt","kind":"edit","status":"pending"}
  request session/request_permission {"sessionId":"sess-1","toolCall":{"toolCallId":"c1","title":"Write notes.txt","kind":"edit"},"options":[{"optionId":"yes","name":"Allow","kind":"allow_once"},{"optionId":"no","name":"Reject","kind":"reject_once"}]}
  request fs/write_text_file {"sessionId":"sess-1","path":")" +
        notes + R"(","content":"hello\n"}
  update {"sessionUpdate":"tool_call_update","toolCallId":"c1","status":"completed","content":[)" +
        edit.dump() + R"(]}
  update )" +
        plan("completed", "completed") +
        R"(
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":" Done."}}
  reply {"stopReason":"end_turn","usage":{"inputTokens":120,"outputTokens":30}}
on session/prompt
)" + long_answer +
        R"(  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"Working on it"}}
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
    EXPECT_NE(text_of(".msg.assistant").find("I'll write notes.txt with hello."), std::string::npos);
    // Agent text is never markup of its own.
    EXPECT_EQ(eval("return document.querySelector('.conversation img') === null;"), true);
    EXPECT_EQ(eval("return document.querySelector('.rail li.active .status').classList.contains('blocked');"),
              true);
    // The plan is the tab's task list.
    ASSERT_TRUE(holds("document.querySelectorAll('.tasks .task').length === 3"));
    EXPECT_EQ(eval("return [...document.querySelectorAll('.tasks .task')].map(t => t.className + ': ' + "
                   "t.querySelector('.task-subject').textContent);"),
              json({"task completed: Read the notes", "task in_progress: Write notes.txt",
                    "task pending: Check the result"}));
    EXPECT_EQ(text_of(".tasks-count"), "1/3");
    // An edit that names no file still says what it writes, and where.
    EXPECT_EQ(text_of(".approval .approval-title").find("Runs"), std::string::npos) << text_of(".approval");
    EXPECT_NE(text_of(".approval .approval-title").find("Edits"), std::string::npos) << text_of(".approval");
    const std::string will = text_of(".approval .approval-will");
    EXPECT_TRUE(will.starts_with("Writes a file in /")) << will;
    EXPECT_TRUE(will.ends_with(": the agent names it only as \u201cWrite notes.txt\u201d.")) << will;
    EXPECT_NE(text_of(".approval .approval-facts").find("Stays in this folder"), std::string::npos)
        << text_of(".approval");
    shot("3-held");

    // Approved: the file is written and the turn ends.
    eval("document.querySelector('.approval .approve').click(); return null;");
    ASSERT_TRUE(shows(".rail li.active .status.done"));
    EXPECT_EQ(trelvin::testing::slurp(notes), "hello\n");
    EXPECT_EQ(eval("return document.querySelector('.approval') === null;"), true);
    EXPECT_NE(text_of(".conversation").find("Done."), std::string::npos);
    // The call's row says who decided it.
    EXPECT_TRUE(
        holds("document.querySelector('.msg.tool .tool-decided')?.textContent === 'approved by you'"));
    // The edit shows its file and its diff, line by line, the result kept beside it.
    ASSERT_TRUE(shows(".msg.tool[open] .edit .diff-view .diff-row"));
    EXPECT_EQ(text_of(".edit-path"), notes);
    EXPECT_EQ(eval("return [...document.querySelectorAll('.edit .diff-row')].map(r => "
                   "[[...r.classList].filter(c => !c.startsWith('svelte-')).join(' '), "
                   "r.dataset.old ?? null, r.dataset.new ?? null, r.querySelector('.code').textContent]);"),
              json({json::array({"diff-row hunk", nullptr, nullptr, "@@ -1,2 +1,2 @@"}),
                    json::array({"diff-row ctx", "1", "1", " # Notes"}),
                    json::array({"diff-row del", "2", nullptr, "-draft"}),
                    json::array({"diff-row add", nullptr, "2", "+hello"})}));
    EXPECT_TRUE(shows(".msg.tool .tool-raw .tool-result"));
    ASSERT_TRUE(holds("document.querySelector('.tasks-count').textContent === '3/3'"));
    shot("4-done");
    // Inline code and the diff have colours of their own in the dark theme.
    const std::string code_bg =
        "return getComputedStyle(document.querySelector('.msg.assistant code')).backgroundColor;";
    const json light_code = eval(code_bg);
    eval("document.documentElement.dataset.theme = 'dark'; return null;");
    EXPECT_NE(eval(code_bg), light_code);
    shot("4b-dark");
    eval("document.documentElement.dataset.theme = 'light'; return null;");

    // A second prompt that hangs is stopped with Escape in the composer.
    ASSERT_NO_FATAL_FAILURE(send_prompt("Keep going"));
    ASSERT_TRUE(shows(".rail li.active .status.working"));
    ASSERT_TRUE(shows(".composer .stop"));
    // The view follows the long answer down to its last piece.
    ASSERT_TRUE(holds("document.querySelector('.conversation').textContent.includes('Working on it')"));
    EXPECT_TRUE(
        holds("(() => { const c = document.querySelector('.conversation'); return c.scrollHeight > "
              "c.clientHeight + 200 "
              "&& c.scrollHeight - c.clientHeight - c.scrollTop <= 4; })()"));
    shot("5-working");

    // Scrolled up, another tab and back: the tab keeps its place; back at the
    // bottom, it follows again and opens at its bottom.
    const std::string away_and_back = "document.querySelectorAll('.rail .tab')[0].click(); return null;";
    const std::string back = "[...document.querySelectorAll('.rail .tab')].at(-1).click(); return null;";
    scroll_conversation("100");
    eval(away_and_back);
    ASSERT_TRUE(holds("!document.querySelector('.conversation').textContent.includes('Working on it')"));
    eval(back);
    ASSERT_TRUE(holds("document.querySelector('.conversation').textContent.includes('Working on it')"));

    EXPECT_TRUE(holds("document.querySelector('.conversation').scrollTop === 100"));
    scroll_conversation("s.scrollHeight");
    eval(away_and_back);
    ASSERT_TRUE(holds("!document.querySelector('.conversation').textContent.includes('Working on it')"));
    eval(back);
    EXPECT_TRUE(
        holds("(() => { const c = document.querySelector('.conversation'); return "
              "c.textContent.includes('Working on it') "
              "&& c.scrollHeight - c.clientHeight - c.scrollTop <= 4; })()"));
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
