// Tabs an agent opens, in the real window on a private X server, with real
// git and the fake agent on both sides: the lead's agent calls open_tabs for
// two tasks; each new tab starts with its instructions, sits under its
// opener in the rail, and its finished turn comes back to the lead as its
// next prompt. A discussion among them, spoken into and stopped by the
// person. The lead's question is a card with its choices, and its
// children's caveats are listed in its tab until the person acknowledges them.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "discussions/open_tab.hpp"
#include "paths/paths.hpp"
#include "support/workspace_page.hpp"
#include "testing/acp_peer.hpp"
#include "testing/slurp.hpp"

namespace {

namespace fs = std::filesystem;
using trelvin::testing::read_until;
using json = nlohmann::json;

// Builds one step of a fake agent's scenario: an ACP message chunk with `text`. The scenario is
// read as lines, so the JSON has to stay on one; dump() without an indent does that and turns a
// newline inside `text` into an escape. The step belongs between an "on session/prompt" line and
// that block's reply.
std::string chunk(const std::string& text) {
    return "  update " +
           json{{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", text}}}}
               .dump() +
           "\n";
}

// An agent's call of a bridge tool as it reports it: started, then done
// with `result`.
std::string tool_call(const std::string& id, const std::string& tool, const json& input,
                      const std::string& result) {
    // Both updates carry the same toolCallId, which is how ACP ties the completion to the call it
    // finishes. The title takes the prefixed form, so tool "ask" is reported as
    // "mcp__trelvin__ask". These lines only report a call: there is no mcp_call step among them,
    // so a test using this helper exercises what the app makes of the agent's report alone.
    return "  update " +
           json{{"sessionUpdate", "tool_call"},
                {"toolCallId", id},
                {"title", "mcp__trelvin__" + tool},
                {"kind", "other"},
                {"status", "pending"},
                {"rawInput", input}}
               .dump() +
           "\n  update " +
           json{{"sessionUpdate", "tool_call_update"},
                {"toolCallId", id},
                {"status", "completed"},
                {"content", {{{"type", "content"}, {"content", {{"type", "text"}, {"text", result}}}}}}}
               .dump() +
           "\n";
}

// Fixture for tests with two kinds of agent, each driven by a scenario file and leaving a log. A
// test writes both scenarios, makes the repository, starts the app, creates the lead's tab and
// prompts it, then checks the page for what the person sees and the logs for what the agents were
// sent.
class OpenedTabsPage : public trelvin::testing::WorkspacePage {
protected:
    // The lead's tabs run "lead" playing `lead`, the tabs it opens "kid".
    void configure_agents(const std::string& lead, const std::string& kid) {
        // An ofstream does not create missing folders, so both must exist before anything is
        // written into them. Each stream is a temporary that closes at the end of its statement,
        // so the files are complete when this returns. The config is replaced, not appended to,
        // and has to be in place before start_app().
        fs::create_directories(trelvin::paths::config_dir());
        fs::create_directories(folder_);
        std::ofstream(lead_scenario_) << lead;
        std::ofstream(kid_scenario_) << kid;
        std::ofstream(trelvin::paths::config_dir() / "config.toml")
            << agent_entry("lead", lead_scenario_, lead_log_) << agent_entry("kid", kid_scenario_, kid_log_);
    }

    // The app's own list of tabs, used where the page does not show enough, such as a tab's parent
    // and branch, and as detail in failure messages.
    json tabs() { return invoke("list_agents")["value"]["sessions"]; }

    // The base class is constructed before these initialisers run, so home_ can be used here.
    // Every "kid" tab plays the same scenario file and writes to the same log, so
    // prompts(kid_log_) mixes the prompts of all children and their order says nothing about which
    // tab was opened first.
    fs::path lead_scenario_ = home_.root() / "lead.txt";
    fs::path kid_scenario_ = home_.root() / "kid.txt";
    fs::path lead_log_ = home_.root() / "lead.log";
    fs::path kid_log_ = home_.root() / "kid.log";
};

// One prompt from the person sets off the whole chain. The lead's first turn opens two tabs, each
// child's finished turn comes back as a further prompt, and the person's choice on the question
// card makes the fourth. The checks follow that order, because each step needs the one before it
// to have landed.
TEST_F(OpenedTabsPage, TabsAnAgentOpensStartWithTheirInstructionsAndReportBack) {
    // The provider is the name of the second agent entry in config.toml, so both new tabs run the
    // "kid" scenario. The titles are used again when the expected reports are put together.
    const json tasks = {{"provider", "kid"},
                        {"tasks",
                         {{{"title", "Fix login"}, {"instructions", "Fix the login redirect."}},
                          {{"title", "Write docs"}, {"instructions", "Document the API."}}}}};
    // Lead and children both announce MCP over HTTP, which in ACP is how an agent says it can
    // connect to a server of that kind. The scenarios below rely on it for their bridge calls.
    const std::string init =
        "on initialize\n  reply "
        "{\"protocolVersion\":1,\"agentCapabilities\":{\"loadSession\":true,\"mcpCapabilities\":{\"http\":"
        "true}}}\n";
    // The lead asks the person at its first report; each tab it opened
    // flags a caveat before it reports.
    const json question = {
        {"question", "Which  first?"}, {"choices", {"Login", "Docs"}}, {"replaces_earlier", true}};
    // The spaces around the text are part of the test: the flag is later expected as "Did not run
    // the tests." without them. The doubled space in the question above works the same way and
    // comes back as "Which first?".
    const json caveat = {{"kind", "not_tested"}, {"text", " Did not run the tests. "}};
    // The lead's blocks are played one per prompt: the person's prompt opens the tabs, the first
    // report gets the question, the second gets "Noted.". A child has a single block, since it is
    // prompted only once.
    configure_agents(init + "on session/prompt\n  mcp_call open_tabs " + tasks.dump() + "\n" +
                         chunk("Opened two.") + "  reply {\"stopReason\":\"end_turn\"}\non session/prompt\n" +
                         tool_call("q1", "ask", question, "Asked.") + chunk("Asked.") +
                         "  reply {\"stopReason\":\"end_turn\"}\non session/prompt\n" + chunk("Noted.") +
                         "  reply {\"stopReason\":\"end_turn\"}\n",
                     init + "on session/prompt\n" + tool_call("f1", "flag", caveat, "Flagged.") +
                         chunk("Done with my task.") + "  reply {\"stopReason\":\"end_turn\"}\n");
    ASSERT_NO_FATAL_FAILURE(make_repository());
    ASSERT_NO_FATAL_FAILURE(start_app());
    const json made = invoke("create_agent", {{"space", folder_.string()}, {"acpAgent", "lead"}});
    ASSERT_EQ(made["ok"], true) << made.dump();
    // The children name their opener by this id, so it is kept for picking them out of the tab
    // list.
    const std::string lead = made["value"].value("id", "");
    ASSERT_TRUE(holds("document.querySelectorAll('.rail .tab').length === 2"));
    // The app starts with one tab already in the rail, so the new one is the last of two. Without
    // the wait for the second tab, at(-1) could still be the startup tab and the prompt would go
    // to the wrong agent.
    eval("[...document.querySelectorAll('.rail .tab')].at(-1).click(); return null;");
    ASSERT_TRUE(shows(".composer textarea"));
    ASSERT_NO_FATAL_FAILURE(send_prompt("Split the work into two tabs"));

    // Each new tab was sent its own instructions as its first prompt.
    const auto kid_prompts =
        read_until([&] { return prompts(kid_log_); }, [](const auto& p) { return p.size() >= 2; }, 1500);
    // The wait ends at two or more prompts, while this demands exactly two, so a prompt sent twice
    // is caught if it is already in the log. The lead's log and the tab list in the message help
    // tell a tab that never opened from one that was never prompted.
    ASSERT_EQ(kid_prompts.size(), 2u) << text_of(".conversation") << "\n"
                                      << trelvin::testing::slurp(lead_log_).substr(0, 6000) << "\n"
                                      << tabs().dump();
    // The children start independently and share a log, so each instruction is searched for among
    // the prompts, not expected at an index.
    for (const std::string instructions : {"Fix the login redirect.", "Document the API."}) {
        SCOPED_TRACE(instructions);
        const auto it = std::find_if(kid_prompts.begin(), kid_prompts.end(), [&](const std::string& p) {
            return p.find(instructions) != std::string::npos;
        });
        ASSERT_NE(it, kid_prompts.end());
        // The instructions arrive inside a longer prompt that tells the child who started it,
        // which is why this searches the text instead of comparing the whole.
        EXPECT_NE(it->find("You were started by another agent, which is coordinating this work."),
                  std::string::npos)
            << *it;
    }

    // Both reports reach the lead, each as a prompt of its own, in the
    // application's words.
    const auto lead_prompts =
        read_until([&] { return prompts(lead_log_); }, [](const auto& p) { return p.size() >= 3; }, 1500);
    // Three prompts are the person's own plus one report per child. Two reports merged into a
    // single prompt would stop the count at two and fail here.
    ASSERT_EQ(lead_prompts.size(), 3u);
    const json list = tabs();
    std::vector<std::string> expected;
    for (const auto& tab : list) {
        // A tab without a parent yields null, which never equals the lead's id string, so the
        // startup tab and the lead itself are passed over and only the children remain.
        if (tab.value("parent", json()) != lead) continue;
        // A missing branch and an explicit null both fail this, so each child must have a git
        // branch recorded.
        EXPECT_NE(tab.value("branch", json()), nullptr) << tab.dump();
        // The expected text comes from the application's own function, fed with the names and
        // titles the app reports, so a change of wording there does not break this test.
        expected.push_back(trelvin::app::discussions::child_turn_report(tab["agent_name"].get<std::string>(),
                                                                        tab["title"].get<std::string>(),
                                                                        "Done with my task.", false));
    }
    ASSERT_EQ(expected.size(), 2u) << list.dump();
    // Prompt 0 is the person's, so the reports are the two after it. The size checked above is
    // also what makes reports[0] and reports[1] valid in the failure message.
    std::vector<std::string> reports(lead_prompts.begin() + 1, lead_prompts.end());
    // Either child may finish first, so each report may be in either prompt.
    for (const std::string& report : expected)
        EXPECT_NE(std::find_if(reports.begin(), reports.end(),
                               [&](const std::string& p) { return p.find(report) != std::string::npos; }),
                  reports.end())
            << report << "\nnot in:\n"
            << reports[0] << "\n---\n"
            << reports[1];

    // The rail lists the two children right under their opener.
    ASSERT_TRUE(holds("document.querySelectorAll('.rail li.child').length === 2"));
    // Each row becomes a pair of "is a child" and its title, for example [true, "Fix login"]. Only
    // the flags are checked; the titles make a failure readable.
    const json rows = eval(
        "return [...document.querySelectorAll('.rail li')].map(li => "
        "[li.classList.contains('child'), li.querySelector('.tab-title').textContent]);");
    // The four rows are the startup tab, the lead and the two children. With the lead at index 1,
    // children at 2 and 3 sit directly beneath their opener.
    ASSERT_EQ(rows.size(), 4u) << rows.dump();
    EXPECT_EQ(rows[2][0], true) << rows.dump();
    EXPECT_EQ(rows[3][0], true) << rows.dump();
    EXPECT_EQ(rows[1][0], false) << rows.dump();
    // The startup tab was never prompted, so three finished tabs out of four means the lead and
    // both children have ended their turns.
    ASSERT_TRUE(holds("document.querySelectorAll('.rail .status.done').length === 3"));
    shot("opened-tabs");

    // The lead's question is a card with its choices; the children's flags
    // are listed in the lead's tab.
    ASSERT_TRUE(holds("document.querySelectorAll('.needs-you .flag').length === 2"));
    // Both children raise the same caveat in the same words, so two entries show that equal flags
    // from different tabs are not merged. textContent gives the text as it stands in the DOM,
    // without layout collapsing spaces, so the match also proves the padding was removed.
    EXPECT_EQ(eval("return [...document.querySelectorAll('.needs-you .flag-line')].map(e => e.textContent);"),
              json({"Did not run the tests.", "Did not run the tests."}));
    EXPECT_EQ(text_of(".needs-you .flag-kind"), "Not tested");
    ASSERT_TRUE(shows(".needs-you .ask-card"));
    // The lead is agent-2 because the startup tab came before it. The card names the asking agent
    // in front of the question.
    EXPECT_EQ(text_of(".ask-card .ask-line"), "agent-2 asks Which first?");
    EXPECT_EQ(eval("return [...document.querySelectorAll('.ask-card .ask-choice')].map(e => e.textContent);"),
              json({"Login", "Docs"}));
    shot("needs-you");

    // A choice goes to the lead as the person's answer quoting the question.
    click(".ask-card .ask-choice");
    const auto answered =
        read_until([&] { return prompts(lead_log_); }, [](const auto& p) { return p.size() >= 4; }, 1500);
    ASSERT_EQ(answered.size(), 4u);
    // Index 3 follows the person's prompt and the two reports. The question is quoted as a "> "
    // line, then a blank line and the label of the first choice, so the agent can tell which
    // question is being answered.
    EXPECT_EQ(answered[3], "> Which first?\n\nLogin");
    EXPECT_TRUE(holds("document.querySelector('.ask-card') === null"));

    // A flag acknowledged stays listed, marked seen, and can be undone.
    click(".needs-you .flag-ack");
    // The same button serves both directions: the click adds the `seen` class and turns its label
    // to "Undo", and a second click takes the class away again.
    EXPECT_TRUE(holds("document.querySelectorAll('.needs-you .flag.seen').length === 1"));
    EXPECT_EQ(text_of(".needs-you .flag.seen .flag-ack"), "Undo");
    click(".needs-you .flag.seen .flag-ack");
    EXPECT_TRUE(holds("document.querySelectorAll('.needs-you .flag.seen').length === 0"));
}

// The lead sets the two tabs it opened to discuss; each says its piece, the
// person speaks into the discussion from the window and then stops it.
TEST_F(OpenedTabsPage, ADiscussionOfTwoAgentsAndThePersonEnds) {
    const std::string init =
        "on initialize\n  reply "
        "{\"protocolVersion\":1,\"agentCapabilities\":{\"loadSession\":true,\"mcpCapabilities\":{\"http\":"
        "true}}}\n";
    const json tasks = {{"provider", "kid"},
                        {"tasks",
                         {{{"title", "Look at SQLite"}, {"instructions", "Weigh SQLite."}},
                          {{"title", "Look at Postgres"}, {"instructions", "Weigh Postgres."}}}}};
    // The participants are named before any tab exists, which works because names follow the order
    // of creation: the lead is the second tab, so the two it opens become agent-3 and agent-4. The
    // limit of 8 rounds leaves room for the person to end the discussion, as each child speaks
    // only once.
    const json start = {
        {"topic", "Which database?"}, {"participants", {"agent-3", "agent-4"}}, {"max_rounds", 8}};
    // Replies to the prompt request and so ends the turn; it has to be the last step of its block.
    const std::string end = "  reply {\"stopReason\":\"end_turn\"}\n";
    // The lead starts the discussion on its second prompt, the first report to reach it. Both
    // children play one script: a look at the task, one `say`, then "Ok." with no further `say`,
    // which keeps the number of spoken turns at two. The script names the discussion "d1" in
    // advance, so it depends on this being the first one in a fresh app.
    configure_agents(
        init + "on session/prompt\n  mcp_call open_tabs " + tasks.dump() + "\n" + chunk("Opened.") + end +
            "on session/prompt\n  mcp_call start_discussion " + start.dump() + "\n" + chunk("Started.") +
            end + "on session/prompt\n" + chunk("Noted.") + end,
        init + "on session/prompt\n" + chunk("Looked.") + end +
            "on session/prompt\n  mcp_call say {\"discussion\":\"d1\",\"text\":\"Mine is enough.\"}\n" +
            chunk("Said.") + end + "on session/prompt\n" + chunk("Ok.") + end);
    ASSERT_NO_FATAL_FAILURE(make_repository());
    ASSERT_NO_FATAL_FAILURE(start_app());
    const json made = invoke("create_agent", {{"space", folder_.string()}, {"acpAgent", "lead"}});
    ASSERT_EQ(made["ok"], true) << made.dump();
    ASSERT_TRUE(holds("document.querySelectorAll('.rail .tab').length === 2"));
    eval("[...document.querySelectorAll('.rail .tab')].at(-1).click(); return null;");
    ASSERT_TRUE(shows(".composer textarea"));
    ASSERT_NO_FATAL_FAILURE(send_prompt("Have two tabs settle the database"));
    // The panel is opened without waiting for the discussion, which starts only after a child has
    // reported; the next check waits for it to appear.
    click(".pane-head .discussions-toggle");
    ASSERT_TRUE(shows(".discussion[data-id=d1]")) << text_of(".discussions-panel");
    EXPECT_EQ(text_of(".discussion-topic"), "Which database?");
    ASSERT_TRUE(holds("document.querySelectorAll('.discussion-turn.say').length === 2"))
        << text_of(".discussions-panel");
    // Both children say the same words, so the speakers' names tell the turns apart. They come in
    // the order in which the participants were given.
    EXPECT_EQ(
        eval("return [...document.querySelectorAll('.discussion-turn.say b')].map(b => b.textContent);"),
        json({"agent-3", "agent-4"}));

    // The person's words, then the stop.
    type_into(".discussion-say input", "Keep it simple.");
    click(".discussion-say-button");
    // The person's turn has to be listed before the stop is clicked, or the stop could overtake
    // the words and leave nothing to check.
    ASSERT_TRUE(holds("document.querySelector('.discussion-turn.person') !== null"));
    EXPECT_NE(text_of(".discussion-turn.person").find("Keep it simple."), std::string::npos);
    click(".discussion-stop");
    ASSERT_TRUE(shows(".discussion.stopped"));
    EXPECT_EQ(text_of(".discussion-state"), "Stopped by you");
    // A stopped discussion takes no more words, so its input is gone from the page. The list
    // fetched next confirms the state in the app itself, beyond what the page shows.
    EXPECT_TRUE(holds("document.querySelector('.discussion-say') === null"));
    const json list = invoke("discussions")["value"];
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["state"], "stopped");
    shot("discussion-stopped");
}

// The shapes agent programs give the bridge's ask and flag calls: a
// "Tool: trelvin/ask" title with the arguments nested, a title with no input
// at all, and the usual prefixed name. Each call reaches the bridge, and
// each question and flag shows once, whatever its title.
TEST_F(OpenedTabsPage, QuestionsAndFlagsShowWhateverTheAgentTitlesTheCall) {
    const std::string init =
        "on initialize\n  reply "
        "{\"protocolVersion\":1,\"agentCapabilities\":{\"loadSession\":true,\"mcpCapabilities\":{\"http\":"
        "true}}}\n";
    const json first = {{"question", "Ship it now?"}, {"choices", {"Yes", "Not yet"}}};
    const json second = {{"question", "Which branch?"}};
    const json third = {{"question", "Tag the release?"}, {"choices", {"Tag it"}}};
    const json caveat = {{"kind", "risk"}, {"text", "The migration is untested."}};
    const json skipped = {{"kind", "skipped"}, {"text", "No docs yet."}};
    const json partial = {{"kind", "partial"}, {"text", "Only the API is done."}};
    // Writes a call as three steps: the announcement, the real bridge call, the completion. `raw`
    // is only what the agent reports, while `args` is what the bridge receives. With a null `raw`
    // the rawInput key is left out altogether, so a2 announces "trelvin: ask" with no arguments
    // although the bridge gets {"question":"Which branch?"}.
    auto shaped = [](const std::string& id, const std::string& title, const json& raw,
                     const std::string& tool, const json& args) {
        json call = {{"sessionUpdate", "tool_call"},
                     {"toolCallId", id},
                     {"title", title},
                     {"kind", "other"},
                     {"status", "pending"}};
        if (!raw.is_null()) call["rawInput"] = raw;
        return "  update " + call.dump() + "\n  mcp_call " + tool + " " + args.dump() + "\n  update " +
               json{{"sessionUpdate", "tool_call_update"}, {"toolCallId", id}, {"status", "completed"}}
                   .dump() +
               "\n";
    };
    // All six calls run in a single turn, and none of the questions sets replaces_earlier, so the
    // three cards are expected side by side. The second block receives the answer. The "kid" agent
    // gets only the initialize step because no tab is opened here.
    configure_agents(init + "on session/prompt\n" +
                         shaped("a1", "Tool: trelvin/ask", {{"arguments", first}}, "ask", first) +
                         shaped("a2", "trelvin: ask", nullptr, "ask", second) +
                         shaped("a3", "mcp__trelvin__ask", third, "ask", third) +
                         shaped("f1", "Tool: trelvin/flag", {{"arguments", caveat}}, "flag", caveat) +
                         shaped("f2", "trelvin: flag", nullptr, "flag", skipped) +
                         shaped("f3", "mcp__trelvin__flag", partial, "flag", partial) +
                         chunk("Asked three.") +
                         "  reply {\"stopReason\":\"end_turn\"}\non session/prompt\n" + chunk("Thanks.") +
                         "  reply {\"stopReason\":\"end_turn\"}\n",
                     init);
    ASSERT_NO_FATAL_FAILURE(make_repository());
    ASSERT_NO_FATAL_FAILURE(start_app());
    const json made = invoke("create_agent", {{"space", folder_.string()}, {"acpAgent", "lead"}});
    ASSERT_EQ(made["ok"], true) << made.dump();
    ASSERT_TRUE(holds("document.querySelectorAll('.rail .tab').length === 2"));
    eval("[...document.querySelectorAll('.rail .tab')].at(-1).click(); return null;");
    ASSERT_TRUE(shows(".composer textarea"));
    ASSERT_NO_FATAL_FAILURE(send_prompt("Ask me what you need"));

    // Each question reaches the app twice, as a reported call and through the bridge, so a count
    // of three shows the two were matched up.
    ASSERT_TRUE(holds("document.querySelectorAll('.needs-you .ask-card').length === 3", 1500))
        << text_of(".conversation");
    // The pattern drops the asker, turning "agent-2 asks Ship it now?" into "Ship it now?". It is
    // greedy and cuts up to the last " asks ", so a question used here must not contain that word
    // between spaces.
    EXPECT_EQ(eval("return [...document.querySelectorAll('.ask-card .ask-line')].map(e => "
                   "e.textContent.replace(/^.* asks /, ''));"),
              json({"Ship it now?", "Which branch?", "Tag the release?"}));
    ASSERT_TRUE(holds("document.querySelectorAll('.needs-you .flag').length === 3"));
    EXPECT_EQ(eval("return [...document.querySelectorAll('.needs-you .flag-line')].map(e => e.textContent);"),
              json({"The migration is untested.", "No docs yet.", "Only the API is done."}));
    shot("asks-of-three-shapes");

    // An answer on the card that came with no input reaches the agent.
    eval(
        "const card = [...document.querySelectorAll('.ask-card')][1];"
        "const input = card.querySelector('.ask-own input');"
        "input.value = 'main'; input.dispatchEvent(new Event('input', {bubbles: true})); return null;");
    // Setting a value from script fires no event, hence the input event dispatched above.
    // Submitting in a script of its own gives the page a chance to take in the text first, and the
    // card is looked up again in case it was redrawn. Index 1 is the second question, the one
    // announced without input.
    eval(
        "[...document.querySelectorAll('.ask-card')][1].querySelector('.ask-own "
        "button[type=submit]').click();"
        "return null;");
    const auto answered =
        read_until([&] { return prompts(lead_log_); }, [](const auto& p) { return p.size() >= 2; }, 1500);
    ASSERT_EQ(answered.size(), 2u);
    // Prompt 0 is the person's request, so the typed answer is prompt 1, quoted in the same form
    // as a clicked choice. The two unanswered cards stay.
    EXPECT_EQ(answered[1], "> Which branch?\n\nmain");
    EXPECT_TRUE(holds("document.querySelectorAll('.needs-you .ask-card').length === 2"));
}

// An agent asks permission for the bridge's check_tabs under a title that
// names nothing: at level "edits" the call runs without a card; at "ask"
// the card names the tool and its arguments.
TEST_F(OpenedTabsPage, TheAppsOwnReadToolPassesAtEditsAndIsNamedOnItsCardAtAsk) {
    const std::string init =
        "on initialize\n  reply "
        "{\"protocolVersion\":1,\"agentCapabilities\":{\"loadSession\":true,\"mcpCapabilities\":{\"http\":"
        "true}}}\n";
    // The title names no tool and the kind is "other", so the tool can be recognised only by the
    // server and tool names under _meta. "agent-9" occurs nowhere but in this rawInput, and the
    // actual call passes {}, so seeing it on the card proves the card shows the arguments of the
    // request.
    const json permission = {{"sessionId", "sess-1"},
                             {"toolCall",
                              {{"toolCallId", "c1"},
                               {"title", "Approve MCP tool call"},
                               {"kind", "other"},
                               {"_meta", {{"server", "trelvin"}, {"tool", "check_tabs"}}},
                               {"rawInput", {{"tabs", {"agent-9"}}}}}},
                             {"options",
                              {{{"optionId", "yes"}, {"name", "Allow"}, {"kind", "allow_once"}},
                               {{"optionId", "no"}, {"name", "Reject"}, {"kind", "reject_once"}}}}};
    // The permission request precedes the bridge call, as with an agent that asks before acting.
    // The turn is scripted twice, once for each level tried.
    const std::string turn = "on session/prompt\n  request session/request_permission " + permission.dump() +
                             "\n  mcp_call check_tabs {}\n" + chunk("Checked.") +
                             "  reply {\"stopReason\":\"end_turn\"}\n";
    configure_agents(init + turn + turn, init);
    ASSERT_NO_FATAL_FAILURE(make_repository());
    ASSERT_NO_FATAL_FAILURE(start_app());
    const json made = invoke("create_agent", {{"space", folder_.string()}, {"acpAgent", "lead"}});
    ASSERT_EQ(made["ok"], true) << made.dump();
    const std::string tab = made["value"].value("id", "");
    ASSERT_TRUE(holds("document.querySelectorAll('.rail .tab').length === 2"));
    eval("[...document.querySelectorAll('.rail .tab')].at(-1).click(); return null;");
    ASSERT_TRUE(shows(".composer textarea"));

    ASSERT_EQ(invoke("set_tab_level", {{"session", tab}, {"level", "edits"}})["ok"], true);
    ASSERT_NO_FATAL_FAILURE(send_prompt("Check your tabs"));
    // The absence of a card means something only after the turn is over; checked earlier, it would
    // also hold because the request had not yet arrived. The selector is limited to the active
    // row, which is the lead's.
    ASSERT_TRUE(holds("document.querySelector('.rail li.active .status.done') !== null", 1500))
        << text_of(".pane");
    EXPECT_EQ(eval("return document.querySelector('.approval') === null;"), true);
    // In ACP "selected" means an option was chosen, as opposed to "cancelled", so the request was
    // answered although nobody clicked anything.
    EXPECT_NE(trelvin::testing::slurp(lead_log_).find("\"outcome\":\"selected\""), std::string::npos);

    // The level is changed between turns on the same tab, so the same request now has to wait for
    // the person.
    ASSERT_EQ(invoke("set_tab_level", {{"session", tab}, {"level", "ask"}})["ok"], true);
    ASSERT_NO_FATAL_FAILURE(send_prompt("Check them again"));
    ASSERT_TRUE(shows(".approval .approve")) << text_of(".pane");
    // The text is read once, before the approval removes the card. It must name the tool, show the
    // argument and not fall back to the wording for a call the app cannot identify.
    const std::string card = text_of(".approval");
    EXPECT_NE(card.find("Trelvin's check_tabs"), std::string::npos) << card;
    EXPECT_NE(card.find("agent-9"), std::string::npos) << card;
    EXPECT_EQ(card.find("could not work out"), std::string::npos) << card;
    shot("own-tool-card");
    click(".approval .approve");
    ASSERT_TRUE(holds("document.querySelector('.approval') === null"));
}

// A child's permission request goes to the agent that opened the tab when the person has allowed
// this in the settings. Here the opener never decides, so the person takes the request over from
// the child's tab and approves it there.
TEST_F(OpenedTabsPage, ACallTheOpenerHoldsIsTakenOverByThePerson) {
    const std::string init =
        "on initialize\n  reply "
        "{\"protocolVersion\":1,\"agentCapabilities\":{\"loadSession\":true,\"mcpCapabilities\":{\"http\":"
        "true}}}\n";
    const json tasks = {{"provider", "kid"},
                        {"tasks", {{{"title", "Notes"}, {"instructions", "Write the notes."}}}}};
    // Unlike the bridge's own read tool in the test before, this is an "execute" call, which needs
    // somebody's decision.
    const json permission = {
        {"sessionId", "sess-1"},
        {"toolCall", {{"toolCallId", "c1"}, {"title", "Run make deploy"}, {"kind", "execute"}}},
        {"options",
         {{{"optionId", "yes"}, {"name", "Allow"}, {"kind", "allow_once"}},
          {{"optionId", "no"}, {"name", "Reject"}, {"kind", "reject_once"}}}}};
    // The lead stays busy with the request's message, so it neither answers
    // nor lets its turn end and hand the request on by itself.
    configure_agents(init + "on session/prompt\n  mcp_call open_tabs " + tasks.dump() + "\n" +
                         chunk("Opened one.") +
                         "  reply {\"stopReason\":\"end_turn\"}\non session/prompt\n  sleep 20000\n"
                         "  reply {\"stopReason\":\"end_turn\"}\n",
                     init + "on session/prompt\n  request session/request_permission " + permission.dump() +
                         "\n" + chunk("Deployed.") + "  reply {\"stopReason\":\"end_turn\"}\n");
    ASSERT_NO_FATAL_FAILURE(make_repository());
    ASSERT_NO_FATAL_FAILURE(start_app());

    // The person lets opening agents decide for their tabs.
    click(".titlebar .open-settings");
    click(".settings-page-link[data-page=approvals]");
    ASSERT_TRUE(shows(".approval-settings .parent-approvals"));
    // The choice of scope is disabled until approvals by opening agents are switched on, so this
    // also pins the setting as off by default. After the switch, "beyond" is the scope already
    // chosen, and the rest of the test runs with it.
    EXPECT_TRUE(eval("return document.querySelector('.parent-scope').disabled;").get<bool>());
    click(".parent-approvals");
    ASSERT_TRUE(holds("!document.querySelector('.parent-scope').disabled"));
    EXPECT_TRUE(
        eval("return document.querySelector('.parent-scope input[value=beyond]').checked;").get<bool>());
    shot("approval-settings");
    click(".settings-close");
    ASSERT_TRUE(holds("document.querySelector('.settings') === null"));

    const json made = invoke("create_agent", {{"space", folder_.string()}, {"acpAgent", "lead"}});
    ASSERT_EQ(made["ok"], true) << made.dump();
    ASSERT_TRUE(holds("document.querySelectorAll('.rail .tab').length === 2"));
    eval("[...document.querySelectorAll('.rail .tab')].at(-1).click(); return null;");
    ASSERT_TRUE(shows(".composer textarea"));
    ASSERT_NO_FATAL_FAILURE(send_prompt("Write the notes in a tab of its own"));

    // The child's call waits on its opener: its card says who decides.
    ASSERT_TRUE(holds("document.querySelector('.rail li.child .tab') !== null", 1500));
    // The request belongs to the child's tab, so that tab has to be in front before its card can
    // be looked for. The child row is waited for first, since the click would otherwise hit null.
    eval("document.querySelector('.rail li.child .tab').click(); return null;");
    ASSERT_TRUE(holds("document.querySelector('.approval.by-parent') !== null", 1500))
        << text_of(".pane") << "\n"
        << tabs().dump();
    const std::string lead_name = made["value"]["agent_name"].get<std::string>();
    EXPECT_EQ(text_of(".approval.by-parent .approval-holder"), lead_name + " decides this");
    // While the opener holds the request the card has no approve button; taking it over is the
    // person's way to decide.
    EXPECT_FALSE(eval("return document.querySelector('.approval.by-parent .approve') !== null;").get<bool>());
    shot("approval-held-by-parent");

    // The person takes it over and approves it; the child goes on.
    click(".approval.by-parent .escalate");
    // The same request is now shown as an ordinary card. Waiting for it to lose `by-parent`
    // matters because the approve button clicked next does not exist before that.
    ASSERT_TRUE(holds("document.querySelector('.approval:not(.by-parent) .approve') !== null"))
        << text_of(".pane");
    click(".approval .approve");
    ASSERT_TRUE(holds("document.querySelector('.approval') === null"));
    // The child's script goes on past the request only to say "Deployed." and reply, so a finished
    // status shows the approval reached it. Its log then holds the chosen option's outcome.
    EXPECT_TRUE(holds("document.querySelector('.rail li.child .status.done') !== null")) << tabs().dump();
    EXPECT_NE(trelvin::testing::slurp(kid_log_).find("\"outcome\":\"selected\""), std::string::npos);
}

}  // namespace
