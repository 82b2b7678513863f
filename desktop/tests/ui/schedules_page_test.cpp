// The schedules pane in the real window on a private X server, with real
// git and the fake agent: a daily schedule made in the editor, run at once,
// its run listed and leading to its tab, then to its stored conversation
// once the tab is gone; an agent's proposal (sent, and
// made by an asking tab's create_schedule) opening the editor filled in; an
// agent's save shown with Open and Delete; a job running the folder's own
// workflow.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/workspace_page.hpp"

namespace {

using json = nlohmann::json;

// Drives the schedules pane through clicks and typed fields in the page, then reads the same state
// back through the backend's "schedules" command, so that what is shown and what is stored are
// both checked. Each test calls open_schedules before it touches the page; that lays down the fake
// agent's script, starts the app and leaves an empty pane open. The script decides how long a turn
// lasts and what the agent asks for, and emit stands in for events that would otherwise come from
// the backend. As the page changes some time after a click, steps wait with shows, holds or
// read_until before the next one relies on them.
class SchedulesPage : public trelvin::testing::WorkspacePage {
protected:
    // A tab of the fake agent on the repository, the schedules pane open.
    void open_schedules(const std::string& scenario) {
        // The script has to be in place before create_agent below brings up the fake agent that
        // plays it.
        configure(scenario);
        // A failed ASSERT only returns from the function it stands in, so each helper call is
        // wrapped to make this one stop as well; the tests wrap their call of open_schedules for
        // the same reason.
        ASSERT_NO_FATAL_FAILURE(make_repository());
        ASSERT_NO_FATAL_FAILURE(start_app());
        const json made = invoke("create_agent", {{"space", folder_.string()}, {"acpAgent", "fake"}});
        ASSERT_EQ(made["ok"], true) << made.dump();
        tab_ = made["value"]["id"].get<std::string>();
        // One tab is there already and the new one makes two. Without this wait, at(-1) on the
        // next line could pick the older tab and open the pane there.
        ASSERT_TRUE(holds("document.querySelectorAll('.rail .tab').length === 2"));
        eval("[...document.querySelectorAll('.rail .tab')].at(-1).click(); return null;");
        click(".pane-head .schedules-toggle");
        // The empty list is a precondition of the tests: they later expect exactly one job, or
        // take the first one as their own.
        ASSERT_TRUE(shows(".schedules-panel .schedules-empty"));
    }

    void emit(const std::string& event, const json& payload) {
        // Puts the event on the bus to "main" without waiting for the page to react, so callers
        // follow it with a wait or with a click on what it brings up.
        request({{"op", "bus_emit"}, {"to", "main"}, {"event", event}, {"payload", payload}});
    }

    // Waits (bounded) until the text of `selector` holds `part`.
    bool reads_until(const std::string& selector, const std::string& part) {
        // Dumping a string as JSON gives a quoted and escaped JavaScript literal, so quotes in a
        // selector or text cannot break the expression. A missing element reads as empty text and
        // the wait goes on instead of throwing; an empty part would match at once.
        return holds("(document.querySelector(" + json(selector).dump() + ")?.textContent ?? '').includes(" +
                     json(part).dump() + ")");
    }

    std::string tab_;
};

TEST_F(SchedulesPage, ADailyScheduleIsMadeRunAtOnceAndItsRunShown) {
    // The run's turn lasts a moment, long enough to see its tab, and
    // answers without changing anything.
    const json answer = {{"sessionUpdate", "agent_message_chunk"},
                         {"content", {{"type", "text"}, {"text", "Nothing to change."}}}};
    // The sleep keeps the run's tab open while the test reads its name and clicks through to it.
    // The answer's text is looked for again later, in the stored conversation.
    ASSERT_NO_FATAL_FAILURE(open_schedules("on session/prompt\n  sleep 2500\n  update " + answer.dump() +
                                           "\n  reply {\"stopReason\":\"end_turn\"}\n"));
    EXPECT_EQ(text_of(".schedules-empty"), "No schedules yet.");

    click(".schedules-new");
    ASSERT_TRUE(shows(".schedule-editor"));
    // The kind is never set in this test, so the time typed below and the stored schedule both
    // depend on daily being the default.
    EXPECT_EQ(eval("return document.querySelector('.schedule-kind').value;"), "daily");
    type_into(".schedule-name", "Morning check");
    type_into(".schedule-prompt", "Look over yesterday's changes.");
    type_into(".schedule-time", "07:30");
    // A command that may never run unattended is refused at its own row.
    click(".schedule-allow-add");
    click(".schedule-allow-add");
    // Both rows must exist before the script below fills them by index; with only one, e[1] would
    // be undefined and the script would throw.
    ASSERT_TRUE(holds("document.querySelectorAll('.schedule-allow-entry').length === 2"));
    // The rows share one class, so they are told apart by position. Setting a value from script
    // fires no event, so an input event is dispatched by hand for the page to notice the change.
    eval(
        "const e = document.querySelectorAll('.schedule-allow-entry');"
        "for (const [i, v] of [[0, 'npm test'], [1, 'rm -rf build']]) {"
        "  e[i].value = v; e[i].dispatchEvent(new Event('input', {bubbles: true})); }"
        "return null;");
    click(".schedule-save");
    ASSERT_TRUE(shows(".schedule-allow-row.refused .schedule-allow-reason")) << text_of(".schedules-panel");
    // querySelector gives the first match, so this also shows that the row above, "npm test", was
    // not refused.
    EXPECT_EQ(eval("return document.querySelector('.schedule-allow-row.refused input').value;"),
              "rm -rf build");
    EXPECT_NE(text_of(".schedule-allow-reason").find("never allowed"), std::string::npos)
        << text_of(".schedule-allow-reason");
    // One refused command holds back the whole schedule: nothing is stored, not even a job with
    // just the accepted command.
    EXPECT_EQ(invoke("schedules")["value"], json::array());
    shot("schedule-allow-refused");

    click(".schedule-allow-row.refused .schedule-allow-remove");
    ASSERT_TRUE(holds("document.querySelectorAll('.schedule-allow-entry').length === 1"));
    click(".schedule-save");
    ASSERT_TRUE(shows(".schedule-item")) << text_of(".schedules-panel");
    const json listed = invoke("schedules")["value"];
    // The size is asserted before indexing, since reading past the end of a const json array is
    // undefined. job is a reference into listed, which has to outlive it.
    ASSERT_EQ(listed.size(), 1u) << listed.dump();
    const json& job = listed[0];
    EXPECT_EQ(job["name"], "Morning check");
    // The whole object is compared, so a field left over from another kind, such as hours, would
    // fail here.
    EXPECT_EQ(job["schedule"], json({{"kind", "daily"}, {"at", "07:30"}}));
    EXPECT_EQ(job["allow"], json::array({"npm test"}));
    EXPECT_EQ(job["folder"], folder_.string());
    EXPECT_EQ(job["agent"], "fake");
    EXPECT_EQ(job["on"], true);
    EXPECT_EQ(text_of(".schedule-item-when"), "Daily at 07:30");
    EXPECT_EQ(text_of(".schedule-item-last"), "Not run yet");

    // Switched off from the list, and on again.
    click(".schedule-item-on");
    ASSERT_TRUE(holds("!document.querySelector('.schedule-item-on').checked"));
    // The checkbox can change before the backend has stored the new value, so the stored one is
    // polled rather than read once.
    EXPECT_EQ(trelvin::testing::read_until([&] { return invoke("schedules")["value"][0]["on"]; },
                                           [](const json& on) { return on == false; }, 500),
              false);
    click(".schedule-item-on");
    EXPECT_EQ(trelvin::testing::read_until([&] { return invoke("schedules")["value"][0]["on"]; },
                                           [](const json& on) { return on == true; }, 500),
              true);

    // Run now: the run shows while its tab works, and leads to that tab.
    click(".schedule-item-pick");
    click(".schedule-run");
    ASSERT_TRUE(shows(".schedule-run-item")) << text_of(".schedules-panel");
    ASSERT_TRUE(shows(".schedule-run-tab")) << text_of(".schedules-panel");
    shot("schedule-running");
    // Read before the click, which leaves the pane for the conversation. The name is used again to
    // match the stored run and to tell when the tab has gone.
    const std::string run_tab = text_of(".schedule-run-tab");
    click(".schedule-run-tab");
    ASSERT_TRUE(shows(".conversation"));
    const json active = eval(
        "return document.querySelector('.rail .tab[aria-current=\"true\"] .tab-who')"
        "?.textContent ?? '';");
    const json runs = invoke("schedules")["value"][0]["runs"];
    ASSERT_EQ(runs.size(), 1u) << runs.dump();
    EXPECT_EQ(runs[0]["tab"], run_tab);
    // Only the start is compared, because the rail's label may hold more text after the tab's
    // name.
    EXPECT_TRUE(active.get<std::string>().starts_with(run_tab)) << active.dump() << " " << run_tab;

    // The run comes to its end and its quiet tab closes; the tab shown
    // after it keeps its own view, where the list's line says so.
    const json ended = trelvin::testing::read_until(
        [&] { return invoke("schedules")["value"][0]["runs"][0]; },
        [](const json& run) { return run["status"] != "running" && run["status"] != "waiting"; }, 1500);
    // The wait above ends on any status but running and waiting, so a run that ended some other
    // way is reported here with its dump instead of using up the whole wait.
    ASSERT_EQ(ended["status"], "quiet") << ended.dump();
    ASSERT_TRUE(
        holds("![...document.querySelectorAll('.rail .tab .tab-who')].some(e => e.textContent.startsWith(" +
              json(run_tab).dump() + "))"));
    // The button is a toggle: pressed while the pane is open, it would close it. Whether the pane
    // is open here depends on the view of the tab that is now shown.
    if (eval("return document.querySelector('.schedules-panel') === null;") == true)
        click(".pane-head .schedules-toggle");
    ASSERT_TRUE(shows(".schedule-item"));
    const std::string detail = ended["detail"].get<std::string>();
    // The expected text comes from the stored run, so the list is held to the backend's exact
    // wording without repeating it here.
    ASSERT_TRUE(
        holds("document.querySelector('.schedule-item-last')?.textContent === " + json(detail).dump()))
        << text_of(".schedules-panel");
    click(".schedule-item-pick");
    ASSERT_TRUE(shows(".schedule-run-item"));
    EXPECT_EQ(text_of(".schedule-run-status"), ended["status"].get<std::string>());
    // A quiet run's tab is closed, so the run no longer leads to one.
    EXPECT_TRUE(holds("document.querySelector('.schedule-run-tab') === null"))
        << text_of(".schedule-run-list");
    shot("schedule-ran");

    // It opens its stored conversation instead, as a saved one opens; the
    // list of saved conversations holds it once.
    const json kept = invoke("schedules")["value"][0]["runs"][0];
    // The run is read afresh, since the earlier copy was taken as soon as the status changed and
    // may be older than the saved number.
    ASSERT_TRUE(kept["saved"].is_number_integer()) << kept.dump();
    click(".schedule-run-saved");
    ASSERT_TRUE(shows(".saved .saved-view .transcript .t-msg.assistant")) << text_of(".saved");
    // The full list of messages is compared, so the prompt and the answer must each appear once
    // and in this order.
    EXPECT_EQ(eval("return [...document.querySelectorAll('.saved .transcript .t-msg')].map(m => "
                   "m.textContent.trim());"),
              json({"Look over yesterday's changes.", "Nothing to change."}));
    EXPECT_EQ(text_of(".saved-closed"), "Its tab was closed: read it here.");
    ASSERT_TRUE(holds("document.querySelector('#saved-hits .hit') !== null"));
    EXPECT_EQ(eval("return [...document.querySelectorAll('#saved-hits .hit-title')].map(e => e.textContent)"
                   ".filter(t => t.startsWith('Morning check')).length;"),
              1)
        << text_of("#saved-hits");
    // The hit marked as chosen has to be this run's, which shows that the list follows the
    // conversation that was opened.
    EXPECT_EQ(eval("return document.querySelector('#saved-hits .hit.chosen .hit-title')?.textContent ?? '';")
                  .get<std::string>()
                  .starts_with("Morning check"),
              true)
        << text_of("#saved-hits");
    shot("schedule-run-conversation");
}

// A run whose agent asks for a command nobody allowed: the run's line says
// which command was refused and in which tab, which it leads to.
TEST_F(SchedulesPage, ARunSaysWhatWasRefusedAndWhere) {
    // The agent offers both an allowing and a rejecting option. The job made below is given no
    // allowed commands and the test never answers the request, so the refusal comes from the app
    // itself.
    const json permission = {
        {"sessionId", "sess-1"},
        {"toolCall", {{"toolCallId", "c1"}, {"title", "rm -rf build"}, {"kind", "execute"}}},
        {"options", json::array({{{"optionId", "yes"}, {"name", "Allow"}, {"kind", "allow_once"}},
                                 {{"optionId", "no"}, {"name", "Reject"}, {"kind", "reject_once"}}})}};
    // The sleep after the request leaves the tab open long enough for the refusal to be read and
    // the tab visited before the turn ends.
    ASSERT_NO_FATAL_FAILURE(open_schedules("on session/prompt\n  request session/request_permission " +
                                           permission.dump() +
                                           "\n  sleep 3000\n  reply {\"stopReason\":\"end_turn\"}\n"));
    click(".schedules-new");
    ASSERT_TRUE(shows(".schedule-editor"));
    type_into(".schedule-name", "Tidy");
    type_into(".schedule-prompt", "Clean the build.");
    click(".schedule-save");
    ASSERT_TRUE(shows(".schedule-item")) << text_of(".schedules-panel");
    click(".schedule-item-pick");
    click(".schedule-run");
    ASSERT_TRUE(shows(".schedule-run-tab")) << text_of(".schedules-panel");
    const std::string run_tab = text_of(".schedule-run-tab");
    // While the tab is open the line names the command: for a tab called agent-2 it would read
    // "Refused in agent-2: rm -rf build".
    ASSERT_TRUE(reads_until(".schedule-run-refusals", "Refused in " + run_tab + ": rm -rf build"))
        << text_of(".schedule-run-list");
    shot("schedule-refused");
    click(".schedule-run-tab");
    ASSERT_TRUE(shows(".conversation"));
    EXPECT_TRUE(
        holds("document.querySelector('.rail .tab[aria-current=\"true\"] "
              ".tab-who')?.textContent.startsWith(" +
              json(run_tab).dump() + ")"));
    // Once the quiet run's tab has closed, the count and the tab stay said once.
    const json ended =
        trelvin::testing::read_until([&] { return invoke("schedules")["value"][0]["runs"][0]; },
                                     [](const json& run) { return run["archived"] == true; }, 1500);
    // The wait is for the archived mark rather than for a final status. It is bounded and can come
    // back without the mark, so the value is checked again here.
    ASSERT_EQ(ended["archived"], true) << ended.dump();
    ASSERT_TRUE(
        holds("![...document.querySelectorAll('.rail .tab .tab-who')].some(e => e.textContent.startsWith(" +
              json(run_tab).dump() + "))"));
    if (eval("return document.querySelector('.schedules-panel') === null;") == true)
        click(".pane-head .schedules-toggle");
    click(".schedule-item-pick");
    // With the tab gone the line gives a count in place of the command. The detail checked below
    // must then be just "no changes", without telling of the refusal a second time.
    ASSERT_TRUE(reads_until(".schedule-run-refusals", "1 call refused in " + run_tab + ", since closed"))
        << text_of(".schedule-run-list");
    EXPECT_EQ(text_of(".schedule-run-detail"), "no changes");
}

TEST_F(SchedulesPage, AnAgentsProposalOpensTheEditorFilledIn) {
    ASSERT_NO_FATAL_FAILURE(open_schedules("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n"));
    // The pane is closed first, so that the editor showing up later can only be the proposal's
    // doing.
    click(".pane-head .schedules-toggle");
    ASSERT_TRUE(holds("document.querySelector('.schedules-panel') === null"));

    // The name is markup on purpose. Put into the page as HTML, its image would fail to load and
    // set window.__ran, which is read further down; shown as text, it leaves that unset.
    const json proposal = {{"id", ""},
                           {"name", "<img src=x onerror=\"window.__ran=1\">"},
                           {"space", folder_.string()},
                           {"folder", folder_.string()},
                           {"agent", "fake"},
                           {"model", "small"},
                           {"prompt", "Tidy the imports."},
                           {"schedule", {{"kind", "every"}, {"hours", 4}}},
                           {"on", true},
                           {"skip_if_unchanged", true},
                           {"allow", json::array({"cargo fmt"})},
                           {"deleted", false},
                           {"created_by", "agent-2"},
                           {"created_by_session", nullptr},
                           {"last_slot", 0},
                           {"last_head", nullptr},
                           {"runs", json::array()}};
    emit("schedule-proposed", proposal);
    ASSERT_TRUE(shows(".schedules-panel .schedule-editor"));
    const json fields = eval(
        "const q = (s) => document.querySelector(s);"
        "return {name: q('.schedule-name').value, prompt: q('.schedule-prompt').value,"
        " kind: q('.schedule-kind').value, hours: q('.schedule-hours').value, model: "
        "q('.schedule-model').value,"
        " skip: q('.schedule-skip').checked, on: q('.schedule-on').checked,"
        " allow: [...document.querySelectorAll('.schedule-allow-entry')].map((e) => e.value)};");
    // An input's value is text, so the number 4 in the proposal reads as "4" here. Saving turns it
    // back: the "6" typed below is stored as the number 6.
    EXPECT_EQ(fields, json({{"name", proposal["name"]},
                            {"prompt", "Tidy the imports."},
                            {"kind", "every"},
                            {"hours", "4"},
                            {"model", "small"},
                            {"skip", true},
                            {"on", true},
                            {"allow", json::array({"cargo fmt"})}}))
        << fields.dump();
    EXPECT_EQ(eval("return window.__ran ?? null;"), nullptr);
    // A proposal only fills in the editor; nothing is stored until the person saves it.
    EXPECT_EQ(invoke("schedules")["value"], json::array());
    shot("schedule-proposed");

    // Changed by the person and saved, it is a schedule of its own.
    type_into(".schedule-hours", "6");
    click(".schedule-save");
    ASSERT_TRUE(shows(".schedule-item")) << text_of(".schedules-panel");
    const json listed = invoke("schedules")["value"];
    ASSERT_EQ(listed.size(), 1u) << listed.dump();
    EXPECT_EQ(listed[0]["schedule"], json({{"kind", "every"}, {"hours", 6}}));
    EXPECT_EQ(text_of(".schedule-item-name"), proposal["name"].get<std::string>());

    // An agent's own save is told with Open, which opens it in the editor.
    const std::string id = listed[0]["id"].get<std::string>();
    // Closed again, so that it is the notice's Open that brings the pane back. The event carries
    // the id of the job just stored, by which Open finds what to show.
    click(".pane-head .schedules-toggle");
    emit("schedule-saved", {{"id", id}, {"text", "agent-2 scheduled “Tidy”"}});
    ASSERT_TRUE(shows(".schedule-saved"));
    EXPECT_EQ(text_of(".schedule-saved-text"), "agent-2 scheduled “Tidy”");
    click(".schedule-saved-open");
    ASSERT_TRUE(shows(".schedules-panel .schedule-editor"));
    EXPECT_EQ(eval("return document.querySelector('.schedule-prompt').value;"), "Tidy the imports.");
    // Using Open also takes the notice away, so the one emitted below is the only one on the page
    // when its Delete is clicked.
    EXPECT_TRUE(holds("document.querySelector('.schedule-saved') === null"));

    // Its Delete asks first, in the pane.
    click(".schedule-cancel");
    emit("schedule-saved", {{"id", id}, {"text", "again"}});
    click(".schedule-saved-delete");
    ASSERT_TRUE(shows(".schedules-ask"));
    click(".schedules-ask-yes");
    // The pane must read as empty whether the backend has dropped the job or still lists it marked
    // as deleted; the loop below accepts both, and passes on an empty list.
    ASSERT_TRUE(shows(".schedules-empty")) << text_of(".schedules-panel");
    // A deleted job without runs is dropped at once.
    for (const json& left : invoke("schedules")["value"]) EXPECT_EQ(left["deleted"], true) << left.dump();
}

TEST_F(SchedulesPage, AnAskingTabsCreateScheduleOpensTheEditorFilledIn) {
    // No folder is given in the arguments, so the one found in the editor below has to come from
    // the asking tab.
    const json create = {{"action", "create_schedule"},
                         {"args",
                          {{"name", "Nightly"},
                           {"prompt", "Run the tests"},
                           {"schedule", {{"kind", "weekdays"}, {"at", "08:00"}}}}}};
    // This script answers initialize itself to announce that the agent can use MCP servers over
    // HTTP, which the app_control call relies on. The call is made during a prompt, so nothing
    // happens until one is sent.
    ASSERT_NO_FATAL_FAILURE(
        open_schedules("on initialize\n  reply "
                       "{\"protocolVersion\":1,\"agentCapabilities\":{\"mcpCapabilities\":{\"http\":true}}}\n"
                       "on session/prompt\n  mcp_call app_control " +
                       create.dump() + "\n  reply {\"stopReason\":\"end_turn\"}\n"));
    click(".pane-head .schedules-toggle");
    ASSERT_NO_FATAL_FAILURE(send_prompt("Run the tests every weekday morning."));
    ASSERT_TRUE(shows(".schedules-panel .schedule-editor"));
    EXPECT_EQ(eval("return document.querySelector('.schedule-name').value;"), "Nightly");
    EXPECT_EQ(eval("return document.querySelector('.schedule-prompt').value;"), "Run the tests");
    EXPECT_EQ(eval("return document.querySelector('.schedule-kind').value;"), "weekdays");
    EXPECT_EQ(eval("return document.querySelector('.schedule-time').value;"), "08:00");
    EXPECT_EQ(eval("return document.querySelector('.schedule-folder').value;"), folder_.string());
    // The agent's call has so far only opened the editor; the job comes into being with the
    // person's click on save.
    EXPECT_EQ(invoke("schedules")["value"], json::array());

    click(".schedule-save");
    ASSERT_TRUE(shows(".schedule-item")) << text_of(".schedules-panel");
    const json listed = invoke("schedules")["value"];
    ASSERT_EQ(listed.size(), 1u) << listed.dump();
    EXPECT_EQ(listed[0]["schedule"], json({{"kind", "weekdays"}, {"at", "08:00"}}));
    EXPECT_EQ(text_of(".schedule-item-when"), "Weekdays at 08:00");
}

TEST_F(SchedulesPage, AScheduleRunsAWorkflowPickedFromTheFoldersOwn) {
    // This runs before open_schedules makes the repository, so the folders are created here. The
    // stream is a temporary that closes at the end of its statement, so the file is fully written
    // before the app starts.
    std::filesystem::create_directories(folder_ / ".trelvin" / "workflows");
    std::ofstream(folder_ / ".trelvin" / "workflows" / "tidy.toml")
        << "name = \"Tidy\"\n\n[[step]]\nid = \"a\"\nkind = \"agent\"\ntitle = \"A\"\ninstructions = \"Do "
           "it\"\n";
    ASSERT_NO_FATAL_FAILURE(open_schedules("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n"));
    click(".schedules-new");
    type_into(".schedule-name", "Weekly tidy");
    click(".schedule-runs-workflow");
    // The option has to be listed before it is picked; otherwise find below would give undefined
    // and reading its value would throw.
    ASSERT_TRUE(holds(
        "[...document.querySelectorAll('.schedule-workflow option')].some((o) => o.textContent === 'Tidy')"))
        << text_of(".schedule-editor");
    // The option is found by its text, as the test does not know the value behind it. The change
    // event is dispatched by hand because setting a select's value from script fires none.
    eval(
        "const s = document.querySelector('.schedule-workflow');"
        "s.value = [...s.options].find((o) => o.textContent === 'Tidy').value;"
        "s.dispatchEvent(new Event('change', {bubbles: true})); return null;");
    type_into(".schedule-note", "only the src folder");
    eval(
        "const s = document.querySelector('.schedule-kind'); s.value = 'hourly';"
        "s.dispatchEvent(new Event('change', {bubbles: true})); return null;");
    click(".schedule-save");
    ASSERT_TRUE(shows(".schedule-item")) << text_of(".schedules-panel");
    const json job = invoke("schedules")["value"][0];
    // A job that runs a workflow keeps an empty prompt; what the person typed is stored as the
    // workflow's note instead.
    EXPECT_EQ(job["prompt"], "");
    EXPECT_EQ(job["workflow"]["name"], "Tidy") << job.dump();
    EXPECT_EQ(job["workflow"]["note"], "only the src folder");
    // An hourly schedule has neither a time nor a number of hours, so its kind is all that may be
    // stored.
    EXPECT_EQ(job["schedule"], json({{"kind", "hourly"}}));
    EXPECT_EQ(text_of(".schedule-item-when"), "Every hour");
    click(".schedule-item-pick");
    EXPECT_EQ(text_of(".schedule-detail-what"), "Runs the workflow “Tidy”");
}

}  // namespace
