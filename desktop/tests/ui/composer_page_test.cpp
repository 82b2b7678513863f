// The composer and the conversation in the real window on a private X
// server, with the fake agent: a turn stopped (its stop shown at once, its
// end marked, nothing its agent says after added), then two prompts, sent
// in order one turn after the other; a conversation shown
// again after the application quit and started; an edit held on a card
// that names it, its file and the change it proposes; each tab's draft
// kept to itself.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "paths/paths.hpp"
#include "support/workspace_page.hpp"

namespace {

using json = nlohmann::json;

// Drives the composer and the conversation by scripting the fake agent, starting the app, typing
// prompts and reading the page back. A scenario is plain text put together from chunk(),
// held_edit() and literal lines; its "on session/prompt" blocks answer the prompts in order, one
// block per prompt. It has to be in place before start_app(). The page follows the agent with a
// delay, so a test waits with holds() or shows() for a late text before it reads what must stand
// beside it. The restart tests replace app_ but keep the home and the folder, and where the page
// can't prove what an agent was sent, the agent's log is read.
class ComposerPage : public trelvin::testing::WorkspacePage {
protected:
    // Creates a tab for the agent "fake", clicks the last tab in the rail and returns the new
    // tab's id. The checks are EXPECT, not ASSERT, because gtest's fatal assertions return without
    // a value and so don't compile in a function that returns a string.
    std::string open_tab() {
        const json made = invoke("create_agent", {{"space", folder_.string()}, {"acpAgent", "fake"}});
        EXPECT_EQ(made["ok"], true) << made.dump();
        EXPECT_TRUE(shows(".rail .tab"));
        eval("[...document.querySelectorAll('.rail .tab')].at(-1).click(); return null;");
        EXPECT_TRUE(shows(".composer textarea"));
        return made["value"].value("id", "");
    }

    // Collects one entry per paragraph of the user messages, in page order. It matches the list of
    // prompts as long as the prompts are single paragraphs, as they are here.
    json user_messages() {
        return eval("return [...document.querySelectorAll('.msg.user p')].map(p => p.textContent);");
    }
};

// Builds one scenario line that makes the agent say `text`. dump() escapes line breaks, so even a
// text of several lines stays on one line of the scenario. chunk("Heard.") gives two spaces,
// "update ", a JSON object holding "Heard.", and a newline; the newline lets calls be joined
// directly to the line that follows.
std::string chunk(const std::string& text) {
    return "  update " +
           json{{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", text}}}}
               .dump() +
           "\n";
}

// Three blocks answer three prompts: one that is stopped, then "First answer." and "Second
// answer.". The late chunk stands after the first block's reply, so it reaches the app when that
// turn is already over.
TEST_F(ComposerPage, PromptsTypedAfterAStopGoOutInOrder) {
    // The agent takes a moment to stop, and still speaks after its turn ended.
    configure("on session/prompt\n" + chunk("Working on it") +
              "  expect session/cancel\n  sleep 300\n  reply {\"stopReason\":\"cancelled\"}\n" +
              chunk("After the end.") + "on session/prompt\n" + chunk("First answer.") +
              "  reply {\"stopReason\":\"end_turn\"}\non session/prompt\n" + chunk("Second answer.") +
              "  reply {\"stopReason\":\"end_turn\"}\n");
    ASSERT_NO_FATAL_FAILURE(start_app());
    open_tab();
    ASSERT_NO_FATAL_FAILURE(send_prompt("Start the work"));
    // The agent must be heard before the stop is clicked; this proves that the turn is running and
    // that there is something to cancel.
    ASSERT_TRUE(holds("document.querySelector('.conversation').textContent.includes('Working on it')"));
    click(".composer .stop");
    // This label is passing: it gives way once the agent replies. The sleep in the scenario keeps
    // it on the page long enough to be seen.
    EXPECT_TRUE(holds("document.querySelector('.composer .stop').textContent === 'Stopping…'"));
    ASSERT_TRUE(
        holds("[...document.querySelectorAll('.msg.notice')].some(n => n.textContent === 'Stopped')"));
    shot("stopped");
    ASSERT_NO_FATAL_FAILURE(send_prompt("one"));
    // Sent without waiting for the answer to "one", so the app has to keep the two turns apart by
    // itself.
    ASSERT_NO_FATAL_FAILURE(send_prompt("two"));
    // The last text in the scenario. Once it shows, the earlier answers and the late chunk have
    // had their chance to appear, and the checks below can read the page once without polling.
    ASSERT_TRUE(holds("document.querySelector('.conversation').textContent.includes('Second answer.')"))
        << text_of(".conversation");
    EXPECT_EQ(user_messages(), json({"Start the work", "one", "two"}));
    const std::string all = text_of(".conversation");
    // The prompt "two" must be drawn below the first answer, so a waiting prompt joins the
    // conversation when its turn comes and not when it is typed. A missing "First answer." fails
    // too, since npos is the largest value; a missing "two" is caught by the list compared just
    // above.
    EXPECT_LT(all.find("First answer."), all.find("two")) << all;
    EXPECT_EQ(all.find("After the end."), std::string::npos) << all;
    EXPECT_TRUE(shows(".rail li.active .status.done"));
    shot("conversation");
}

// After a stop the agent answers the next prompt at once with an empty turn
// and asks permission late: the card shows, the tab is not left working,
// and the next prompt goes out and stops as usual.
TEST_F(ComposerPage, AfterTheEmptyTurnOfAStopRaceTheNextPromptGoesOutAndStops) {
    // The two options sit in one more pair of braces, which makes them a JSON array of objects. A
    // list of [string, value] pairs, such as the fields around them, becomes an object instead.
    const json permission = {{"sessionId", "sess-1"},
                             {"toolCall",
                              {{"toolCallId", "c1"},
                               {"title", "Run make"},
                               {"kind", "execute"},
                               {"rawInput", {{"command", "make"}}}}},
                             {"options",
                              {{{"optionId", "yes"}, {"name", "Allow"}, {"kind", "allow_once"}},
                               {{"optionId", "no"}, {"name", "Reject"}, {"kind", "reject_once"}}}}};
    // The second block has no chunk before its reply, which makes the turn empty, and its
    // permission request comes after the reply, when no turn is running. The third block is an
    // ordinary turn that waits to be cancelled.
    configure("on session/prompt\n" + chunk("Working on it") +
              "  expect session/cancel\n  reply {\"stopReason\":\"cancelled\"}\n"
              "on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n  sleep 200\n"
              "  request session/request_permission " +
              permission.dump() + "\non session/prompt\n" + chunk("Third answer.") +
              "  expect session/cancel\n  reply {\"stopReason\":\"cancelled\"}\n");
    ASSERT_NO_FATAL_FAILURE(start_app());
    open_tab();
    ASSERT_NO_FATAL_FAILURE(send_prompt("Start the work"));
    ASSERT_TRUE(holds("document.querySelector('.conversation').textContent.includes('Working on it')"));
    click(".composer .stop");
    ASSERT_TRUE(
        holds("[...document.querySelectorAll('.msg.notice')].some(n => n.textContent === 'Stopped')"));

    ASSERT_NO_FATAL_FAILURE(send_prompt("one"));
    ASSERT_TRUE(shows(".approval .approve")) << text_of(".pane");
    // With the card still open the tab must already read as done: the request belongs to no
    // running turn, so it must not turn the status back to working or blocked.
    EXPECT_TRUE(shows(".rail li.active .status.done")) << text_of(".rail");
    click(".approval .approve");
    // Waits until the card has gone, so that the status read next is the one that follows the
    // approval.
    ASSERT_TRUE(holds("document.querySelector('.approval') === null"));
    EXPECT_TRUE(shows(".rail li.active .status.done")) << text_of(".rail");
    // A turn that ends without a word must not be explained to the person as a spent quota.
    EXPECT_EQ(text_of(".conversation").find("out of quota"), std::string::npos) << text_of(".conversation");

    ASSERT_NO_FATAL_FAILURE(send_prompt("two"));
    ASSERT_TRUE(holds("document.querySelector('.conversation').textContent.includes('Third answer.')"))
        << text_of(".conversation");
    click(".composer .stop");
    // The notice of the first stop is still in the conversation, so looking for any "Stopped"
    // would succeed at once. Counting to two waits for the second stop.
    ASSERT_TRUE(
        holds("[...document.querySelectorAll('.msg.notice')].filter(n => n.textContent === 'Stopped').length "
              "=== 2"))
        << text_of(".conversation");
    // One selector covers both states, so null means that the active tab is neither working nor
    // blocked. It is polled because the rail may change a little after the notice.
    EXPECT_TRUE(
        holds("document.querySelector('.rail li.active .status.working, .rail li.active "
              ".status.blocked') === null"))
        << text_of(".rail");
    EXPECT_EQ(user_messages(), json({"Start the work", "one", "two"}));
}

// Two agents play the same scenario but write separate logs. Their answers look alike on the page,
// so the logs are what shows which agent got which prompt.
TEST_F(ComposerPage, EachTabKeepsItsOwnDraftAndSendsItOnlyToItsOwnAgent) {
    namespace fs = std::filesystem;
    const fs::path scenario = home_.root() / "plain.txt", one_log = home_.root() / "one.log",
                   two_log = home_.root() / "two.log";
    // An ofstream creates a file but not its directory, so both directories are made before
    // anything is written or started.
    fs::create_directories(trelvin::paths::config_dir());
    fs::create_directories(folder_);
    std::ofstream(scenario) << "on session/prompt\n" + chunk("Heard.") +
                                   "  reply {\"stopReason\":\"end_turn\"}\n";
    // The configuration is written directly here because the test needs two named agents, each
    // with a log of its own.
    std::ofstream(trelvin::paths::config_dir() / "config.toml")
        << agent_entry("one", scenario, one_log) << agent_entry("two", scenario, two_log);
    ASSERT_NO_FATAL_FAILURE(start_app());
    // The order fixes the indexes used below: tab 0 is the one from the start, tab 1 talks to
    // "one" and tab 2 to "two".
    for (const char* agent : {"one", "two"})
        ASSERT_EQ(invoke("create_agent", {{"space", folder_.string()}, {"acpAgent", agent}})["ok"], true);
    // The first start's own tab comes first.
    ASSERT_TRUE(holds("document.querySelectorAll('.rail .tab').length === 3"));
    // Clicks a tab by its index and waits until its list item is active, so that later reads don't
    // see the tab shown before. A failed ASSERT leaves only the lambda, which is why the calls are
    // wrapped in ASSERT_NO_FATAL_FAILURE.
    const auto pick = [&](int i) {
        eval("document.querySelectorAll('.rail .tab')[" + std::to_string(i) + "].click(); return null;");
        ASSERT_TRUE(holds("document.querySelectorAll('.rail .tab')[" + std::to_string(i) +
                          "].closest('li').classList.contains('active')"));
    };
    // Reads the live value property; text typed into a textarea does not show up in its
    // textContent.
    const auto field = [&] { return eval("return document.querySelector('.composer textarea').value;"); };

    // Typed in the first tab, then the second shown: its composer is empty
    // and Enter there sends nothing.
    ASSERT_NO_FATAL_FAILURE(pick(1));
    type_into(".composer textarea", "only for one");
    ASSERT_NO_FATAL_FAILURE(pick(2));
    ASSERT_TRUE(holds("document.querySelector('.composer textarea').value === ''")) << field();
    EXPECT_TRUE(shows(".composer .send[disabled]"));
    // Nothing is checked right here. If this Enter did send something, the exact comparison with
    // the second agent's log at the end of the test would show an extra prompt.
    eval(
        "document.querySelector('.composer textarea').dispatchEvent(new KeyboardEvent('keydown', "
        "{key: 'Enter', bubbles: true})); return null;");
    ASSERT_NO_FATAL_FAILURE(send_prompt("only for two"));
    ASSERT_TRUE(holds("document.querySelector('.conversation').textContent.includes('Heard.')"));

    // Back in the first tab its draft is still there, and goes to its agent.
    ASSERT_NO_FATAL_FAILURE(pick(1));
    EXPECT_EQ(field(), "only for one");
    // Clicks send without typing first, so what goes out is the draft that was kept and not a text
    // entered again.
    eval("document.querySelector('.composer .send').click(); return null;");
    ASSERT_TRUE(holds("document.querySelector('.conversation').textContent.includes('Heard.')"));
    ASSERT_TRUE(holds("document.querySelector('.composer textarea').value === ''"));
    // The page must list this tab's prompt alone, although the other tab has had a conversation
    // too.
    EXPECT_EQ(user_messages(), json({"only for one"}));
    // Whole lists are compared, so a prompt that was doubled, empty or sent to the wrong agent
    // fails as surely as a missing one.
    EXPECT_EQ(prompts(one_log), std::vector<std::string>{"only for one"});
    EXPECT_EQ(prompts(two_log), std::vector<std::string>{"only for two"});
}

TEST_F(ComposerPage, ClosingAWorkingTabAsksFirst) {
    configure("on session/prompt\n" + chunk("Working on it") +
              "  expect session/cancel\n  reply {\"stopReason\":\"cancelled\"}\n");
    ASSERT_NO_FATAL_FAILURE(start_app());
    const std::string id = open_tab();
    ASSERT_NO_FATAL_FAILURE(send_prompt("Start the work"));
    ASSERT_TRUE(holds("document.querySelector('.conversation').textContent.includes('Working on it')"));
    // A JavaScript expression kept as text, to be read once now and compared later. With two tabs
    // open, the last wait becomes "... .length === 2 - 1", where the subtraction is done before
    // the comparison.
    const std::string count = "document.querySelectorAll('.rail .tab').length";
    const json before = eval("return " + count + ";");

    // Ctrl+W asks, and Cancel keeps the tab and its turn.
    eval("document.querySelector('.composer textarea').blur(); return null;");
    press("ctrl+w");
    ASSERT_TRUE(shows(".close-ask"));
    EXPECT_NE(text_of(".close-ask").find("still working"), std::string::npos) << text_of(".close-ask");
    shot("close-working-tab");
    click(".close-ask-cancel");
    ASSERT_TRUE(holds("document.querySelector('.close-ask') === null"));
    EXPECT_EQ(eval("return " + count + ";"), before);
    // The stop button is there only while a turn runs, so seeing it after Cancel shows that the
    // turn was left alone.
    EXPECT_TRUE(shows(".composer .stop"));

    // × asks too; Close closes it.
    click(".rail li.active .close-tab");
    ASSERT_TRUE(shows(".close-ask"));
    click(".close-ask-close");
    // The stopped turn's last record arrives after the close: the tab stays closed.
    ASSERT_TRUE(holds(count + " === " + before.dump() + " - 1")) << text_of(".rail");
    for (const json& tab : invoke("list_agents")["value"]["sessions"]) EXPECT_NE(tab["id"], id);
}

// Records what the page draws for two turns, quits, starts again on the same home and expects the
// very same list. The turns cover plain text, a tool call with a result, an edit with its diff and
// a stop.
TEST_F(ComposerPage, AConversationIsShownAgainAfterARestart) {
    const json call = {{"sessionUpdate", "tool_call"}, {"toolCallId", "t1"},
                       {"title", "Read notes.txt"},    {"kind", "read"},
                       {"status", "pending"},          {"rawInput", {{"path", "notes.txt"}}}};
    // Carries the same toolCallId as the call above, so it completes that message and does not add
    // one: the two records are drawn as the single line "Read notes.txt done the old notes".
    const json done = {
        {"sessionUpdate", "tool_call_update"},
        {"toolCallId", "t1"},
        {"status", "completed"},
        {"content", {{{"type", "content"}, {"content", {{"type", "text"}, {"text", "the old notes"}}}}}}};
    // An edit the live view draws as its diff, then a turn the person stops.
    const json edit = {
        {"sessionUpdate", "tool_call"},
        {"toolCallId", "t2"},
        {"title", "Edit notes.txt"},
        {"kind", "edit"},
        {"status", "pending"},
        {"content",
         {{{"type", "diff"}, {"path", "notes.txt"}, {"oldText", "old line\n"}, {"newText", "new line\n"}}}}};
    // Brings a new status and no content. The diff that came with the call has to survive this
    // update.
    const json edited = {
        {"sessionUpdate", "tool_call_update"}, {"toolCallId", "t2"}, {"status", "completed"}};
    configure("on session/prompt\n" + chunk("Reading first.") + "  update " + call.dump() + "\n  update " +
              done.dump() + "\n  update " + edit.dump() + "\n  update " + edited.dump() + "\n" +
              chunk("Here is **the plan**.") + "  reply {\"stopReason\":\"end_turn\"}\n" +
              "on session/prompt\n" + chunk("Halfway there") +
              "  expect session/cancel\n  reply {\"stopReason\":\"cancelled\"}\n");
    ASSERT_NO_FATAL_FAILURE(start_app());
    open_tab();
    ASSERT_NO_FATAL_FAILURE(send_prompt("Plan the release"));
    ASSERT_TRUE(shows(".rail li.active .status.done"));
    // The agent sent "**the plan**"; finding the words without asterisks shows that the Markdown
    // was rendered.
    ASSERT_TRUE(holds("document.querySelector('.conversation').textContent.includes('Here is the plan.')"));
    ASSERT_NO_FATAL_FAILURE(send_prompt("Go on"));
    ASSERT_TRUE(holds("document.querySelector('.conversation').textContent.includes('Halfway there')"));
    click(".composer .stop");
    ASSERT_TRUE(
        holds("[...document.querySelectorAll('.msg.notice')].some(n => n.textContent === 'Stopped')"));
    // The turn must be over before the app quits, or the recorded view could still change after it
    // is read.
    ASSERT_TRUE(holds("document.querySelector('.composer .stop') === null"));
    // What the conversation draws, message by message; an edit by its diff.
    const std::string drawn =
        "return [...document.querySelectorAll('.conversation-body > .msg')].map(e => e.classList[1] + ': ' + "
        "(e.classList.contains('tool') ? e.querySelector('.tool-name').textContent + ' ' + "
        "e.querySelector('.tool-state').textContent + ' ' + e.querySelector('.tool-result').textContent + "
        "(e.querySelector('.edit') ? ' | ' + e.querySelector('.edit-path').textContent + ' ' + "
        "[...e.querySelectorAll('.edit-rows .diff-row')].map(r => r.classList[1] + ':' + "
        "r.textContent.trim()).join(',') : '') : e.textContent.trim()));";
    // Eight messages are expected: prompt, "Reading first.", the read, the edit, the plan, "Go
    // on", "Halfway there" and the notice. Each string starts with the message's second class, so
    // the indexes below check the order as well as the text.
    const json live = eval(drawn);
    ASSERT_EQ(live.size(), 8u) << live.dump();
    EXPECT_EQ(live[0], "user: Plan the release");
    EXPECT_EQ(live[2], "tool: Read notes.txt done the old notes");
    // The two spaces after "done" are meant: the edit has no result text, so the space before the
    // empty result meets the one that opens " | ".
    EXPECT_NE(live[3].get<std::string>().find("Edit notes.txt done  | notes.txt "), std::string::npos)
        << live[3];
    for (const char* part : {"del:", "old line", "add:", "new line"})
        EXPECT_NE(live[3].get<std::string>().find(part), std::string::npos) << live[3];
    EXPECT_EQ(live[6], "assistant: Halfway there");
    EXPECT_EQ(live[7], "notice: Stopped");

    ok({{"op", "exit"}, {"code", 0}});
    ASSERT_TRUE(app_->wait(std::chrono::seconds(10)));
    // The old process has ended and its handle is dropped before start_app() runs again, so the
    // two runs never share the home at the same time.
    app_.reset();
    ASSERT_NO_FATAL_FAILURE(start_app());
    ASSERT_TRUE(shows(".rail .tab"));
    eval("[...document.querySelectorAll('.rail .tab')].at(-1).click(); return null;");
    ASSERT_TRUE(holds("document.querySelector('.conversation').textContent.includes('Here is the plan.')"))
        << text_of(".conversation");
    // One comparison covers order, tool states, results, diff rows and the final notice, so
    // anything lost or drawn differently after the restart fails here.
    EXPECT_EQ(eval(drawn), live);
}

TEST_F(ComposerPage, AQueuedPromptAndTheZoomAreKeptAcrossARestart) {
    const std::filesystem::path log = home_.root() / "agent.log";
    // The block replies only to a cancel, and none is sent. The first turn therefore never ends,
    // and the second prompt has to stay queued until the app quits.
    configure("on session/prompt\n" + chunk("Working on it") + "  expect session/cancel\n" +
                  "  reply {\"stopReason\":\"cancelled\"}\n",
              log);
    ASSERT_NO_FATAL_FAILURE(start_app());
    open_tab();
    ASSERT_NO_FATAL_FAILURE(send_prompt("Start the work"));
    ASSERT_TRUE(holds("document.querySelector('.conversation').textContent.includes('Working on it')"));
    ASSERT_NO_FATAL_FAILURE(send_prompt("Then the rest"));
    ASSERT_TRUE(holds("document.querySelector('.queued-note')?.textContent === '1 queued'"));
    eval(
        "document.body.dispatchEvent(new KeyboardEvent('keydown', {key: '=', ctrlKey: true, bubbles: "
        "true})); "
        "return null;");
    // Asks the application for the window's zoom, not the page, so it shows that the key press
    // reached the window itself.
    const auto zoom = [&] { return ok({{"op", "window_state"}, {"window", "main"}})["zoom"].get<double>(); };
    // The zoom changes some time after the key press, so it is polled, and compared with a
    // tolerance because 1.1 has no exact binary form.
    ASSERT_NEAR(trelvin::testing::read_until(
                    zoom, [](double z) { return std::abs(z - 1.1) < 1e-6; }, 250),
                1.1, 1e-6);

    ok({{"op", "exit"}, {"code", 0}});
    ASSERT_TRUE(app_->wait(std::chrono::seconds(10)));
    app_.reset();
    // The new scenario has a single block, for the queued prompt. The log stays the same, so it
    // covers both runs.
    configure(
        "on session/prompt\n" + chunk("Done after the restart.") + "  reply {\"stopReason\":\"end_turn\"}\n",
        log);
    ASSERT_NO_FATAL_FAILURE(start_app());
    ASSERT_TRUE(shows(".rail .tab"));
    eval("[...document.querySelectorAll('.rail .tab')].at(-1).click(); return null;");
    // No prompt is typed in this run, so the answer can only come from the queued one being sent
    // by the app.
    ASSERT_TRUE(
        holds("document.querySelector('.conversation').textContent.includes('Done after the restart.')"))
        << text_of(".conversation");
    // Each prompt appears once over both runs: the interrupted one is not sent again, and the
    // queued one is not lost or doubled.
    EXPECT_EQ(prompts(log), (std::vector<std::string>{"Start the work", "Then the rest"}));
    EXPECT_TRUE(holds("document.querySelector('.queued-note') === null"));
    EXPECT_NEAR(trelvin::testing::read_until(
                    zoom, [](double z) { return std::abs(z - 1.1) < 1e-6; }, 250),
                1.1, 1e-6);
}

TEST_F(ComposerPage, AFailedTurnSaysWhyOnce) {
    // The "answer" line gives the whole error object in place of a normal reply, so the first turn
    // fails after some text has already been shown.
    configure("on session/prompt\n" + chunk("Looking.") +
              "  answer {\"error\":{\"code\":-32000,\"message\":\"Model overloaded\"}}\n"
              "on session/prompt\n" +
              chunk("Second answer.") + "  reply {\"stopReason\":\"end_turn\"}\n");
    ASSERT_NO_FATAL_FAILURE(start_app());
    open_tab();
    ASSERT_NO_FATAL_FAILURE(send_prompt("Start the work"));
    ASSERT_TRUE(shows(".msg.notice.error"));
    // The next prompt goes out once the failed one's answer is in, so by its
    // answer both the failure's event and its refusal have been shown.
    ASSERT_NO_FATAL_FAILURE(send_prompt("Again"));
    ASSERT_TRUE(holds("document.querySelector('.conversation').textContent.includes('Second answer.')"))
        << text_of(".conversation");
    // Splitting at the message gives one piece more than there are occurrences: one occurrence
    // makes two pieces, and 2 - 1 is 1. The whole body is searched, so a copy shown outside the
    // conversation counts too.
    EXPECT_EQ(eval("return document.body.textContent.split('Model overloaded').length - 1;"), 1)
        << eval("return document.body.textContent;");
}

// The fake agent's scenario: one edit call with `input`, held for the person.
std::string held_edit(const json& input) {
    // The same id and title go into the tool call update and the permission request, which ties
    // the card to the call already shown in the conversation. The script has no branch for the
    // answer: it ends the turn in the same way after Allow or Reject.
    const json call = {
        {"toolCallId", "c1"}, {"title", "Edit notes.txt"}, {"kind", "edit"}, {"rawInput", input}};
    return "on session/prompt\n" + chunk("Changing the notes.") + "  update " +
           json{{"sessionUpdate", "tool_call"}, {"toolCallId", "c1"},
                {"title", "Edit notes.txt"},    {"kind", "edit"},
                {"status", "pending"},          {"rawInput", input}}
               .dump() +
           "\n  request session/request_permission " +
           json{{"sessionId", "sess-1"},
                {"toolCall", call},
                {"options",
                 {{{"optionId", "yes"}, {"name", "Allow"}, {"kind", "allow_once"}},
                  {{"optionId", "no"}, {"name", "Reject"}, {"kind", "reject_once"}}}}}
               .dump() +
           "\n  reply {\"stopReason\":\"end_turn\"}\n";
}

// Gives each line of the card's diff as its class, a space and its text. Only the end is trimmed,
// because the first character is the diff's own mark: an unchanged "title" reads "d-ctx  title",
// with one space from the join and one from the mark.
const char* const kDiffSpans =
    "return [...document.querySelectorAll('.approval .diff span')].map(s => s.className + ' ' + "
    "s.textContent.trimEnd());";

TEST_F(ComposerPage, AHeldEditShowsItsFileAndProposedChange) {
    const std::string notes = (folder_ / "notes.txt").string();
    configure(held_edit({{"file_path", notes}, {"old_string", "draft"}, {"new_string", "hello"}}));
    std::ofstream(notes) << "draft\n";
    ASSERT_NO_FATAL_FAILURE(start_app());
    open_tab();
    ASSERT_NO_FATAL_FAILURE(send_prompt("Fix the notes"));
    ASSERT_TRUE(shows(".approval .approve"));
    EXPECT_EQ(text_of(".approval .approval-path"), notes);
    EXPECT_NE(text_of(".approval-title").find("Edits"), std::string::npos) << text_of(".approval-title");
    // A change of one line gives five entries: two file lines with the full path, the hunk line,
    // the old text and the new.
    EXPECT_EQ(eval(kDiffSpans), json({"d-file --- " + notes, "d-file +++ " + notes, "d-hunk @@ proposed @@",
                                      "d-del -draft", "d-add +hello"}));
    // The call in the conversation must say that it waits for the person, not that it is running.
    EXPECT_TRUE(holds("document.querySelector('.msg.tool .tool-state').textContent === 'waiting for you'"));
    shot("approval-edit");
    // The theme is switched on the open card for a second picture, then set back before the card
    // is answered.
    eval("document.documentElement.dataset.theme = 'dark'; return null;");
    shot("approval-edit-dark");
    eval("document.documentElement.dataset.theme = 'light'; return null;");
    click(".approval .refuse");
    EXPECT_TRUE(holds("document.querySelector('.approval') === null"));
}

// An edit of several lines marks only the lines it changes; the lines it
// keeps stand between them unmarked.
TEST_F(ComposerPage, AHeldEditMarksOnlyTheLinesItChanges) {
    const std::string notes = (folder_ / "notes.txt").string();
    configure(held_edit({{"file_path", notes},
                         {"old_string", "title\ndraft one\nkept\ndraft two\n"},
                         {"new_string", "title\nfinal one\nkept\nfinal two\nadded\n"}}));
    std::ofstream(notes) << "title\ndraft one\nkept\ndraft two\n";
    ASSERT_NO_FATAL_FAILURE(start_app());
    open_tab();
    ASSERT_NO_FATAL_FAILURE(send_prompt("Fix the notes"));
    ASSERT_TRUE(shows(".approval .approve"));
    // The four old lines are two kept and two removed; the five new ones are the same two kept and
    // three added. After the three heading lines that leaves seven, each removed line directly
    // before its replacement, and "added" with no partner.
    EXPECT_EQ(eval(kDiffSpans), json({"d-file --- " + notes, "d-file +++ " + notes, "d-hunk @@ proposed @@",
                                      "d-ctx  title", "d-del -draft one", "d-add +final one", "d-ctx  kept",
                                      "d-del -draft two", "d-add +final two", "d-add +added"}));
    shot("approval-edit-lines");
    click(".approval .refuse");
    EXPECT_TRUE(holds("document.querySelector('.approval') === null"));
}

TEST_F(ComposerPage, TheAgentsOwnAnswersAreOfferedOnTheCard) {
    const json call = {
        {"toolCallId", "c1"}, {"title", "Run tests"}, {"rawInput", {{"command", "make test"}}}};
    // The agent keeps a log of what it hears.
    const std::filesystem::path log = home_.root() / "agent.log";
    // Each option has a kind as well as an id and a name. The allow_always one is neither a plain
    // approval nor a refusal, so its own name has to appear on the card.
    configure("on session/prompt\n  request session/request_permission " +
                  json{{"sessionId", "sess-1"},
                       {"toolCall", call},
                       {"options",
                        {{{"optionId", "yes"}, {"name", "Allow"}, {"kind", "allow_once"}},
                         {{"optionId", "always"}, {"name", "Always allow make"}, {"kind", "allow_always"}},
                         {{"optionId", "no"}, {"name", "Reject"}, {"kind", "reject_once"}}}}}
                      .dump() +
                  "\n" + chunk("Done.") + "  reply {\"stopReason\":\"end_turn\"}\n",
              log);
    ASSERT_NO_FATAL_FAILURE(start_app());
    open_tab();
    ASSERT_NO_FATAL_FAILURE(send_prompt("Run the tests"));
    ASSERT_TRUE(shows(".approval .approval-option"));
    // Approve and Refuse stand for the agent's allow-once and reject; its
    // other answer has a button of its own.
    EXPECT_EQ(
        eval("return [...document.querySelectorAll('.approval-actions button')].map(b => b.textContent);"),
        json({"Approve", "Always allow make", "Refuse"}));
    shot("approval-own-answers");
    click(".approval .approval-option[data-option=always]");
    // "Done." follows the request in the script, so once it shows the agent has had its answer and
    // the log can be read.
    ASSERT_TRUE(holds("document.querySelector('.conversation').textContent.includes('Done.')"));
    std::ifstream in(log);
    const std::string heard((std::istreambuf_iterator<char>(in)), {});
    // This is a search in raw text, so the order of the keys and the lack of spaces count. The id
    // "always" must reach the agent, not the "yes" that Approve stands for.
    EXPECT_NE(heard.find(R"("outcome":{"outcome":"selected","optionId":"always"})"), std::string::npos)
        << heard;
}

}  // namespace
