// Whole conversations through the application's command table: the state
// the running application builds, the real fake agent program, approvals
// answered as a person's window answers them, and what the window, the
// folder, sessions.db and tabs.json show afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "bridge/tool_bridge.hpp"
#include "ipc/command_table.hpp"
#include "ipc/dispatcher.hpp"
#include "paths/paths.hpp"
#include "sessions/close_tab.hpp"
#include "sessions/manager.hpp"
#include "sessions/rail.hpp"
#include "startup/services.hpp"
#include "startup/setup.hpp"
#include "support/answers.hpp"
#include "support/app_commands.hpp"
#include "support/loop_thread.hpp"
#include "support/recording_sink.hpp"
#include "testing/acp_peer.hpp"
#include "testing/async_run.hpp"
#include "testing/processes.hpp"
#include "testing/run_child.hpp"
#include "testing/slurp.hpp"
#include "testing/sqlite_rows.hpp"
#include "testing/test_home.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using namespace std::chrono_literals;

// Rows of a query on sessions.db, each row's columns joined by "|".
std::vector<std::string> rows(const std::string& sql) {
    // Reads the database file by its path and not through the application's state, so a test sees
    // what was stored and not what is merely held in memory.
    return trelvin::testing::sqlite_rows(paths::config_dir() / "sessions.db", sql);
}

// A test calls start before anything else, then opens a tab and drives it. run gives back the
// command's answer, while send gives a number to hand to answer later; send is needed whenever
// something has to happen while a prompt is still open, such as an approval or a stop.
class Conversation : public trelvin::testing::AppCommandsTest {
protected:
    // The application's state with the fake agent under "fake" playing
    // `scenario` on each prompt.
    void start(const std::string& scenario, const std::string& extra_config = "") {
        std::ofstream(scenario_file_) << scenario;
        // The file is written before put_state, so the state is assembled with the agent already
        // configured. extra_config follows the keys of [acp.fake] and so has to begin with a table
        // header of its own, or its keys would belong to "fake".
        std::ofstream(paths::config_dir() / "config.toml")
            << "[acp.fake]\ncommand = \"" << trelvin::testing::bin_path("fake_agent").string()
            << "\"\nargs = [\"--scenario\", \"" << scenario_file_.string() << "\", \"--log\", \""
            << agent_log_.string() << "\"]\n"
            << extra_config;
        // The lines below reach through state_, so a failure to build it has to end the function
        // here.
        ASSERT_NO_FATAL_FAILURE(put_state());
        state_->tabs->spawn_options.echo_stderr = false;
        // A short grace keeps the tests in which the agent stays silent after a cancel from
        // waiting long.
        state_->tabs->turn_timings.stop_grace = 300ms;
    }

    std::string new_tab() {
        auto made = run("create_agent", {{"space", folder_.string()}, {"acpAgent", "fake"}});
        // ASSERT_TRUE cannot be used in a function that returns a value, so a failure is recorded
        // here and the caller gets an empty id.
        EXPECT_TRUE(made) << made.error();
        return made ? (*made)["id"].get<std::string>() : std::string();
    }

    // Waiting for zero deliveries is satisfied at once, so this is a snapshot of what has arrived
    // so far.
    std::vector<trelvin::testing::RecordingSink::Delivery> delivered() { return sink_.wait_for(0).value(); }
    // Agent events of the tab as {"kind":…,…} without "session", and
    // session events as "session-event <status>".
    std::vector<std::string> story(const std::string& tab) {
        // The two kinds of event name their tab under different keys, "id" and "session". The
        // event name is tested first because value() throws on a payload that is not an object,
        // and some events, such as "tabs-stopped", carry an array.
        std::vector<std::string> out;
        for (const auto& d : delivered()) {
            if (d.event == "session-event" && d.payload.value("id", "") == tab) {
                out.push_back("session-event " + d.payload.value("status", ""));
            } else if (d.event == "agent-event" && d.payload.value("session", "") == tab) {
                ordered_json p = d.payload;
                p.erase("session");
                out.push_back(p.dump());
            }
        }
        return out;
    }
    // The story once `done` holds of it: events reach the windows on their
    // own thread, possibly after the command's answer.
    std::vector<std::string> story_when(const std::string& tab,
                                        const std::function<bool(const std::vector<std::string>&)>& done) {
        // The result of the wait is dropped on purpose: after a timeout the caller gets the story
        // as it stands, and its own assertions then show what did arrive.
        trelvin::testing::eventually([&] { return done(story(tab)); });
        return story(tab);
    }
    std::vector<ordered_json> received(const std::string& method) const {
        // Reads the log that start names in the arguments of "fake". Agents configured through
        // extra_config without "--log" leave nothing to find here.
        return trelvin::testing::fake_agent_received(agent_log_, method);
    }
    // Asks through the command table, as a window would. A tab that is not in the list gives an
    // empty string, which equals none of the statuses the tests expect.
    std::string status_of(const std::string& tab) {
        auto listed = run("list_agents", ordered_json::object());
        for (const auto& t : (*listed)["sessions"])
            if (t["id"] == tab) return t["status"];
        return "";
    }

    fs::path scenario_file_ = home_.root() / "scenario.txt";
    fs::path agent_log_ = home_.root() / "agent.log";
};

// One turn with everything in it: text in two pieces, a call held for permission, a file written
// at the agent's request, a diff and token usage. The same turn is then checked in the window's
// events, in the folder, in the database and in the stored rail.
TEST_F(Conversation, TextToolCallApprovedWriteAndUsage) {
    // The path is known only at run time, so the raw string below is closed and reopened around it
    // at each place the scenario needs it.
    const std::string file = (folder_ / "notes.txt").string();
    ASSERT_NO_FATAL_FAILURE(start(R"(
on session/prompt
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"I will "}}
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"write it."}}
  update {"sessionUpdate":"tool_call","toolCallId":"c1","title":"Write notes.txt","kind":"edit","status":"pending","rawInput":{"path":")" +
                                  file + R"("}}
  request session/request_permission {"sessionId":"sess-1","toolCall":{"toolCallId":"c1","title":"Write notes.txt","kind":"edit"},"options":[{"optionId":"yes","name":"Allow","kind":"allow_once"},{"optionId":"no","name":"Reject","kind":"reject_once"}]}
  request fs/write_text_file {"sessionId":"sess-1","path":")" +
                                  file + R"(","content":"hello\n"}
  update {"sessionUpdate":"tool_call_update","toolCallId":"c1","status":"completed","content":[{"type":"diff","path":")" +
                                  file + R"(","oldText":null,"newText":"hello\n"}]}
  reply {"stopReason":"end_turn","usage":{"inputTokens":120,"outputTokens":30}}
)"));
    const std::string tab = new_tab();
    // The turn cannot end before the approval is given, so run would wait here for an answer that
    // nothing could bring about.
    const int prompt = send("send_prompt", {{"session", tab}, {"prompt", "hello"}});

    // The person allows the held call from the main window.
    std::string approval;
    // The application chooses the approval's id, so the test has to learn it from the event before
    // it can answer.
    ASSERT_TRUE(trelvin::testing::eventually([&] {
        for (const auto& d : delivered())
            if (d.event == "approval-request") approval = d.payload["id"];
        return !approval.empty();
    }));
    EXPECT_EQ(run("resolve_approval", {{"id", approval}, {"approved", true}, {"allowCopy", false}}),
              CommandResult(nullptr));
    // After the approval the agent still has the write, the diff and its reply to go through, so
    // the prompt is answered only now.
    EXPECT_EQ(answer(prompt), CommandResult(nullptr));

    const auto events =
        story_when(tab, [](const auto& s) { return !s.empty() && s.back() == "session-event done"; });
    // Only repeated session events in a row are folded into one. Agent events are kept one by one,
    // so the list still shows how many there were.
    std::vector<std::string> kinds;
    for (const auto& e : events) {
        if (e.starts_with("session-event")) {
            if (kinds.empty() || kinds.back() != e) kinds.push_back(e);
            continue;
        }
        kinds.push_back(ordered_json::parse(e)["kind"]);
    }
    const std::vector<std::string> expected = {
        "session-event working", "prompt", "text_delta",        "tool_call",
        "tool_result",           "done",   "session-event done"};
    // Other session events (the approval's wait) may come between.
    std::size_t at = 0;
    // Matches in order but allows extras: the index moves on only when the next expected kind
    // turns up. With all seven found it ends at 7; were "tool_result" missing, it would stay at 4,
    // whatever came later.
    for (const auto& k : kinds)
        if (at < expected.size() && k == expected[at]) ++at;
    EXPECT_EQ(at, expected.size()) << ::testing::PrintToString(events);
    for (const auto& e : events) {
        if (e.starts_with("{\"kind\":\"text_delta\""))
            EXPECT_EQ(e, R"({"kind":"text_delta","text":"I will write it."})");
        if (e.starts_with("{\"kind\":\"tool_result\"")) EXPECT_NE(e.find("\"diff\""), std::string::npos) << e;
    }

    // The agent only asked for the write. The file on disk shows that the application carried it
    // out.
    std::ifstream written(file);
    std::string content((std::istreambuf_iterator<char>(written)), {});
    EXPECT_EQ(content, "hello\n");

    // The conversation takes its title from the first prompt.
    EXPECT_EQ(rows("SELECT title FROM sessions"), std::vector<std::string>{"hello"});
    const auto messages = rows("SELECT payload FROM messages ORDER BY id");
    // Fatal, because the lines below index both messages.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], R"({"role":"user","content":[{"type":"text","text":"hello"}]})");
    // The reply is stored with its tool call where it came, and the call's
    // result with the edit's file and diff as its row drew them.
    const std::string& path = file;
    auto reply = ordered_json::parse(messages[1]);
    // The reply's blocks are the text at 0, the tool call at 1 and its result at 2. This is a
    // reference into the parsed reply, so erasing from it below changes what is dumped.
    auto& result = reply["content"][2];
    ASSERT_TRUE(result.contains("view")) << messages[1];
    EXPECT_EQ(result["view"]["path"], path);
    EXPECT_NE(result["view"]["diff"].get<std::string>().find("+hello"), std::string::npos) << messages[1];
    // The view has been checked by its path and one line of its diff. With it removed, the rest
    // can be compared exactly, without spelling out the whole diff text.
    result.erase("view");
    EXPECT_EQ(reply.dump(), R"({"role":"assistant","content":[{"type":"text","text":"I will write it."},)"
                            R"({"type":"tool_use","id":"c1","name":"Write notes.txt","input":{"path":")" +
                                path + R"("}},{"type":"tool_result","tool_use_id":"c1","content":")" + path +
                                R"(","is_error":false}]})");
    // One row in column order: session 1, agent "fake", 120 tokens in, 30 out, one tool call, and
    // 1 for ok.
    EXPECT_EQ(rows("SELECT session_id, agent, input_tokens, output_tokens, tools, ok FROM turns"),
              std::vector<std::string>{"1|fake|120|30|1|1"});
    // The stored rail also holds the fresh tab the start made.
    const auto rail = app::sessions::load_rail();
    // Fatal, since the tab under test is read from position 1, after the tab the start made.
    ASSERT_EQ(rail.size(), 2u);
    EXPECT_EQ(rail[1].acp_session, "sess-1");
    EXPECT_EQ(received("session/prompt").at(0)["params"]["prompt"][0]["text"], "hello");
}

using trelvin::testing::shown;

// The last agent event of the tab, without "session".
std::string last_agent_event(const std::vector<std::string>& story) {
    // Walks back from the end, because the closing session event normally stands after the agent
    // event a test wants. Gives an empty string when the tab had no agent event.
    for (auto it = story.rbegin(); it != story.rend(); ++it)
        if (!it->starts_with("session-event")) return *it;
    return "";
}

// A finished turn's story ends with its status.
bool ended(const std::vector<std::string>& story) {
    // Any status but "working" counts as an ending, so idle, failed and done all match. An empty
    // story does not.
    return !story.empty() && story.back() != "session-event working" &&
           story.back().starts_with("session-event");
}

// Separates a turn that failed from a command that failed. When the agent replies but says
// nothing, the prompt answers null and the row keeps ok 1, although the tab shows failed; only an
// error answer or a crash gives the command an error and stores ok 0.
TEST_F(Conversation, EndingsWithoutAnAnswer) {
    struct Case {
        const char* name;
        // Placed after two blanks of indent in the scenario, so any further line within a case has
        // to bring its own indent.
        std::string on_prompt;
        // The command's answer: null, or this error.
        std::optional<std::string> error;
        std::string status;
        std::string last_event;
        // Kept as text because rows gives every column back as text.
        const char* ok;
    };
    const std::string notice =
        " ended its turn without an answer or a tool call (stop reason: {}). It may be out of quota, signed "
        "out, "
        "or unable to reach its model.";
    // Puts the reason in place of the "{}", two characters long: "refusal" gives "(stop reason:
    // refusal)". The event is then assembled as plain text, which works because the message holds
    // nothing that JSON would have to escape.
    auto no_answer = [&](const std::string& reason) {
        std::string text = "fake" + notice;
        text.replace(text.find("{}"), 2, reason);
        return R"({"kind":"failed","message":")" + text + "\"}";
    };
    // A reply without any stop reason is reported as "Completed". A crash carries the agent's last
    // stderr line into the error. A tool call alone is enough for the turn to count as done, even
    // with no text.
    const Case cases[] = {
        {"refused", R"(reply {"stopReason":"refusal"})", std::nullopt, "failed", no_answer("refusal"), "1"},
        {"no answer", R"(reply {"stopReason":"end_turn"})", std::nullopt, "failed", no_answer("end_turn"),
         "1"},
        {"no stop reason", "reply {}", std::nullopt, "failed", no_answer("Completed"), "1"},
        {"error", R"(answer {"error":{"code":-32603,"message":"model overloaded"}})", "model overloaded",
         "failed", R"({"kind":"failed","message":"model overloaded"})", "0"},
        {"crash", "stderr fatal: out of memory\n  exit 3", "the agent process stopped: fatal: out of memory",
         "failed", R"({"kind":"failed","message":"the agent process stopped: fatal: out of memory"})", "0"},
        {"tool call only",
         R"(update {"sessionUpdate":"tool_call","toolCallId":"t","title":"Look","kind":"read"}
  reply {"stopReason":"end_turn"})",
         std::nullopt, "done", R"({"kind":"done","text":""})", "1"},
    };
    // Starts with an empty scenario, since each case writes its own before its agent starts.
    ASSERT_NO_FATAL_FAILURE(start(""));
    for (const auto& c : cases) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the tab's agent can read it.
        std::ofstream(scenario_file_) << "on session/prompt\n  " << c.on_prompt << "\n";
        const std::string tab = new_tab();
        const auto got = run("send_prompt", {{"session", tab}, {"prompt", "go"}});
        if (c.error)
            EXPECT_EQ(shown(got), "error: " + *c.error) << c.name;
        else
            EXPECT_EQ(shown(got), "null") << c.name;
        EXPECT_EQ(status_of(tab), c.status) << c.name;
        // Waits for the closing session event first; reading the story straight after the command
        // could miss the last events.
        EXPECT_EQ(last_agent_event(story_when(tab, ended)), c.last_event) << c.name;
    }
    std::vector<std::string> oks;
    // The turns ran one after another, so ordering by id lines the rows up with the cases.
    for (const auto& row : rows("SELECT ok FROM turns ORDER BY id")) oks.push_back(row);
    std::vector<std::string> expected;
    for (const auto& c : cases) expected.push_back(c.ok);
    EXPECT_EQ(oks, expected);
}

// A wrapper's child keeps the pipes open after the wrapper died: the turn
// still ends at once, with the stop text, and the child goes too.
TEST_F(Conversation, AnAgentWhoseLauncherDiesMidTurnEndsTheTurn) {
    // The agent's child leaves its process id here, which is how the test can follow it after
    // everything above it has died.
    const fs::path pid_file = home_.root() / "grandchild.pid";
    ASSERT_NO_FATAL_FAILURE(
        start("on session/prompt\n"
              "  update {\"sessionUpdate\":\"agent_message_chunk\",\"content\":{\"type\":"
              "\"text\",\"text\":\"working\"}}\n"
              "  stderr lost the wrapper\n"
              "  grandchild " +
                  pid_file.string() + "\n  hang\n",
              "[acp.wrapped]\ncommand = \"" + trelvin::testing::bin_path("fake_agent").string() +
                  "\"\nargs = [\"--launcher\", \"--scenario\", \"" + scenario_file_.string() + "\"]\n"));
    // new_tab opens tabs on "fake" only, so the tab for the wrapped agent is made directly.
    auto made = run("create_agent", {{"space", folder_.string()}, {"acpAgent", "wrapped"}});
    ASSERT_TRUE(made) << made.error();
    const std::string tab = (*made)["id"];
    const int prompt = send("send_prompt", {{"session", tab}, {"prompt", "go"}});
    // The file can exist before anything is in it, and stoi throws on an empty string, so the size
    // is awaited as well.
    ASSERT_TRUE(
        trelvin::testing::eventually([&] { return fs::exists(pid_file) && fs::file_size(pid_file) > 0; }));
    const pid_t grandchild = std::stoi(trelvin::testing::slurp(pid_file));
    // More than one process can name the scenario file, as the launcher passes it on to the agent.
    // The launcher is the one whose parent is this test process.
    pid_t launcher = 0;
    for (pid_t pid : trelvin::testing::processes_naming(scenario_file_.string()))
        if (trelvin::testing::parent_of(pid) == ::getpid()) launcher = pid;
    // Must stay fatal: kill with process id 0 would signal the whole process group, the test
    // itself included.
    ASSERT_GT(launcher, 0);

    // SIGKILL cannot be caught, so the launcher gets no chance to end its child or close anything
    // on its way out.
    ASSERT_EQ(::kill(launcher, SIGKILL), 0);
    // The text after the colon is the line the agent wrote to stderr earlier in the turn.
    EXPECT_EQ(shown(answer(prompt)), "error: the agent process stopped: lost the wrapper");
    EXPECT_EQ(status_of(tab), "failed");
    // The child's end may come a little after the prompt's answer, so it is awaited and not
    // checked once.
    EXPECT_TRUE(trelvin::testing::eventually([&] { return trelvin::testing::process_gone(grandchild); }));
    EXPECT_TRUE(trelvin::testing::processes_naming(scenario_file_.string()).empty());
}

// "expect session/cancel" holds the first turn open, so it can end only through the stop. The
// second block then answers an ordinary prompt, which shows that the stop does not linger.
TEST_F(Conversation, AStopSendsOneCancelAndLeavesTheTabIdle) {
    ASSERT_NO_FATAL_FAILURE(start(R"(
on session/prompt
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"working"}}
  expect session/cancel
  reply {"stopReason":"cancelled"}
on session/prompt
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"again"}}
  reply {"stopReason":"end_turn"}
)"));
    const std::string tab = new_tab();
    const int prompt = send("send_prompt", {{"session", tab}, {"prompt", "go"}});
    // Waits until the first text has reached the window, so that the stop meets a turn that is
    // truly under way.
    ASSERT_TRUE(trelvin::testing::eventually([&] {
        for (const auto& e : story(tab))
            if (e.find("\"text\":\"working\"") != std::string::npos) return true;
        return false;
    }));
    EXPECT_EQ(shown(run("stop_turn", {{"session", tab}})), "null");
    EXPECT_EQ(shown(answer(prompt)), "null");
    EXPECT_EQ(status_of(tab), "idle");
    // A stopped turn still closes with a done event. It is the tab's status, idle and not done,
    // that tells the two endings apart.
    EXPECT_EQ(last_agent_event(story_when(tab, ended)), R"({"kind":"done","text":""})");
    // Exactly one cancel, and for the session the agent itself opened.
    EXPECT_EQ(received("session/cancel").size(), 1u);
    EXPECT_EQ(received("session/cancel").at(0)["params"]["sessionId"], "sess-1");

    // The next prompt is not stopped by the earlier stop.
    EXPECT_EQ(shown(run("send_prompt", {{"session", tab}, {"prompt", "again"}})), "null");
    EXPECT_EQ(status_of(tab), "done");
}

// After a stop, an agent answers the next prompt at once with an empty
// turn and goes on unseen; its late permission request shows a card but
// leaves the tab as its turn left it, and the tab takes prompts and stops
// as before.
TEST_F(Conversation, ALateRequestAfterTheEmptyTurnOfAStopRaceLeavesNoTabStuckWorking) {
    ASSERT_NO_FATAL_FAILURE(start(R"(
on session/prompt
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"working"}}
  expect session/cancel
  reply {"stopReason":"cancelled"}
on session/prompt
  reply {"stopReason":"end_turn"}
  sleep 100
  request session/request_permission {"sessionId":"sess-1","toolCall":{"toolCallId":"c9","title":"Run","kind":"execute","rawInput":{"command":"make"}},"options":[{"optionId":"yes","name":"Allow","kind":"allow_once"},{"optionId":"no","name":"Reject","kind":"reject_once"}]}
on session/prompt
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"third"}}
  expect session/cancel
  reply {"stopReason":"cancelled"}
)"));
    // In the scenario, "sleep 100" comes after the second reply, so the permission request arrives
    // when no turn is running for it to belong to.
    const std::string tab = new_tab();
    const int first = send("send_prompt", {{"session", tab}, {"prompt", "go"}});
    ASSERT_TRUE(trelvin::testing::eventually([&] {
        for (const auto& e : story(tab))
            if (e.find("\"text\":\"working\"") != std::string::npos) return true;
        return false;
    }));
    EXPECT_EQ(shown(run("stop_turn", {{"session", tab}})), "null");
    EXPECT_EQ(shown(answer(first)), "null");

    // The empty answer right after a stop is no sign of a lost quota.
    EXPECT_EQ(shown(run("send_prompt", {{"session", tab}, {"prompt", "next"}})), "null");
    // The same empty end_turn makes a tab fail in the cases of EndingsWithoutAnAnswer. Straight
    // after a stop it counts as done.
    EXPECT_EQ(status_of(tab), "done");
    std::string approval;
    ASSERT_TRUE(trelvin::testing::eventually([&] {
        for (const auto& d : delivered())
            if (d.event == "approval-request") approval = d.payload["id"];
        return !approval.empty();
    }));
    // The request is now waiting, and the tab must not have gone back to a busy status because of
    // it.
    EXPECT_EQ(status_of(tab), "done");
    EXPECT_EQ(run("resolve_approval", {{"id", approval}, {"approved", true}, {"allowCopy", false}}),
              ordered_json(nullptr));
    // Waits until the window has heard of the decision, so the status read next is the one after
    // the approval was settled.
    ASSERT_TRUE(trelvin::testing::eventually([&] { return !events("approval-resolved").empty(); }));
    EXPECT_EQ(status_of(tab), "done");
    // Looks for a phrase of the no-answer notice in the whole story, not only in its last event.
    for (const auto& e : story(tab)) EXPECT_EQ(e.find("out of quota"), std::string::npos) << e;

    // The next prompt is sent, and Stop stops it.
    const int third = send("send_prompt", {{"session", tab}, {"prompt", "third"}});
    ASSERT_TRUE(trelvin::testing::eventually([&] {
        for (const auto& e : story(tab))
            if (e.find("\"text\":\"third\"") != std::string::npos) return true;
        return false;
    }));
    EXPECT_EQ(shown(run("stop_turn", {{"session", tab}})), "null");
    EXPECT_EQ(shown(answer(third)), "null");
    EXPECT_EQ(status_of(tab), "idle");
}

// A working or blocked status that no turn stands behind is cleared by Stop.
TEST_F(Conversation, StopClearsABusyStatusNoTurnStandsBehind) {
    ASSERT_NO_FATAL_FAILURE(start("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n"));
    const std::string tab = new_tab();
    // Both busy statuses are tried on the same tab, each starting from the idle that Stop left
    // behind.
    for (const auto status : {app::sessions::TabStatus::Working, app::sessions::TabStatus::Blocked}) {
        // The state sits behind an asynchronous lock, so it is changed in a coroutine run to its
        // end on the runtime. The coroutine uses the captures of a temporary lambda, which is
        // sound only because finish returns after the coroutine is done.
        trelvin::testing::finish(runtime_, [&]() -> boost::asio::awaitable<void> {
            auto found = co_await app::sessions::find_session(*state_->sessions, tab);
            auto held = co_await found->state.write();
            // The status is set by hand, with no prompt sent, so no turn will ever come along to
            // reset it.
            held->status = status;
            held->waiting_on = "lead";
        }());
        EXPECT_EQ(shown(run("stop_turn", {{"session", tab}})), "null");
        EXPECT_EQ(status_of(tab), "idle");
    }
    // Once cleared, the tab must take a prompt and finish it like any other.
    EXPECT_EQ(shown(run("send_prompt", {{"session", tab}, {"prompt", "go"}})), "null");
    EXPECT_EQ(status_of(tab), "done");
}

// The person's stop of a tab reaches the tabs it opened and theirs, and the
// window hears which tabs to hold.
TEST_F(Conversation, StoppingATabWithTheTabsItOpenedStopsThemAll) {
    ASSERT_NO_FATAL_FAILURE(start("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n"));
    // The first three become a chain, lead to child to grandchild, while "other" stays unlinked to
    // show where the stop ends.
    const std::string lead = new_tab(), child = new_tab(), grandchild = new_tab(), other = new_tab();
    // Sets the parent directly in the tab's state, in place of having an agent open the tabs.
    auto link = [&](const std::string& tab, const std::string& parent) {
        trelvin::testing::finish(runtime_, [&]() -> boost::asio::awaitable<void> {
            auto found = co_await app::sessions::find_session(*state_->sessions, tab);
            auto held = co_await found->state.write();
            held->parent = parent;
        }());
    };
    link(child, lead);
    link(grandchild, child);
    const auto stopped = run("stop_tab_family", {{"session", lead}});
    ASSERT_TRUE(stopped) << stopped.error();
    // The answer lists the tab itself first and then its descendants, parent before child, down to
    // the second level.
    EXPECT_EQ(*stopped, ordered_json({lead, child, grandchild}));
    ASSERT_TRUE(trelvin::testing::eventually([&] { return !events("tabs-stopped").empty(); }));
    // The window is told exactly the list that the command returned.
    EXPECT_EQ(events("tabs-stopped")[0], *stopped);
    EXPECT_EQ(shown(run("stop_tab_family", {{"session", "nope"}})), "error: No such tab.");
    EXPECT_EQ(std::count(stopped->begin(), stopped->end(), ordered_json(other)), 0);
}

// The agent takes the cancel and then hangs, so no reply ever comes. The prompt is answered only
// because the application gives up waiting, after the grace that start shortened to 300 ms.
TEST_F(Conversation, AnAgentSilentAfterTheCancelStillEndsTheTurn) {
    ASSERT_NO_FATAL_FAILURE(start(R"(
on session/prompt
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"working"}}
  expect session/cancel
  hang
)"));
    const std::string tab = new_tab();
    const int prompt = send("send_prompt", {{"session", tab}, {"prompt", "go"}});
    ASSERT_TRUE(trelvin::testing::eventually([&] {
        for (const auto& e : story(tab))
            if (e.find("\"text\":\"working\"") != std::string::npos) return true;
        return false;
    }));
    EXPECT_EQ(shown(run("stop_turn", {{"session", tab}})), "null");
    EXPECT_EQ(shown(answer(prompt)), "null");
    EXPECT_EQ(status_of(tab), "idle");
    // Waiting out the silence must not make the application send the cancel again.
    EXPECT_EQ(received("session/cancel").size(), 1u);
    // The reply so far is kept as the agent's message, closed by the stop.
    EXPECT_EQ(rows("SELECT payload FROM messages ORDER BY id").back(),
              R"({"role":"assistant","content":[{"type":"text","text":"working"}],"notices":["Stopped"]})");
}

// A prompt to a busy tab is sent on, not refused. In the scenario, "reply" answers the first
// prompt, and "reply_expected" answers the second one, which "expect" had caught.
TEST_F(Conversation, ANewerTurnTakesOverAndTheOlderOneEndsSilently) {
    // The agent answers the first prompt only once the second has arrived.
    ASSERT_NO_FATAL_FAILURE(start(R"(
on session/prompt
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"partial"}}
  expect session/prompt
  reply {"stopReason":"end_turn"}
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"second answer"}}
  reply_expected {"stopReason":"end_turn"}
)"));
    const std::string tab = new_tab();
    const int first = send("send_prompt", {{"session", tab}, {"prompt", "one"}});
    // The first turn needs some text on record before it is overtaken, or there would be no
    // partial reply to store.
    ASSERT_TRUE(trelvin::testing::eventually([&] {
        for (const auto& e : story(tab))
            if (e.find("\"text\":\"partial\"") != std::string::npos) return true;
        return false;
    }));
    // Both prompts are open at once here, so each is sent without waiting and answered by its own
    // number.
    const int second = send("send_prompt", {{"session", tab}, {"prompt", "two"}});
    EXPECT_EQ(shown(answer(first)), "null");
    EXPECT_EQ(shown(answer(second)), "null");
    EXPECT_EQ(status_of(tab), "done");
    // Events reach the window through its loop, after the command's answer.
    const auto is_done = [](const std::string& e) { return e == R"({"kind":"done","text":""})"; };
    const auto events = story_when(tab, [&](const auto& s) { return std::ranges::any_of(s, is_done); });
    // Two prompts were answered but only one done event may appear, as the older turn ends without
    // one.
    EXPECT_EQ(std::ranges::count_if(events, is_done), 1);
    // Being overtaken costs no messages: the partial reply is stored between the two prompts, in
    // the order they were spoken.
    EXPECT_EQ(rows("SELECT payload FROM messages ORDER BY id"),
              (std::vector<std::string>{
                  R"({"role":"user","content":[{"type":"text","text":"one"}]})",
                  R"({"role":"assistant","content":[{"type":"text","text":"partial"}]})",
                  R"({"role":"user","content":[{"type":"text","text":"two"}]})",
                  R"({"role":"assistant","content":[{"type":"text","text":"second answer"}]})"}));
    // Only the newer turn is counted.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM turns"), std::vector<std::string>{"1"});
}

TEST_F(Conversation, AfterTheAgentEndsTheNextPromptResumesItsSession) {
    ASSERT_NO_FATAL_FAILURE(start(R"(
on session/prompt
  stderr lost my socket
  exit 1
on session/prompt
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"back"}}
  reply {"stopReason":"end_turn"}
)"));
    const std::string tab = new_tab();
    // The agent exits in the middle of the turn, and its stderr line becomes the error's text.
    EXPECT_EQ(shown(run("send_prompt", {{"session", tab}, {"prompt", "one"}})),
              "error: the agent process stopped: lost my socket");
    // A new agent program plays the scenario from its start: its first
    // prompt block answers.
    std::ofstream(scenario_file_) << R"(
on session/prompt
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"back"}}
  reply {"stopReason":"end_turn"}
)";
    // The tab has no running agent at this point, so this prompt has to start a new one first.
    EXPECT_EQ(shown(run("send_prompt", {{"session", tab}, {"prompt", "two"}})), "null");
    // The new process is asked to load the session the old one had opened. Fatal, because the next
    // line indexes the entry.
    ASSERT_EQ(received("session/load").size(), 1u);
    EXPECT_EQ(received("session/load")[0]["params"]["sessionId"], "sess-1");
    EXPECT_EQ(status_of(tab), "done");
}

// One turn uses 120 + 30 = 150 tokens against a cap of 100. The first prompt passes because
// nothing has been spent yet, and the cap then bites on the next one.
TEST_F(Conversation, ATabOverItsCapIsRefusedUntilLifted) {
    ASSERT_NO_FATAL_FAILURE(start(R"(
on session/prompt
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"spent"}}
  reply {"stopReason":"end_turn","usage":{"inputTokens":120,"outputTokens":30}}
)"));
    // The token cap is valid and only the dollar amount is not, yet the whole set is refused and
    // no file is written.
    EXPECT_EQ(shown(run("set_spend_caps", {{"caps", {{"tab", {{"tokens", 100}, {"usd", -1}}}}}})),
              "error: A cap is a positive amount, or 0 for none.");
    EXPECT_FALSE(fs::exists(paths::config_dir() / "caps.json"));
    EXPECT_EQ(shown(run("set_spend_caps", {{"caps", {{"tab", {{"tokens", 100}}}}}})), "null");
    // Scopes and amounts that the command left out are filled in: no dollar cap for the tab, and
    // 5.0 for scheduled work.
    EXPECT_EQ(shown(run("spend_caps", ordered_json::object())),
              R"({"tab":{"tokens":100,"usd":0.0},"scheduled":{"tokens":0,"usd":5.0},"spaces":{}})");
    // The file holds the filled-in set as well, not just the one number that was passed.
    std::ifstream file(paths::config_dir() / "caps.json");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(file)), {}),
              "{\n  \"tab\": {\n    \"tokens\": 100,\n    \"usd\": 0.0\n  },\n  \"scheduled\": {\n    "
              "\"tokens\": 0,\n"
              "    \"usd\": 5.0\n  },\n  \"spaces\": {}\n}");

    const std::string tab = new_tab();
    EXPECT_EQ(shown(run("send_prompt", {{"session", tab}, {"prompt", "spend"}})), "null");
    // The turn that crossed the cap shows the tab paused.
    story_when(tab, ended);
    // Each later event overwrites the value, so this tells whether the tab is paused now, not
    // whether it ever was.
    bool paused = false;
    for (const auto& d : delivered())
        if (d.event == "session-event" && d.payload["id"] == tab) paused = d.payload["spend"]["paused"];
    EXPECT_TRUE(paused);
    EXPECT_EQ(shown(run("send_prompt", {{"session", tab}, {"prompt", "more"}})),
              "error: This tab has used 150 tokens today, over your 100 token cap.");
    // The refused prompt must never reach the agent, so the count is still the one from before.
    EXPECT_EQ(received("session/prompt").size(), 1u);

    EXPECT_EQ(shown(run("lift_spend_cap", {{"session", "s99"}})), "error: No such tab.");
    EXPECT_EQ(shown(run("lift_spend_cap", {{"session", tab}})), "null");
    EXPECT_EQ(shown(run("send_prompt", {{"session", tab}, {"prompt", "more"}})), "null");
    // Lifting lets the prompt through although the 150 tokens are still counted against the tab.
    EXPECT_EQ(received("session/prompt").size(), 2u);
    // Read from the stored rail, so the lift is kept on disk and not just in the running tab.
    // Position 0 is the tab the start made.
    EXPECT_TRUE(app::sessions::load_rail().at(1).spend.lifted);
}

// Repeats the prompt, approval and file access with an agent built on the protocol's own SDK, so
// the application is not only ever tested against the project's fake agent.
TEST_F(Conversation, TheSameConversationWithTheAgentOnTheProtocolsSdk) {
    const fs::path sdk = trelvin::testing::source_path("testing/acp_sdk");
    // The test needs an installed node package, so without it the test is reported as skipped, not
    // failed.
    if (!fs::exists(sdk / "node_modules/@agentclientprotocol/sdk"))
        GTEST_SKIP() << "the agent protocol SDK is not installed; run scripts/setup";
    ASSERT_NO_FATAL_FAILURE(
        start("", "[acp.sdk]\ncommand = \"node\"\nargs = [\"" + (sdk / "sdk_agent.mjs").string() + "\"]\n"));
    // Written before the prompt because the agent reads it during the turn; its text must come
    // back in the reply below.
    std::ofstream(folder_ / "input.txt") << "from the file";
    auto made = run("create_agent", {{"space", folder_.string()}, {"acpAgent", "sdk"}});
    ASSERT_TRUE(made) << made.error();
    const std::string tab = (*made)["id"];
    const int prompt = send("send_prompt", {{"session", tab}, {"prompt", "hello"}});

    // Every call the agent holds for a decision is allowed, as a person would.
    std::set<std::string> resolved;
    // Each poll sees all events from the beginning again, so the set makes sure an approval is
    // answered once only. The loop ends when every command sent, the prompt and the approvals
    // alike, has its answer and at least one approval came up.
    const bool answered_in_time = trelvin::testing::eventually([&] {
        for (const auto& d : delivered()) {
            if (d.event != "approval-request") continue;
            const std::string id = d.payload["id"];
            if (resolved.insert(id).second)
                send("resolve_approval", {{"id", id}, {"approved", true}, {"allowCopy", false}});
        }
        return answers_.wait_for(0).value().size() >= static_cast<std::size_t>(sent_) && !resolved.empty();
    });
    ASSERT_TRUE(answered_in_time);
    EXPECT_EQ(shown(answer(prompt)), "null");
    EXPECT_EQ(status_of(tab), "done");
    const auto messages = rows("SELECT payload FROM messages ORDER BY id");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], R"({"role":"user","content":[{"type":"text","text":"hello"}]})");
    // The held call's row stands between the two texts, where it came.
    std::string reply;
    // The reply's text is split around the held call, so the text blocks are joined before they
    // are searched.
    const auto stored = ordered_json::parse(messages[1]);
    for (const auto& block : stored["content"])
        if (block["type"] == "text") reply += block["text"].get<std::string>();
    EXPECT_TRUE(reply.starts_with("echo: hello")) << messages[1];
    // The agent echoes the outcome of its permission request, which shows that the person's choice
    // reached it as the option "allow".
    EXPECT_NE(reply.find(R"("optionId":"allow")"), std::string::npos) << reply;
    EXPECT_NE(reply.find(R"("file":"from the file")"), std::string::npos) << reply;
    EXPECT_EQ(rows("SELECT agent, ok FROM turns"), std::vector<std::string>{"sdk|1"});
}

// The status code the bridge at `url` answers an initialize POST carrying
// `headers` with.
int bridge_status(const std::string& url, const ordered_json& headers) {
    namespace asio = boost::asio;
    // Takes what stands between the last colon and the last slash: a URL ending in ":4567/mcp"
    // gives "4567". The URL therefore needs a port and a path of one part.
    const auto port = url.substr(url.rfind(':') + 1, url.rfind('/') - url.rfind(':') - 1);
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    asio::connect(socket, asio::ip::tcp::resolver(io).resolve("127.0.0.1", port));
    // A complete initialize call, so that with a valid token nothing but the token decides between
    // 200 and a refusal.
    const std::string body =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
        R"("capabilities":{},"clientInfo":{"name":"test","version":"1"}}})";
    std::string request =
        "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + port +
        "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\n";
    // The headers are those the agent was handed in its session's server entry, each an object
    // with a name and a value.
    for (const auto& h : headers)
        request += h["name"].get<std::string>() + ": " + h["value"].get<std::string>() + "\r\n";
    // The length counts the bytes of the body, and the blank line before the body ends the
    // headers. The connection is used for one request only.
    request += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    asio::write(socket, asio::buffer(request));
    asio::streambuf answer;
    // Only the first line matters. From "HTTP/1.1 401 Unauthorized" the two reads take the version
    // and then 401; a line without a number leaves the status at 0.
    asio::read_until(socket, answer, "\r\n");
    std::istream line(&answer);
    std::string version;
    int status = 0;
    line >> version >> status;
    return status;
}

// The agent declares that it can use HTTP tool servers and calls a tool while its session is still
// being opened, so the tab's token has to work before session/new has been answered.
TEST_F(Conversation, TheTabsAgentCallsTheBridgeWithItsTokenUntilTheTabCloses) {
    ASSERT_NO_FATAL_FAILURE(start(R"(
on initialize
  reply {"protocolVersion":1,"agentCapabilities":{"loadSession":true,"mcpCapabilities":{"http":true}}}
on session/new
  mcp_call list_connections {}
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"bridge said $r.isError"}}
  reply {"sessionId":"sess-1"}
on session/prompt
  reply {"stopReason":"end_turn"}
)"));
    // Fatal, because the URL is an optional that is dereferenced further down.
    ASSERT_TRUE(state_->bridge.url);
    const std::string tab = new_tab();
    EXPECT_EQ(run("send_prompt", {{"session", tab}, {"prompt", "hello"}}), CommandResult(nullptr));

    const auto opened = received("session/new");
    ASSERT_EQ(opened.size(), 1u);
    const auto& servers = opened[0]["params"]["mcpServers"];
    ASSERT_EQ(servers.size(), 1u);
    const auto& entry = servers[0];
    EXPECT_EQ(entry["name"], "trelvin");
    EXPECT_EQ(entry["url"], *state_->bridge.url);
    // The token belongs to this tab alone, which is what allows closing the tab to end it.
    EXPECT_EQ(entry["headers"][0]["value"], "Bearer " + state_->bridge.tokens->token_for(tab));
    // The agent's own call through the bridge got a tool answer, not a refusal.
    const auto events = story_when(tab, [](const auto& s) {
        return std::any_of(s.begin(), s.end(),
                           [](const std::string& e) { return e.find("bridge said") != e.npos; });
    });
    // The wait above accepts any answer from the bridge; this line demands "false" for isError. A
    // failed call is therefore reported at once and does not run into the timeout.
    EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                            [](const std::string& e) { return e.find("bridge said false") != e.npos; }));
    // The same request is made before and after the close, so the later 401 can only come from the
    // closing.
    EXPECT_EQ(bridge_status(entry["url"].get<std::string>(), entry["headers"]), 200);

    // Closed from the window: the token stops working at once.
    EXPECT_TRUE(run("close_session", {{"session", tab}, {"archive", false}}).has_value());
    EXPECT_EQ(bridge_status(entry["url"].get<std::string>(), entry["headers"]), 401);
}

// An agent handed the bridge that never calls it by the end of its first
// turn gets one note in its tab; one that calls it, none.
TEST_F(Conversation, ATabWhoseAgentNeverReachedTheBridgeSaysSoOnce) {
    // The whole event as story renders it, so that it can be counted by plain comparison.
    const std::string note =
        R"({"kind":"notice","text":"This agent did not connect to Trelvin's tools; it may need the folder )"
        R"(trusted in its own settings."})";
    const std::string init = R"(
on initialize
  reply {"protocolVersion":1,"agentCapabilities":{"loadSession":true,"mcpCapabilities":{"http":true}}}
)";
    const std::string prompt = "on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n";
    struct Case {
        const char* name;
        std::string session_new;
        std::size_t notes;
    };
    // Without a session/new block the agent opens its session without touching the bridge. The
    // second case differs only in the tool call it makes there.
    const Case cases[] = {
        {"never connects", "", 1},
        {"connects", "on session/new\n  mcp_call list_connections {}\n  reply {\"sessionId\":\"sess-1\"}\n",
         0},
    };
    ASSERT_NO_FATAL_FAILURE(start(""));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each tab's agent reads the scenario as it starts.
        std::ofstream(scenario_file_) << init + c.session_new + prompt;
        const std::string tab = new_tab();
        // Two prompts, because the note is due after the first turn and must not be repeated after
        // the second.
        for (const char* text : {"one", "two"})
            EXPECT_EQ(run("send_prompt", {{"session", tab}, {"prompt", text}}), CommandResult(nullptr));
        // Waits for at least the expected number and then demands exactly that number. In the case
        // with none, the wait is over at once.
        const auto told = story_when(tab, [&](const auto& s) {
            return static_cast<std::size_t>(std::count(s.begin(), s.end(), note)) >= c.notes;
        });
        EXPECT_EQ(static_cast<std::size_t>(std::count(told.begin(), told.end(), note)), c.notes);
    }
}

// The agent declares the same HTTP support as in the bridge test above, so an empty server list
// can only be due to the setting.
TEST_F(Conversation, SharingSwitchedOffInTheSettingsKeepsTheBridgeFromLaterAgents) {
    ASSERT_NO_FATAL_FAILURE(start(R"(
on initialize
  reply {"protocolVersion":1,"agentCapabilities":{"loadSession":true,"mcpCapabilities":{"http":true}}}
on session/prompt
  reply {"stopReason":"end_turn"}
)"));
    auto view = run("mcp_settings", ordered_json::object());
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ((*view)["share_tools"], true);
    view = run("mcp_set_share", {{"share", false}});
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ((*view)["share_tools"], false);
    // Asks again with a separate command, so the change is seen to have been kept and not merely
    // echoed in the answer.
    EXPECT_EQ((*run("mcp_settings", ordered_json::object()))["share_tools"], false);

    // The tab is opened after the switch, since the setting is checked here for agents that start
    // later.
    const std::string tab = new_tab();
    EXPECT_EQ(run("send_prompt", {{"session", tab}, {"prompt", "hello"}}), CommandResult(nullptr));
    const auto opened = received("session/new");
    ASSERT_EQ(opened.size(), 1u);
    // The list is sent empty, not left out.
    EXPECT_EQ(opened[0]["params"]["mcpServers"], ordered_json::array());
}

TEST_F(Conversation, UsageFiguresOfAStoredConversation) {
    ASSERT_NO_FATAL_FAILURE(start(R"(
on session/prompt
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"hi"}}
  reply {"stopReason":"end_turn","usage":{"inputTokens":120,"outputTokens":30}}
)"));
    const std::string tab = new_tab();
    EXPECT_EQ(run("send_prompt", {{"session", tab}, {"prompt", "hello"}}), CommandResult(nullptr));
    // Stays null when the tab is not found in the list, and the assertion after the loop catches
    // that.
    ordered_json saved_id;
    std::string name;
    const auto listed = run("list_agents", ordered_json::object());
    for (const auto& t : listed.value()["sessions"])
        if (t["id"] == tab) {
            // The usage commands go by the conversation's id in the database, which is a number
            // and not the tab's id.
            saved_id = t["saved_id"];
            name = t["agent_name"];
        }
    ASSERT_TRUE(saved_id.is_number_integer());

    EXPECT_EQ(shown(run("session_usage", {{"id", saved_id}})), R"({"input":120,"output":30})");
    const auto breakdown = run("usage_breakdown", ordered_json::object());
    ASSERT_TRUE(breakdown) << breakdown.error();
    // The tab the start made has had no turns, so it must not add an entry.
    ASSERT_EQ(breakdown->size(), 1u);
    EXPECT_EQ((*breakdown)[0]["session_id"], saved_id);
    EXPECT_EQ((*breakdown)[0]["title"], "hello");
    EXPECT_EQ((*breakdown)[0]["input"], 120);
    EXPECT_EQ((*breakdown)[0]["output"], 30);
    const auto turns = run("turn_stats", {{"sinceMs", 0}});
    ASSERT_TRUE(turns) << turns.error();
    ASSERT_EQ(turns->size(), 1u);
    // "tab" in these figures is the agent's name as shown in the list, not the tab's id.
    EXPECT_EQ((*turns)[0]["tab"], name);
    EXPECT_EQ((*turns)[0]["title"], "hello");
    // The start time lies decades ahead, in 2096, so no turn can be later than it.
    EXPECT_EQ(shown(run("turn_stats", {{"sinceMs", 4'000'000'000'000}})), "[]");
}

TEST_F(Conversation, AStoredConversationIsListedWithItsTimeFolderAndAgent) {
    ASSERT_NO_FATAL_FAILURE(start(R"(
on session/prompt
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"hi"}}
  reply {"stopReason":"end_turn"}
)"));
    const std::string tab = new_tab();
    // Whole seconds turned into milliseconds, so up to 999 ms earlier than the real time. The
    // check below allows one more second on top of that.
    const auto before = static_cast<std::int64_t>(std::time(nullptr)) * 1000;
    EXPECT_EQ(run("send_prompt", {{"session", tab}, {"prompt", "Plan the release"}}), CommandResult(nullptr));
    // The title would otherwise be the prompt, so finding "Release train" also shows that the
    // rename was stored.
    ASSERT_TRUE(run("rename_session", {{"session", tab}, {"title", "Release train"}}));
    // Found by a word of its title only.
    for (const std::string query : {"", "train"}) {
        const auto hits = run("saved_chats", {{"query", query}});
        ASSERT_TRUE(hits) << hits.error();
        ASSERT_EQ(hits->size(), 1u) << hits->dump();
        const auto& hit = (*hits)[0];
        EXPECT_EQ(hit["title"], "Release train");
        EXPECT_EQ(hit["folder"], folder_.string());
        EXPECT_EQ(hit["agent"], "fake");
        EXPECT_GE(hit["at"].get<std::int64_t>(), before - 1000) << hit.dump();
    }
}

// Both subagents live inside one turn of the tab, so the agent cannot be asked to stop just one.
// Stopping either cancels the turn, and the other goes with it.
TEST_F(Conversation, StoppingASubagentStopsItsTabsTurnAndItsSiblings) {
    ASSERT_NO_FATAL_FAILURE(start(R"(
on session/prompt
  update {"sessionUpdate":"tool_call","toolCallId":"t1","title":"Task","kind":"other","status":"in_progress","rawInput":{"subagent_type":"explore","description":"look","prompt":"find it"}}
  update {"sessionUpdate":"tool_call","toolCallId":"t2","title":"Task","kind":"other","status":"in_progress","rawInput":{"subagent_type":"explore","description":"look more","prompt":"find more"}}
  expect session/cancel
  reply {"stopReason":"cancelled"}
)"));
    const std::string tab = new_tab();
    const int prompt = send("send_prompt", {{"session", tab}, {"prompt", "delegate"}});
    // Renders each run as its id and state, such as "sa_1 running", so a whole list can be
    // compared in one line.
    auto states = [&] {
        std::vector<std::string> out;
        const auto listed = run("subagents", ordered_json::object());
        for (const auto& run_record : listed.value())
            out.push_back(run_record["id"].get<std::string>() + " " + run_record["state"].get<std::string>());
        return out;
    };
    // Waits for the number only; the ids and states are compared once, after it, where a mismatch
    // shows the actual list.
    ASSERT_TRUE(trelvin::testing::eventually([&] { return states().size() == 2; }));
    EXPECT_EQ(states(), (std::vector<std::string>{"sa_1 running", "sa_2 running"}));

    EXPECT_EQ(run("stop_subagent", {{"id", "sa_2"}}), CommandResult(nullptr));
    EXPECT_EQ(answer(prompt), CommandResult(nullptr));
    // One cancel covers both subagents.
    EXPECT_EQ(received("session/cancel").size(), 1u);
    EXPECT_EQ(states(), (std::vector<std::string>{"sa_1 stopped", "sa_2 stopped"}));
    // A subagent that has already stopped and one that never existed get the same refusal.
    for (const char* id : {"sa_1", "sa_9"})
        EXPECT_EQ(run("stop_subagent", {{"id", id}}),
                  CommandResult(std::unexpected(std::string("That subagent is no longer running."))));
}

TEST_F(Conversation, TheManagerTabLivesOutsideTheRailAndAReplacedOneLosesItsAgent) {
    const fs::path grandchild_file = home_.root() / "grandchild.pid";
    // The "start" block runs when the agent program starts and not on a prompt, so the child is
    // there as soon as the agent is.
    ASSERT_NO_FATAL_FAILURE(
        start("start\n  grandchild " + grandchild_file.string() + R"(
on session/prompt
  reply {"stopReason":"end_turn"}
)",
              "[acp.other]\ncommand = \"" + trelvin::testing::bin_path("fake_agent").string() + "\"\n"));
    // An ordinary tab is given the name "manager", so a lookup by name alone would find the wrong
    // one.
    const std::string first = new_tab();
    ASSERT_EQ(run("rename_agent", {{"session", first}, {"name", "manager"}}), CommandResult(nullptr));
    // The list is taken as text, so that any change to any tab in it shows up in the later
    // comparisons.
    const auto rail = [&] { return (*run("list_agents", ordered_json::object()))["sessions"].dump(); };
    const std::string before = rail();
    const auto active = (*run("list_agents", ordered_json::object()))["active"];

    // The agent has to be given with its "acp:" prefix. The bare name is refused, with a pointer
    // to the settings.
    EXPECT_EQ(run("manager_session", {{"agent", "fake"}}),
              CommandResult(std::unexpected(std::string(
                  "Choose an agent for the manager in Settings \u203a Manager & office \u203a Manager."))));
    const auto made =
        run("manager_session", {{"agent", "acp:fake"}, {"model", "m1"}, {"permissions", "edits"}});
    ASSERT_TRUE(made && made->is_string()) << shown(made);
    const std::string manager = made->get<std::string>();
    // Asking again with the same agent returns the same tab and changes only the model.
    EXPECT_EQ(run("manager_session", {{"agent", "acp:fake"}, {"model", "m2"}}),
              CommandResult(ordered_json(manager)));
    EXPECT_EQ(rail(), before);
    EXPECT_EQ((*run("list_agents", ordered_json::object()))["active"], active);
    EXPECT_TRUE(fs::is_directory(paths::data_dir() / "manager"));

    // The manager is not in the listed rail, so it is looked up by its id among the sessions.
    auto tab = trelvin::testing::finish(runtime_, app::sessions::find_session(*state_->sessions, manager));
    ASSERT_TRUE(tab);
    // Returns a copy made under the read lock, which is released again before the caller looks at
    // the fields.
    auto state_of = [&](app::sessions::Session& t) {
        return trelvin::testing::finish(runtime_, [&]() -> boost::asio::awaitable<app::sessions::TabState> {
            co_return *co_await t.state.read();
        }());
    };
    const auto kept = state_of(*tab);
    EXPECT_EQ(kept.agent_name, "manager");
    EXPECT_EQ(kept.acp_agent, std::optional<std::string>("fake"));
    EXPECT_EQ(kept.hosted_prefs.at("model"), "m2");
    // The second request named no permissions, so the level from the first one must still stand.
    EXPECT_EQ(kept.opened_level, std::optional<std::string>("edits"));

    // Its first prompt starts its agent, which starts a child of its own.
    EXPECT_EQ(run("send_prompt", {{"session", manager}, {"prompt", "hi"}}), CommandResult(nullptr));
    // Keeps a share of the agent, so its connection can still be asked about the process after the
    // tab has been replaced.
    auto agent = trelvin::testing::finish(
        runtime_, [&]() -> boost::asio::awaitable<std::shared_ptr<app::sessions::HostedAgent>> {
            co_return *co_await tab->hosted.read();
        }());
    ASSERT_TRUE(agent && agent->connection);
    // Gives 0 while the file is missing or still empty, which the wait below takes as not there
    // yet.
    const auto grandchild = [&]() -> pid_t {
        std::ifstream in(grandchild_file);
        pid_t pid = 0;
        in >> pid;
        return pid;
    };
    ASSERT_TRUE(trelvin::testing::eventually([&] { return grandchild() > 0; }));
    // Signal 0 delivers nothing and only tests that the process exists. Without this check the
    // child's later absence would prove little.
    ASSERT_EQ(::kill(grandchild(), 0), 0);

    // A different agent, unlike a different model, means a new tab with a new id.
    const auto replaced = run("manager_session", {{"agent", "acp:other"}});
    ASSERT_TRUE(replaced && replaced->is_string()) << shown(replaced);
    EXPECT_NE(replaced->get<std::string>(), manager);
    EXPECT_EQ(rail(), before);
    // The old manager's agent is gone and reaped, its children with it.
    EXPECT_FALSE(trelvin::testing::finish(runtime_, agent->connection->agent_still_running()));
    // The test still holds the old tab, which is why its cancel state can be read although the
    // sessions no longer list it.
    EXPECT_TRUE(tab->cancel->is_cancelled());
    // A process counts as gone when its stat file cannot be read or its third field, the state, is
    // "Z". A zombie has already ended and merely waits for its parent to collect it.
    const auto gone = [](pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string number, name, state;
        return !(stat >> number >> name >> state) || state == "Z";
    };
    EXPECT_TRUE(trelvin::testing::eventually([&] { return gone(grandchild()); }));
    // The old id must lead nowhere, so a late command cannot reach the replaced manager.
    EXPECT_EQ(trelvin::testing::finish(runtime_, app::sessions::find_session(*state_->sessions, manager)),
              nullptr);
    // The manager is found again without an id, which shows that the new tab has taken the old
    // one's place.
    const auto now = trelvin::testing::finish(runtime_, app::sessions::manager_tab(*state_->sessions));
    ASSERT_TRUE(now);
    EXPECT_EQ(state_of(*now).acp_agent, std::optional<std::string>("other"));
}

}  // namespace
}  // namespace trelvin::desktop
