// The agent's session updates as the host turns them into the reply, the
// turn's calls and edits, the transcript, the task and sub-agent lists, the
// background tasks and the ordered "agent-event"s.
#include <gtest/gtest.h>

#include "json/writer.hpp"
#include "sessions/acp_host.hpp"
#include "support/host_fixture.hpp"
#include "testing/async_run.hpp"

namespace {

using namespace trelvin;
using namespace trelvin::app::sessions;
using json::ordered_json;

// Updates reach the host in two ways. Most tests hand them straight to its handler with feed(),
// while those that spawn a scripted agent send them over a connection. The results are then read
// from the objects the fixture shares with the host, such as the reply, the calls and the task
// lists.
class Updates : public trelvin::testing::HostTest {
protected:
    // The coroutine is run to its end before this returns, so a test can check what the handler
    // did itself right away. Work it only starts, such as posting a channel answer, has to be
    // waited for.
    void feed(acp::SessionUpdate update) { run(host_->on_session_update(std::move(update), {})); }
    // The agent events sent so far, without their "session" key.
    std::vector<std::string> agent_events() const {
        std::vector<std::string> out;
        // The event is taken as a copy because its session key is erased before it is written out.
        for (ordered_json e : events_named("agent-event")) {
            EXPECT_EQ(e["session"], "s1");
            e.erase("session");
            out.push_back(json::write_compact(e).value());
        }
        return out;
    }
    // The text is copied under the lock, so the caller holds no reference into state the host may
    // change.
    std::string reply() {
        std::lock_guard lock(reply_->mutex);
        return reply_->text;
    }
    std::set<std::string> call_ids() {
        std::lock_guard lock(calls_->mutex);
        return calls_->ids;
    }

    // The host knows its tab by the id "s1", and what it records for that id shows up in this
    // tab's transcript.
    SessionPtr tab_ = add(*manager_);
    std::shared_ptr<TabHost> host_ = host_for("s1", scratch_.path());
};

TEST_F(Updates, ASequenceFromTheAgentGivesReplyCallsEditsTranscriptAndOrderedEvents) {
    // The lines after "start" are sent without any request from the test. They cover a call that
    // completes, one that fails, one left open and one that is already completed when first
    // announced.
    auto conn = spawn(R"(start
update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"Hel"}}
update {"sessionUpdate":"agent_thought_chunk","content":{"type":"text","text":"hmm"}}
update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"lo"}}
update {"sessionUpdate":"tool_call","toolCallId":"c1","title":"Edit a.txt","rawInput":{"path":"a.txt"},"content":[{"type":"diff","path":"a.txt","oldText":"a\n","newText":"b\n"}]}
update {"sessionUpdate":"tool_call_update","toolCallId":"c1","status":"completed","content":[{"type":"content","content":{"type":"text","text":"edited"}}]}
update {"sessionUpdate":"tool_call","toolCallId":"c2","title":"Run","rawInput":{"command":"make"}}
update {"sessionUpdate":"tool_call_update","toolCallId":"c2","status":"failed","rawOutput":"boom"}
update {"sessionUpdate":"tool_call","toolCallId":"c3","title":"Write b.txt","content":[{"type":"diff","path":"b.txt","newText":"new\n"}]}
update {"sessionUpdate":"tool_call","toolCallId":"c4","title":"Read n.txt","kind":"read","status":"completed","content":"hi"}
update {"sessionUpdate":"plan","entries":[{"content":"look","status":"completed"},{"content":"fix","status":"in_progress"},{"content":"test","status":"later"}]}
update {"sessionUpdate":"usage_update","used":10,"size":200,"cost":{"amount":0.1}}
)",
                      host_, scratch_.path());
    // The agent runs on its own, so the test waits for its events. Twelve is the full number
    // expected, and the last of them comes from the usage update that ends the script.
    ASSERT_TRUE(trelvin::testing::eventually([&] { return agent_events().size() >= 12; }));

    const std::string diff = util::diff_texts({"a.txt", "a\n", "b\n"});
    // The edit comes with the call, while the later result brings only text. The host has to keep
    // it from the one to the other to send it as the result's data.
    ordered_json data = {{"path", "a.txt"}, {"diff", diff}, {"before", "a\n"}};
    EXPECT_EQ(
        agent_events(),
        (std::vector<std::string>{
            R"({"kind":"text_delta","text":"Hel"})",
            R"({"kind":"thinking_delta","text":"hmm"})",
            R"({"kind":"text_delta","text":"lo"})",
            R"({"kind":"tool_call","id":"c1","name":"Edit a.txt","input":{"path":"a.txt"}})",
            // A result keeps its call's name.
            R"({"kind":"tool_result","id":"c1","name":"Edit a.txt","content":"edited","is_error":false,"data":)" +
                json::write_compact(data).value() + "}",
            R"({"kind":"tool_call","id":"c2","name":"Run","input":{"command":"make"}})",
            R"({"kind":"tool_result","id":"c2","name":"Run","content":"boom","is_error":true,"data":null})",
            R"({"kind":"tool_call","id":"c3","name":"Write b.txt","input":null})",
            // A call first heard of finished starts, with its kind, then ends.
            R"({"kind":"tool_call","id":"c4","name":"Read n.txt","input":null,"tool_kind":"read"})",
            R"({"kind":"tool_result","id":"c4","name":"Read n.txt","content":"hi","is_error":false,"data":null})",
            R"({"kind":"context","used":10,"size":200})",
            R"({"kind":"answered"})",
        }));
    // The thought between the two chunks is sent as an event but does not enter the reply.
    EXPECT_EQ(reply(), "Hello");
    EXPECT_EQ(call_ids(), (std::set<std::string>{"c1", "c2", "c3", "c4"}));
    // Only the edit of the call that has not finished is still held.
    auto edits = host_->edits();
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits["c3"]["path"], "b.txt");
    // The diff of this call has no old text, which counts as an empty file before the edit.
    EXPECT_EQ(edits["c3"]["before"], "");

    auto lines = tab_->transcript.entries();
    // There is one line for each call. A result fills in the line of its call, and reply text,
    // thoughts and the plan add none.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].tool->id, "c1");
    EXPECT_EQ(lines[0].tool->status, std::optional<std::string>("completed"));
    EXPECT_EQ(lines[0].tool->path, std::optional<std::string>("a.txt"));
    EXPECT_EQ(lines[0].tool->added, 1u);
    EXPECT_EQ(lines[1].tool->input, ordered_json({{"command", "make"}}));
    EXPECT_EQ(lines[1].tool->output, "boom");
    // This call got no result, so its line has no status, not even a default one.
    EXPECT_EQ(lines[2].tool->status, std::nullopt);
    EXPECT_EQ(lines[3].tool->status, std::optional<std::string>("completed"));

    auto tasks = tasks_->list_tasks();
    ASSERT_EQ(tasks.size(), 3u);
    EXPECT_EQ(tasks[0].subject, "look");
    EXPECT_EQ(tasks[0].status, TaskStatus::Completed);
    EXPECT_EQ(tasks[1].status, TaskStatus::InProgress);
    // The plan calls this step "later", a status with no counterpart in the list, and it ends up
    // as pending.
    EXPECT_EQ(tasks[2].status, TaskStatus::Pending);
    // The plan replaces the list in one go, so three steps give a single event.
    EXPECT_EQ(events_named("task-event").size(), 1u);
    // A channel answer starts after the reply as it stood at each tool call.
    EXPECT_EQ(neighbours_->marks(), (std::vector<std::string>{"s1@5", "s1@5", "s1@5", "s1@5"}));
}

TEST_F(Updates, TheCallsAreKeptForTheStoredReplyWhereTheyCameAndWithinTheirBounds) {
    feed(acp::AgentMessageChunk{"Looking. "});
    // The text alone is one byte over the bound, so the input as JSON is over it too.
    const ordered_json big = {{"content", std::string(kStoredToolBytes + 1, 'x')}};
    feed(acp::ToolCall{.tool_call_id = "c1", .title = "Write big.txt", .raw_input = big});
    // An output cut at the bound keeps whole characters.
    std::string output(kStoredToolBytes - 1, 'y');
    // The accented letter takes two bytes and starts on the last byte that still fits. Cutting at
    // the bound would split it, so it is dropped whole and the stored output is one byte shorter
    // than the bound.
    output += "\u00e9 and more";
    feed(acp::ToolResult{"c1", "completed", output, std::nullopt});
    feed(acp::AgentMessageChunk{"Done."});
    feed(acp::ToolCall{
        .tool_call_id = "c2", .title = "Run", .raw_input = ordered_json({{"command", "make"}})});
    feed(acp::ToolResult{"c2", "failed", "boom", std::nullopt});

    std::lock_guard lock(calls_->mutex);
    // This refers to the guarded list itself, so the lock is held until the test ends.
    const auto& stored = calls_->stored;
    ASSERT_EQ(stored.size(), 2u);
    // The position is the length of the reply when the call came. "Looking. " has 9 bytes, and
    // with the 5 of "Done." the second call stands at 14.
    EXPECT_EQ(stored[0].at, 9u);
    EXPECT_EQ(stored[0].use.name, "Write big.txt");
    // An input that is too large is replaced by a note of its size as JSON text. It is not cut
    // like an output, since a cut piece would no longer be valid JSON.
    EXPECT_EQ(stored[0].use.input,
              ordered_json({{"left_out", std::to_string(big.dump().size()) + " bytes of input"}}));
    ASSERT_TRUE(stored[0].result);
    EXPECT_EQ(std::get<std::string>(stored[0].result->content), std::string(kStoredToolBytes - 1, 'y'));
    EXPECT_FALSE(stored[0].result->is_error);
    EXPECT_EQ(stored[1].at, 14u);
    EXPECT_EQ(stored[1].use.input, ordered_json({{"command", "make"}}));
    EXPECT_TRUE(stored[1].result->is_error);
}

TEST_F(Updates, AnEditsFileAndDiffAreKeptWithItsStoredResultWhenTheyFit) {
    feed(acp::ToolCall{
        .tool_call_id = "e1", .title = "Edit a.txt", .diff = util::Diff{"a.txt", "a\n", "b\n"}});
    feed(acp::ToolResult{"e1", "completed", "edited", std::nullopt});
    // A diff past the bound is left out; the call's output is still kept.
    const std::string large(kStoredViewBytes, 'z');
    // The new text alone has as many bytes as the bound, and the diff adds its own marks to it.
    feed(acp::ToolCall{
        .tool_call_id = "e2", .title = "Write big.txt", .diff = util::Diff{"big.txt", "", large}});
    feed(acp::ToolResult{"e2", "completed", "written", std::nullopt});
    feed(acp::ToolCall{.tool_call_id = "r1", .title = "Run"});
    feed(acp::ToolResult{"r1", "completed", "ok", std::nullopt});

    std::lock_guard lock(calls_->mutex);
    const auto& stored = calls_->stored;
    ASSERT_EQ(stored.size(), 3u);
    ASSERT_TRUE(stored[0].result && stored[1].result && stored[2].result);
    // Only what the row draws: the file's old text stays out.
    EXPECT_EQ(stored[0].result->view,
              ordered_json({{"path", "a.txt"}, {"diff", util::diff_texts({"a.txt", "a\n", "b\n"})}}));
    EXPECT_TRUE(stored[1].result->view.is_null());
    EXPECT_EQ(std::get<std::string>(stored[1].result->content), "written");
    // A call without an edit has a null view as well, so null does not tell whether a diff was too
    // large or never existed.
    EXPECT_TRUE(stored[2].result->view.is_null());
}

TEST_F(Updates, WhileReplayingAStoredSessionNothingChanges) {
    host_->set_replaying(true);
    feed(acp::AgentMessageChunk{"old"});
    // This one call would touch the edits, the transcript, the call ids and, as a delegation, the
    // sub-agent list, so each of them is checked below.
    feed(acp::ToolCall{"c1", "Task", util::Diff{"a.txt", "", "x"}, std::nullopt,
                       ordered_json{{"subagent_type", "Explore"}, {"description", "d"}, {"prompt", "p"}}});
    feed(acp::ToolResult{"c1", "completed", "out", std::nullopt});
    feed(acp::Plan{{{"step", "pending"}}});
    feed(acp::AsyncTaskSpawned{"t1", "watch", std::nullopt});
    // Outside a replay these values would send both a context event and the end of the answer.
    feed(acp::UsageUpdate{1, 2, true, false});
    EXPECT_EQ(reply(), "");
    EXPECT_TRUE(call_ids().empty());
    EXPECT_TRUE(host_->edits().empty());
    EXPECT_TRUE(tab_->transcript.entries().empty());
    EXPECT_TRUE(subagents_->list().empty());
    EXPECT_TRUE(tasks_->list_tasks().empty());
    EXPECT_TRUE(hosted_->tasks().empty());
    // This counts events of every name, not only the agent events.
    EXPECT_EQ(events_->count(), 0u);

    host_->set_replaying(false);
    feed(acp::AgentMessageChunk{"new"});
    // The reply holds "new" alone, so the earlier chunk was dropped and not held back until the
    // replay ended.
    EXPECT_EQ(reply(), "new");
}

TEST_F(Updates, TheConversationAnAgentReplaysWhileLoadingASessionReachesNoOne) {
    auto conn = spawn(R"(on session/load
update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"old reply"}}
update {"sessionUpdate":"tool_call","toolCallId":"old1","title":"Read","rawInput":{"path":"a.txt"}}
reply {}
on session/prompt
update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"new"}}
reply {"stopReason":"end_turn"}
)",
                      host_, scratch_.path());
    host_->set_replaying(true);
    auto loaded = run(conn->request_with_timeout("session/load", {{"sessionId", "sess-1"}}));
    // The flag goes off as soon as the load request has its reply. The updates sent ahead of that
    // reply must therefore be handled before it is handed on, or the old conversation would be
    // taken for new.
    host_->set_replaying(false);
    ASSERT_TRUE(loaded) << loaded.error().message();
    auto prompted = run(conn->send_request("session/prompt", {{"sessionId", "sess-1"}}));
    ASSERT_TRUE(prompted) << prompted.error().message();
    // The same order is relied on here: the chunk was sent before the prompt's reply, so it is
    // checked without waiting.
    EXPECT_EQ(reply(), "new");
    EXPECT_TRUE(call_ids().empty());
    EXPECT_TRUE(tab_->transcript.entries().empty());
    // No event is passed, and the list checked next holds only the text of the new answer, so the
    // call adds no event of its own.
    app_->agent_events->emit_agent_event("s1", std::nullopt);
    EXPECT_EQ(agent_events(), std::vector<std::string>{R"({"kind":"text_delta","text":"new"})"});
}

TEST_F(Updates, UsageSendsContextAndAnsweredAndSettlesTheChannelAnswer) {
    // A usage with a size of 0 gives no context event, whatever amount is used.
    feed(acp::UsageUpdate{5, 0, false, false});
    EXPECT_TRUE(agent_events().empty());
    feed(acp::UsageUpdate{5, 100, false, false});
    EXPECT_EQ(agent_events(), std::vector<std::string>{R"({"kind":"context","used":5,"size":100})"});

    // A tab answering a channel: its prompts may enter again and the answer goes out.
    feed(acp::AgentMessageChunk{"the answer"});
    {
        std::lock_guard lock(tab_->gate_mutex);
        // The gate is closed by hand, as it would be while the tab answers a channel, so that its
        // opening can be seen below.
        tab_->gate.exclusive = true;
    }
    neighbours_->owed = ChannelAnswer{ordered_json{{"tag", "c#1"}}, "the answer"};
    // The third value ends the answer and the fourth says whether it was for another party. With a
    // size of 0 no context event comes in between.
    feed(acp::UsageUpdate{0, 0, true, false});
    EXPECT_EQ(agent_events().back(), R"({"kind":"answered"})");
    // The answered event is there at once, but the answer is posted in the background and has to
    // be waited for.
    ASSERT_TRUE(trelvin::testing::eventually([&] { return neighbours_->posted().size() == 1; }));
    EXPECT_EQ(neighbours_->posted()[0], "s1:the answer");
    {
        std::lock_guard lock(tab_->gate_mutex);
        EXPECT_FALSE(tab_->gate.exclusive);
    }
    EXPECT_TRUE(neighbours_->unprompted().empty());

    // An answer to another party's message is finished as a turn of its own,
    // and owes no channel anything.
    neighbours_->owed = ChannelAnswer{ordered_json{{"tag", "c#2"}}, "x"};
    feed(acp::UsageUpdate{0, 0, true, true});
    ASSERT_TRUE(trelvin::testing::eventually([&] { return neighbours_->unprompted().size() == 1; }));
    EXPECT_EQ(neighbours_->unprompted()[0], "s1");
    // The answer for the channel is still owed and none was posted, so the end of the other
    // party's turn did not use it up.
    EXPECT_TRUE(neighbours_->owed.has_value());
    EXPECT_EQ(neighbours_->posted().size(), 1u);
}

TEST_F(Updates, AClosedTabSkipsTheTranscriptAndTheEndOfAnswerWork) {
    // No tab has this id, which is how the host sees a tab that has been closed.
    auto host = host_for("s9", scratch_.path());
    // With an answer owed, an end of answer on an open tab would post it, so the empty list below
    // means something.
    neighbours_->owed = ChannelAnswer{ordered_json{{"tag", "c#1"}}, "x"};
    run(host->on_session_update(acp::ToolCall{"c1", "Run", std::nullopt, std::nullopt, std::nullopt}, {}));
    run(host->on_session_update(acp::UsageUpdate{0, 0, true, true}, {}));
    run(host->on_session_update(acp::UsageUpdate{0, 0, true, false}, {}));
    EXPECT_TRUE(tab_->transcript.entries().empty());
    EXPECT_TRUE(neighbours_->unprompted().empty());
    EXPECT_TRUE(neighbours_->posted().empty());
    // The call ids belong to the turn and are kept without looking up the tab.
    EXPECT_EQ(call_ids(), std::set<std::string>{"c1"});
}

TEST_F(Updates, BackgroundTasksAreRecordedAndForgottenPerTab) {
    feed(acp::AsyncTaskSpawned{"t1", "npm run watch", std::string("/tmp/out.log")});
    feed(acp::AsyncTaskSpawned{"t2", "serve", std::nullopt});
    auto other = host_for("s2", scratch_.path());
    // Both tabs have a task "t1". Ending it on the first must leave the other's alone, so a task
    // is known by its tab and its id together.
    run(other->on_session_update(acp::AsyncTaskSpawned{"t1", "theirs", std::nullopt}, {}));
    feed(acp::AsyncTaskEnded{"t1"});
    std::vector<HostedTask> left;
    for (const auto& [key, task] : hosted_->tasks()) left.push_back(task);
    // Three tasks were started and one ended. The two left are the last and the second started.
    ASSERT_EQ(left.size(), 2u);
    // Newest first.
    EXPECT_EQ(left[0].command, "theirs");
    EXPECT_EQ(left[1].task, "t2");
    EXPECT_EQ(left[1].session, "s1");
    EXPECT_GT(left[1].started, 0u);
}

TEST_F(Updates, DelegationsBecomeSubagentRunsCountedByTheirInnerCalls) {
    feed(acp::ToolCall{
        "d1", "Task", std::nullopt, std::nullopt,
        ordered_json{{"subagent_type", "Explore"}, {"description", "Find the parser"}, {"prompt", "p"}}});
    // The fourth value names the call this one was made under. It adds a step to that call's run,
    // so the two inner calls give 2 and the delegation itself is not counted.
    feed(acp::ToolCall{"i1", "Read", std::nullopt, std::string("d1"), std::nullopt});
    feed(acp::ToolCall{"i2", "Grep", std::nullopt, std::string("d1"), std::nullopt});
    // The delegation's own result ends the run and gives its output, although the inner calls
    // never reported one.
    feed(acp::ToolResult{"d1", "completed", "found it", std::nullopt});
    auto runs = subagents_->list();
    // The inner calls do not open runs of their own.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].title, "Find the parser");
    EXPECT_EQ(runs[0].steps, 2u);
    EXPECT_EQ(runs[0].state, SubagentState::Done);
    EXPECT_EQ(runs[0].output, "found it");
}

}  // namespace
