// The tab's chat in the real window on a private X server, with the fake
// agent: the person's words shown as theirs while the agent gets the note
// of what they looked at; tool rows that keep their call's name and kind,
// and say who refused; an approval card at 125 % zoom that leaves its
// buttons and the composer on screen; each tab's own view, left for the
// chat by Escape; the command palette on Ctrl+Shift+P.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "support/workspace_page.hpp"
#include "testing/run_child.hpp"

namespace {

using json = nlohmann::json;

// A piece of the answer, or of the agent's reasoning with `kind`
// "agent_thought_chunk".
std::string chunk(const std::string& text, const char* kind = "agent_message_chunk") {
    // Gives one line of the fake agent's script. dump() without an indent writes a single line and
    // escapes line breaks inside the text, so an answer with a code block of many lines still
    // makes one "update" line.
    return "  update " + json{{"sessionUpdate", kind}, {"content", {{"type", "text"}, {"text", text}}}}.dump() +
           "\n";
}

// Gives a script line in which the agent asks leave for a command, with one option to allow and
// one to reject. The call's id is what a later update must name to reach the same row. The line
// holds "request " right after its two leading spaces, which the zoom test relies on when it
// rewrites the word.
std::string ask(const std::string& id, const std::string& title, const std::string& command) {
    const json permission = {
        {"sessionId", "sess-1"},
        {"toolCall",
         {{"toolCallId", id}, {"title", title}, {"kind", "execute"}, {"rawInput", {{"command", command}}}}},
        {"options",
         {{{"optionId", "yes"}, {"name", "Allow"}, {"kind", "allow_once"}},
          {{"optionId", "no"}, {"name", "Reject"}, {"kind", "reject_once"}}}}};
    return "  request session/request_permission " + permission.dump() + "\n";
}

// Each test writes the agent's script with configure before start_app, then opens a tab of its own
// and looks at the page through eval and holds. Helpers that use ASSERT only return early from
// themselves, so callers wrap them in ASSERT_NO_FATAL_FAILURE to stop the test too.
class ChatView : public trelvin::testing::WorkspacePage {
protected:
    // Makes the tab through the application's command and not through the window, then shows it by
    // clicking the last tab in the rail. The checks are EXPECT because googletest's ASSERT macros
    // need a function that returns void, and this one returns the new tab's id, or an empty string
    // when the answer has none.
    std::string open_tab() {
        const json made = invoke("create_agent", {{"space", folder_.string()}, {"acpAgent", "fake"}});
        EXPECT_EQ(made["ok"], true) << made.dump();
        EXPECT_TRUE(holds("document.querySelectorAll('.rail .tab').length >= 2"));
        eval("[...document.querySelectorAll('.rail .tab')].at(-1).click(); return null;");
        EXPECT_TRUE(shows(".composer textarea"));
        return made["value"].value("id", "");
    }

    // The resize is asked of the window system and reaches the page later, so the wait on
    // innerWidth keeps the steps that follow from measuring the old layout. Only the width is
    // waited for.
    void size_window(int width, int height) {
        x_tool("xdotool getactivewindow windowmove 0 0 windowsize " + std::to_string(width) + " " +
               std::to_string(height));
        ASSERT_TRUE(holds("window.innerWidth === " + std::to_string(width)));
    }

    // Whether the element is drawn whole inside the window and is what the
    // pointer would hit at its middle (nothing scrolled or laid over it).
    bool on_screen(const std::string& selector) {
        // Looks at the first element that matches. The half pixel allows for fractional layout at
        // a zoom, and a height under 4 counts as squeezed away. A hit on a child, such as a label
        // inside a button, counts as a hit on the element. Dumping the selector as JSON makes it a
        // quoted JavaScript string, so quotes within it do no harm.
        return holds(
            "((e) => { if (!e) return false; const r = e.getBoundingClientRect(); if (r.height < 4 || r.top "
            "< 0 "
            "|| r.left < 0 || r.bottom > innerHeight + 0.5 || r.right > innerWidth + 0.5) return false; "
            "const "
            "hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2); return hit !== "
            "null "
            "&& (hit === e || e.contains(hit)); })(document.querySelector(" +
            json(selector).dump() + "))");
    }
};

// Compares both ends of one prompt: the page's user row, title and rail must hold the typed words
// alone, while the agent's log must hold the same words with the note after them.
TEST_F(ChatView, TheLookingAtNoteGoesToTheAgentButThePersonSeesOnlyWhatTheyTyped) {
    const std::filesystem::path log = home_.root() / "agent.log";
    configure("on session/prompt\n" + chunk("It lists files.") + "  reply {\"stopReason\":\"end_turn\"}\n",
              log);
    ASSERT_NO_FATAL_FAILURE(start_app());
    open_tab();
    ASSERT_NO_FATAL_FAILURE(send_prompt("what does this do?"));
    ASSERT_TRUE(holds("document.querySelector('.conversation').textContent.includes('It lists files.')"));
    EXPECT_EQ(eval("return [...document.querySelectorAll('.msg.user p')].map(p => p.textContent);"),
              json({"what does this do?"}));
    ASSERT_TRUE(holds("document.querySelector('.pane-title').textContent === 'what does this do?'"))
        << text_of(".pane-title");
    // The tab's label is drawn from the chat as well, so the note could show up in the rail even
    // when the conversation leaves it out.
    EXPECT_EQ(text_of(".rail").find("looking_at"), std::string::npos) << text_of(".rail");
    const auto sent = prompts(log);
    ASSERT_EQ(sent.size(), 1u);
    // The typed words come first and a blank line parts them from the note. The check stops at the
    // start of the note's attribute, so the note's wording may change without breaking this test.
    EXPECT_TRUE(sent[0].starts_with("what does this do?\n\n<looking_at note=")) << sent[0];
}

TEST_F(ChatView, ToolRowsKeepTheirCallsNameAndKindAndARefusalSaysWhoRefused) {
    const json finished = {
        {"sessionUpdate", "tool_call"},
        {"toolCallId", "c1"},
        {"title", "Read notes.txt"},
        {"kind", "read"},
        {"status", "completed"},
        {"content", {{{"type", "content"}, {"content", {{"type", "text"}, {"text", "hello"}}}}}}};
    // Carries only the call's id and its new status. The row for c2 must therefore keep the title
    // and kind it got from the permission request, as no tool_call ever announces c2.
    const json failed = {{"sessionUpdate", "tool_call_update"}, {"toolCallId", "c2"}, {"status", "failed"}};
    configure("on session/prompt\n  update " + finished.dump() + "\n" +
              ask("c2", "make clean", "make clean") + "  update " + failed.dump() + "\n" + chunk("Left it.") +
              "  reply {\"stopReason\":\"end_turn\"}\n");
    ASSERT_NO_FATAL_FAILURE(start_app());
    open_tab();
    ASSERT_NO_FATAL_FAILURE(send_prompt("tidy up"));
    ASSERT_TRUE(shows(".approval .refuse"));
    click(".approval .refuse");
    ASSERT_TRUE(holds("document.querySelector('.conversation').textContent.includes('Left it.')"));
    // Reads each row as kind, name and state. A row with no kind element gives an empty string
    // here, so a lost kind shows up as a mismatch and not as a script error.
    EXPECT_EQ(eval("return [...document.querySelectorAll('.msg.tool')].map(t => "
                   "[t.querySelector('.tool-kind')?.textContent "
                   "?? '', t.querySelector('.tool-name').textContent, "
                   "t.querySelector('.tool-state').textContent]);"),
              json({{"read", "Read notes.txt", "done"}, {"execute", "make clean", "failed"}}));
    // The error class picks the refused row, c2; the row for c1 ended as done.
    EXPECT_EQ(text_of(".msg.tool.error .tool-decided"), "refused by you");
    shot("tool-rows");
}

std::string thought(const std::string& text) { return chunk(text, "agent_thought_chunk"); }

// A call the agent first tells of when it is done is drawn, named, live and
// again after a restart, with the reasoning folds where they came; the
// prompt's way back is offered while its checkpoint exists, and not once the
// restart has let the checkpoints go.
TEST_F(ChatView, ARestoredChatIsDrawnAsItWasLive) {
    const json finished = {
        {"sessionUpdate", "tool_call"},
        {"toolCallId", "c1"},
        {"title", "Read notes.txt"},
        {"kind", "read"},
        {"status", "completed"},
        {"content", {{{"type", "content"}, {"content", {{"type", "text"}, {"text", "hello"}}}}}}};
    // The turn takes long enough for the test to change a file in it.
    configure("on session/prompt\n  sleep 1500\n" + thought("Where are ") + thought("the notes?") +
              chunk("Reading.") + thought("Read them first.") + "  update " + finished.dump() + "\n" +
              chunk("Done reading.") + "  reply {\"stopReason\":\"end_turn\"}\n");
    // The repository and the script are both in place before the application starts, and the
    // restart further down uses them again as they are.
    ASSERT_NO_FATAL_FAILURE(make_repository());
    ASSERT_NO_FATAL_FAILURE(start_app());
    open_tab();
    ASSERT_NO_FATAL_FAILURE(send_prompt("read the notes"));
    // The file may be written only once the checkpoint exists, so that the change falls after it.
    // The script's sleep of 1500 ms keeps the turn open meanwhile.
    const json taken = trelvin::testing::read_until([&] { return invoke("checkpoints")["value"]; },
                                                    [](const json& v) { return v.size() == 1; }, 500);
    ASSERT_EQ(taken.size(), 1u) << taken.dump() << text_of(".conversation");
    std::ofstream(folder_ / "notes.txt") << "hello\n";
    ASSERT_TRUE(holds("document.querySelector('.conversation').textContent.includes('Done reading.')"));
    // Turns each row into one line of text, so that a single comparison covers the order, the kind
    // and the content of the whole conversation. Whatever is not a tool, thinking or user row is
    // labelled assistant, so a stray notice would also make the lists differ.
    const std::string rows =
        "return [...document.querySelectorAll('.conversation .msg')].map(m => m.matches('.tool') ? "
        "'tool: ' + m.querySelector('.tool-name').textContent + ' ' + "
        "m.querySelector('.tool-state').textContent + ' ' + m.querySelector('.tool-result').textContent : "
        "m.matches('.thinking') ? 'thinking: ' + m.querySelector('p').textContent : m.matches('.user') ? "
        "'user: ' + m.querySelector('p').textContent : 'assistant: ' + m.textContent.trim());";
    // The first two reasoning pieces, "Where are " and "the notes?", come one after the other and
    // join into one row. "Read them first." gets a row of its own because "Reading." came between
    // them.
    const json live = {"user: read the notes",       "thinking: Where are the notes?",
                       "assistant: Reading.",        "thinking: Read them first.",
                       "tool: Read notes.txt done hello", "assistant: Done reading."};
    ASSERT_EQ(eval(rows), live);
    ASSERT_TRUE(shows(".msg.user .turn-restore"));

    // The first run must have ended, and its handle be let go, before the second starts on the
    // same home folder. What the second run draws can then come only from what the first one
    // stored.
    ok({{"op", "exit"}, {"code", 0}});
    ASSERT_TRUE(app_->wait(std::chrono::seconds(10)));
    app_.reset();
    ASSERT_NO_FATAL_FAILURE(start_app());
    ASSERT_TRUE(shows(".rail .tab"));
    eval("[...document.querySelectorAll('.rail .tab')].at(-1).click(); return null;");
    ASSERT_TRUE(holds("document.querySelector('.conversation').textContent.includes('Done reading.')"))
        << text_of(".conversation");
    // The same script gives the same list as before the restart, so a row that is lost, doubled,
    // moved or renamed by the restore fails here.
    EXPECT_EQ(eval(rows), live);
    // querySelector gives null when nothing matches, which arrives as a JSON null. The line after
    // it checks the application's own list, so the button is gone because the checkpoints are.
    EXPECT_EQ(eval("return document.querySelector('.msg.user .turn-restore');"), nullptr);
    EXPECT_EQ(invoke("checkpoints")["value"], json::array());
    shot("restored-chat");
}

// Stopped with a sub-agent at work: neither its rows in the conversation
// (its call and the step it took) nor its row in the sub-agents view says
// it is running, then or while the next turn works.
TEST_F(ChatView, AfterAStopNoRowOfTheTurnSaysRunning) {
    const json task = {
        {"sessionUpdate", "tool_call"},
        {"toolCallId", "s1"},
        {"title", "Task"},
        {"kind", "think"},
        {"status", "pending"},
        {"rawInput", {{"subagent_type", "explorer"}, {"description", "Map the code"}, {"prompt", "map it"}}}};
    // parentToolUseId names s1, the id of the task above, which makes this call a step of the
    // sub-agent and not one of the main agent's own.
    const json step = {{"sessionUpdate", "tool_call"},
                       {"toolCallId", "s2"},
                       {"title", "Read a.txt"},
                       {"status", "pending"},
                       {"rawInput", {{"path", "a.txt"}}},
                       {"_meta", {{"claudeCode", {{"parentToolUseId", "s1"}}}}}};
    // The scripted turn does not end by itself: it waits for the cancel and only then replies.
    // Both turns end with this, so the second is still at work while the rows of the first are
    // looked at.
    const std::string until_stopped = "  expect session/cancel\n  reply {\"stopReason\":\"cancelled\"}\n";
    configure("on session/prompt\n  update " + task.dump() + "\n  update " + step.dump() + "\n" +
              chunk("Handed it over.") + until_stopped + "on session/prompt\n" + chunk("On it.") +
              until_stopped);
    ASSERT_NO_FATAL_FAILURE(start_app());
    open_tab();
    ASSERT_NO_FATAL_FAILURE(send_prompt("map the code"));
    const std::string states =
        "return [...document.querySelectorAll('.msg.tool .tool-state')].map(e => e.textContent);";
    // Both rows must be seen running first, or finding them stopped later would prove little. The
    // length is checked because every() is true of an empty list.
    ASSERT_TRUE(holds("((s) => s.length === 2 && s.every(e => e.textContent === 'running'))"
                      "([...document.querySelectorAll('.msg.tool .tool-state')])"))
        << text_of(".conversation");
    click(".composer .stop");
    ASSERT_TRUE(
        holds("[...document.querySelectorAll('.msg.notice')].some(n => n.textContent === 'Stopped')"));
    // Read once, without waiting: by the time the notice says "Stopped", the rows must say so too.
    EXPECT_EQ(eval(states), json::array({"stopped", "stopped"})) << text_of(".conversation");

    // The next turn works; the stopped one's rows stay stopped.
    ASSERT_NO_FATAL_FAILURE(send_prompt("now the tests"));
    ASSERT_TRUE(holds("document.querySelector('.conversation').textContent.includes('On it.')"))
        << text_of(".conversation");
    // The stop button shows that the second turn is under way, which is when a row that follows
    // the tab's state and not its own turn's would go back to running.
    ASSERT_TRUE(shows(".composer .stop"));
    EXPECT_EQ(eval(states), json::array({"stopped", "stopped"})) << text_of(".conversation");
    click(".pane-head .subagents-toggle");
    ASSERT_TRUE(shows(".subagents-list .subagent"));
    EXPECT_TRUE(holds("document.querySelector('.subagent[data-state=running]') === null"))
        << text_of(".subagents-list");
    EXPECT_EQ(text_of(".subagent .subagent-state"), "Stopped");
}

// Fills the pane from several sides at once, with twelve tasks, three open cards and a command of
// 3000 characters with no place to break, then checks that the controls can still be reached.
TEST_F(ChatView, AtAQuarterZoomACardsButtonsAndTheComposerStayOnScreen) {
    // A long task list and three calls held at once, one with a long command.
    const auto nowait = [](std::string line) {
        // Only the first "request " is replaced, the one at the start of the line: "  request
        // session/request_permission" becomes "  request_nowait session/request_permission". The
        // method name is left alone since an underscore follows its "request". A line without the
        // word would make replace throw.
        return line.replace(line.find("request "), 8, "request_nowait ");
    };
    json entries = json::array();
    for (int i = 1; i <= 12; ++i)
        entries.push_back({{"content", "step " + std::to_string(i)}, {"status", "pending"}});
    configure("on session/prompt\n  update " + json{{"sessionUpdate", "plan"}, {"entries", entries}}.dump() +
              "\n" + nowait(ask("c1", "Run the long command", std::string(3000, 'x'))) +
              nowait(ask("c2", "Run the tests", "make test")) +
              nowait(ask("c3", "Run the linter", "make lint")) +
              "  await_all\n  reply {\"stopReason\":\"end_turn\"}\n");
    ASSERT_NO_FATAL_FAILURE(start_app());
    ASSERT_NO_FATAL_FAILURE(size_window(1200, 800));
    open_tab();
    // Two steps of the zoom are needed to reach 125 %; the note confirms both have landed before
    // anything is measured.
    press("ctrl+equal");
    press("ctrl+equal");
    ASSERT_TRUE(holds("document.querySelector('.zoom-note')?.textContent === '125%'"));
    ASSERT_NO_FATAL_FAILURE(send_prompt("go"));
    // All three cards have to be there before measuring, since each one takes room from the
    // conversation and the composer.
    ASSERT_TRUE(holds("document.querySelectorAll('.approval .approve').length === 3"));
    ASSERT_TRUE(shows(".tasks"));
    EXPECT_TRUE(on_screen(".approval .approve"));
    EXPECT_TRUE(on_screen(".approval .refuse"));
    EXPECT_TRUE(on_screen(".composer textarea"));
    // The selector takes either button, as the composer may offer stop or send while the turn is
    // held.
    EXPECT_TRUE(on_screen(".composer .stop, .composer .send"));
    // The conversation keeps more than a line.
    EXPECT_TRUE(holds("document.querySelector('.conversation').getBoundingClientRect().height > 60"));
    shot("card-at-125");
    // An answered card goes away, so the same selector meets the next one. With all three
    // answered, await_all lets the turn end.
    for (int i = 0; i < 3; ++i) click(".approval .approve");
}

// Two tabs are put on different views and visited in turn, so a view kept for the whole window and
// not per tab would fail. Index 1 in the rail is the first tab opened here, after the one the
// application starts with.
TEST_F(ChatView, EachTabKeepsItsOwnViewAndEscapeReturnsToTheChat) {
    configure("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n");
    ASSERT_NO_FATAL_FAILURE(start_app());
    open_tab();
    click(".pane-head .audit-toggle");
    ASSERT_TRUE(holds("document.querySelector('.conversation') === null"));
    // A new tab opens on its chat.
    open_tab();
    ASSERT_TRUE(shows(".conversation"));
    EXPECT_TRUE(holds("document.querySelector('.chat-toggle').getAttribute('aria-pressed') === 'true'"));
    // The first tab is still on its audit view.
    eval("document.querySelectorAll('.rail .tab')[1].click(); return null;");
    ASSERT_TRUE(
        holds("document.querySelector('.conversation') === null && "
              "document.querySelector('.audit-toggle').getAttribute('aria-pressed') === 'true'"));
    // Focus is taken off any field first, so that Escape reaches the window's own handling.
    eval("document.activeElement?.blur(); return null;");
    press("Escape");
    ASSERT_TRUE(shows(".conversation"));
    // The chat button is the other way back, tried from a different view.
    click(".pane-head .notes-toggle");
    ASSERT_TRUE(holds("document.querySelector('.conversation') === null"));
    click(".pane-head .chat-toggle");
    EXPECT_TRUE(shows(".conversation"));
}

TEST_F(ChatView, CtrlShiftPOpensThePaletteAndItsCommandsAreCarriedOut) {
    configure("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n");
    ASSERT_NO_FATAL_FAILURE(make_repository());
    ASSERT_NO_FATAL_FAILURE(start_app());
    ASSERT_NO_FATAL_FAILURE(size_window(1200, 800));
    open_tab();
    // Narrow: the views fold into one menu instead of rows of buttons.
    EXPECT_TRUE(holds("getComputedStyle(document.querySelector('.views-more')).display !== 'none'"));
    // A second row of buttons would push the head past 80 pixels.
    EXPECT_TRUE(holds("document.querySelector('.pane-head').getBoundingClientRect().height < 80"))
        << eval("return document.querySelector('.pane-head').getBoundingClientRect().height;");
    press("ctrl+shift+p");
    ASSERT_TRUE(shows(".palette .palette-find"));
    const json names =
        eval("return [...document.querySelectorAll('.palette-list li')].map(l => l.dataset.command);");
    for (const char* wanted : {"panel.schedules", "panel.workflows", "tab.git", "tab.term", "pane.notes"})
        EXPECT_NE(std::find(names.begin(), names.end(), json(wanted)), names.end()) << wanted << names.dump();
    // A command that has a shortcut shows it beside its name; the key itself is not pinned here.
    EXPECT_NE(text_of(".palette-list li[data-command='tab.git'] .palette-key"), "");
    // Each is carried out: a view opens, a panel shows.
    const std::pair<const char*, const char*> cases[] = {
        {"panel.schedules", ".schedules-toggle[aria-pressed='true']"},
        {"panel.workflows", ".workflows-toggle[aria-pressed='true']"},
        {"tab.git", ".git-toggle[aria-pressed='true']"},
        {"pane.notes", ".notes-toggle[aria-pressed='true']"},
        {"tab.chat", ".chat-toggle[aria-pressed='true']"},
        // Last: the terminal takes the keys once it shows.
        {"tab.term", ".side-panel.terminal"},
    };
    // The order of the table matters. A new tab is already on its chat, so tab.chat proves
    // something only after pane.notes has left it.
    for (const auto& [command, shown] : cases) {
        SCOPED_TRACE(command);
        // On the first pass the palette is still open from the listing above, and pressing the
        // keys again could close it. Later passes find it closed, because running a command closes
        // it.
        if (eval("return document.querySelector('.palette') === null;") == true) press("ctrl+shift+p");
        ASSERT_TRUE(shows(".palette .palette-find"));
        // The command's id is typed as the search, and Return takes the chosen entry, so the id
        // has to bring its own command to the top.
        type_into(".palette-find", command);
        press("Return");
        EXPECT_TRUE(holds("document.querySelector('.palette') === null"));
        EXPECT_TRUE(shows(shown));
    }
    EXPECT_NE(eval("return document.querySelector('.rail .tool-files').title;")
                  .get<std::string>()
                  .find("Ctrl+Shift+E"),
              std::string::npos);
}

// A save in the reader shows in the git view at once, and Push says how
// many commits it would send.
TEST_F(ChatView, TheGitViewSeesASaveInTheReaderAndPushCountsWhatItSends) {
    // A bare repository in the test's own home stands in for the server, so pushing needs no
    // network.
    const std::filesystem::path remote = home_.root() / "remote.git";
    ASSERT_NO_FATAL_FAILURE(make_repository());
    std::ofstream(folder_ / "notes.txt") << "one\n";
    const auto git = [&](const std::string& args) {
        // Name and email are given on the command line, so commits work on a machine with no git
        // settings. The lambda returns nothing so that ASSERT can be used in it.
        auto r = trelvin::testing::run_script("git -c user.email=t@example.com -c user.name=T -C '" +
                                              folder_.string() + "' " + args);
        ASSERT_TRUE(r && r->exit_code == 0) << args << ": " << (r ? r->err : r.error().message());
    };
    ASSERT_NO_FATAL_FAILURE(git("add -A"));
    ASSERT_NO_FATAL_FAILURE(git("commit -q -m notes"));
    ASSERT_NO_FATAL_FAILURE(git("init -q --bare '" + remote.string() + "'"));
    ASSERT_NO_FATAL_FAILURE(git("remote add origin '" + remote.string() + "'"));
    // This push sets origin's main as the upstream, against which commits are counted. The empty
    // commit after it then puts the branch exactly one ahead, hence "Push 1 commit", and changes
    // no file, so the view still starts clean.
    ASSERT_NO_FATAL_FAILURE(git("push -q -u origin main"));
    ASSERT_NO_FATAL_FAILURE(git("commit -q --allow-empty -m ahead"));
    configure("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n");
    ASSERT_NO_FATAL_FAILURE(start_app());
    open_tab();
    click(".pane-head .git-toggle");
    ASSERT_TRUE(shows(".git-panel .git-clean"));
    EXPECT_TRUE(holds("document.querySelector('.git-push').textContent.trim() === 'Push 1 commit'"))
        << text_of(".git-push");

    // The git view stays open while the file is edited from the rail, and nothing here reopens or
    // refreshes it. The diff must appear because of the save alone.
    click(".rail .tool-files");
    ASSERT_TRUE(shows(".tree-row[data-path='notes.txt']"));
    click(".tree-row[data-path='notes.txt']");
    click(".reader .edit-file");
    ASSERT_TRUE(shows(".reader-edit textarea"));
    type_into(".reader-edit textarea", "one\ntwo\n");
    click(".reader .save-file");
    ASSERT_TRUE(holds("document.querySelector('.git-file-diff[data-path=\"notes.txt\"]') !== null"))
        << text_of(".git-panel");
}

// The agent's own edit, made with its own tools, shows once its turn ends.
TEST_F(ChatView, TheGitViewSeesWhatTheAgentChangedOnceItsTurnEnds) {
    ASSERT_NO_FATAL_FAILURE(make_repository());
    // The file is written by a shell command in the script, so the application gets no save of its
    // own to react to. The doubled backslash leaves printf a \n to expand and keeps the script
    // line whole.
    configure("on session/prompt\n  shell printf 'x\\n' > '" + (folder_ / "made.txt").string() +
              "'\n" + chunk("Made it.") + "  reply {\"stopReason\":\"end_turn\"}\n");
    ASSERT_NO_FATAL_FAILURE(start_app());
    open_tab();
    click(".pane-head .git-toggle");
    ASSERT_TRUE(shows(".git-panel .git-clean"));
    ASSERT_NO_FATAL_FAILURE(send_prompt("make a file"));
    // The file's existence shows that the turn has begun. Without this wait, the check below for a
    // tab that is not working could pass before the prompt was taken up.
    ASSERT_TRUE(trelvin::testing::read_until([&] { return std::filesystem::exists(folder_ / "made.txt"); },
                                             [](bool v) { return v; }, 250));
    // While the tab or its status mark is not drawn, s is null and the condition is false, so the
    // wait goes on and does not fail on a missing element.
    ASSERT_TRUE(holds("((s) => s && !s.classList.contains('working') && !s.classList.contains('blocked'))"
                      "(document.querySelector('.rail .tab[aria-current=true] .status'))"))
        << text_of(".rail");
    EXPECT_TRUE(holds("document.querySelector('.git-file-diff[data-path=\"made.txt\"]') !== null"))
        << text_of(".git-panel");
}

// The smaller things, one line each.
// An answer's code block is coloured like the reader's files and copied by
// its button; a block of no known language is only copied.
TEST_F(ChatView, AnAnswersCodeBlocksAreColouredAndCopied) {
    // The answer holds two fenced blocks, one marked python and one with no language, so both
    // cases are drawn from a single message.
    configure("on session/prompt\n" + chunk("Try:\n\n```python\ndef go():\n    return 1\n```\n\n```\nplain\n```\n") +
              "  reply {\"stopReason\":\"end_turn\"}\n");
    ASSERT_NO_FATAL_FAILURE(start_app());
    open_tab();
    ASSERT_NO_FATAL_FAILURE(send_prompt("show me"));
    ASSERT_TRUE(holds("document.querySelectorAll('.msg.assistant pre .code-copy').length === 2"))
        << eval("return document.querySelector('.conversation').innerHTML;");
    ASSERT_TRUE(holds("document.querySelector('.msg.assistant pre code .hljs-keyword')?.textContent === 'def'"));
    // Colouring wraps words in elements of their own, so a code element with no children has been
    // left plain.
    EXPECT_EQ(eval("return document.querySelectorAll('.msg.assistant pre')[1].querySelector('code')"
                   ".children.length;"),
              0);
    // textContent drops the colouring elements and must give back the source with its indent and
    // last line break. It would also show a button label that had slipped into the code.
    EXPECT_EQ(eval("return document.querySelector('.msg.assistant pre code').textContent;"),
              "def go():\n    return 1\n");
    click(".msg.assistant pre .code-copy");
    EXPECT_TRUE(holds("document.querySelector('.msg.assistant pre .code-copy').textContent === 'Copied'"));
    shot("code-blocks");
}

// Ctrl+F finds in the conversation as drawn, in any case, a folded
// Thinking row included; Enter goes on to the next place, Escape closes.
TEST_F(ChatView, CtrlFFindsInTheConversation) {
    // The word comes three times: "Alpha" in the reasoning, then "alpha" and a bold "ALPHA" in the
    // answer. The bold one is found only if the search runs on the drawn text and not on the
    // Markdown.
    configure("on session/prompt\n" + chunk("Alpha first", "agent_thought_chunk") +
              chunk("then alpha and **ALPHA** again") + "  reply {\"stopReason\":\"end_turn\"}\n");
    ASSERT_NO_FATAL_FAILURE(start_app());
    open_tab();
    ASSERT_NO_FATAL_FAILURE(send_prompt("say it"));
    ASSERT_TRUE(holds("document.querySelector('.conversation').textContent.includes('again')"));
    // The fold must start closed, or finding it open after the search would say nothing.
    ASSERT_TRUE(holds("document.querySelector('.msg.thinking').open === false"));
    eval("document.activeElement?.blur(); return null;");
    press("ctrl+f");
    ASSERT_TRUE(holds("document.activeElement === document.querySelector('.find-bar input')"));
    x_tool("xdotool type --delay 20 alpha");
    ASSERT_TRUE(holds("document.querySelector('.find-count').textContent === '1 of 3'"))
        << text_of(".find-bar");
    // The first place is inside the fold, which opens to show it.
    EXPECT_TRUE(holds("document.querySelector('.msg.thinking').open === true"));
    press("Return");
    EXPECT_TRUE(holds("document.querySelector('.find-count').textContent === '2 of 3'"));
    // From 2 of 3, two more presses go to 3 and then round to the first place again.
    press("Return");
    press("Return");
    EXPECT_TRUE(holds("document.querySelector('.find-count').textContent === '1 of 3'"));
    shot("find-in-chat");
    press("Escape");
    EXPECT_TRUE(holds("document.querySelector('.find-bar') === null"));
}

// Settings does not call the agent of a tab at work stopped.
TEST_F(ChatView, AWorkingTabsAgentIsNotSaidToBeStopped) {
    // The turn stays open for 3000 ms and the script reports no options, which together give the
    // state that the settings text is about. The checks below have to fit into that time.
    configure("on session/prompt\n  sleep 3000\n  reply {\"stopReason\":\"end_turn\"}\n");
    ASSERT_NO_FATAL_FAILURE(start_app());
    open_tab();
    ASSERT_NO_FATAL_FAILURE(send_prompt("work a while"));
    ASSERT_TRUE(holds("document.querySelector('.rail li.active .status.working') !== null"));
    press("ctrl+comma");
    ASSERT_TRUE(shows(".tab-agent .settings-empty")) << text_of(".tab-agent");
    EXPECT_EQ(text_of(".tab-agent .settings-empty"), "The agent is working and reports no options.");
}

// Several small checks share one run of the application. The steps bring the window into one
// state, with the reader's editor open behind the settings dialog, and a table of expressions is
// then read from it.
TEST_F(ChatView, SmallThingsOfTheWindowHold) {
    configure("on session/prompt\n" + chunk("Done here.") + "  reply {\"stopReason\":\"end_turn\"}\n");
    // No repository is needed here, so the folder is made by hand to hold the file that the reader
    // opens.
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ / "a.txt") << "x\n";
    ASSERT_NO_FATAL_FAILURE(start_app());
    open_tab();
    ASSERT_NO_FATAL_FAILURE(send_prompt("say it"));
    ASSERT_TRUE(holds("document.querySelector('.conversation').textContent.includes('Done here.')"));
    // With a field focused, Ctrl+A would select that field's text and not the conversation.
    eval("document.activeElement?.blur(); return null;");
    press("ctrl+a");
    // The key reaches the page on its own way: wait for the selection it makes.
    const bool selected = holds(
        "(() => { const s = getSelection(); return s.rangeCount === 1 && "
        "document.querySelector('.conversation-body').contains(s.getRangeAt(0).commonAncestorContainer) && "
        "s.toString().includes('Done here.'); })()");
    // The selection was read into a variable above because the clicks from here on move it; it is
    // judged at the end.
    click(".rail .tool-files");
    ASSERT_TRUE(shows(".tree-row[data-path='a.txt']"));
    click(".tree-row[data-path='a.txt']");
    click(".reader .edit-file");
    ASSERT_TRUE(shows(".reader-edit textarea"));
    // The caret is put before the first character, so Tab turns "x\n" into "\tx\n". With the caret
    // elsewhere the expected value would differ.
    eval(
        "const t = document.querySelector('.reader-edit textarea'); t.focus(); t.setSelectionRange(0, 0); "
        "return null;");
    press("Tab");
    click(".titlebar .open-settings");
    ASSERT_TRUE(shows(".settings[role=dialog]"));
    click(".settings-page-link[data-page=general]");
    ASSERT_TRUE(shows("[data-setting=editorTheme]"));
    const std::pair<const char*, const char*> cases[] = {
        // Tab indents in the reader's editor.
        {"document.querySelector('.reader-edit textarea').value", "\tx\n"},
        // Settings name their rows in words.
        {"document.querySelector('[data-setting=editorTheme] label').firstChild.textContent.trim()",
         "Editor theme"},
        {"document.querySelector('[data-setting=fontSize] label').firstChild.textContent.trim()",
         "Font size"},
        // and their values too.
        {"document.querySelector('[data-setting=editorTheme] select').selectedOptions[0].textContent",
         "Follows the theme"},
        {"[...document.querySelectorAll('[data-setting=cam] option')].map(o => o.textContent).join(' ')",
         "On Off"},
    };
    // Each expression is read once and used as the failure message, so a mismatch names the row it
    // came from and the others are still checked.
    for (const auto& [expression, want] : cases)
        EXPECT_EQ(eval("return " + std::string(expression) + ";"), want) << expression;
    // Ctrl+A outside a field takes the conversation, nothing of the chrome.
    EXPECT_TRUE(selected);
}

}  // namespace
