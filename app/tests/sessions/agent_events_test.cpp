// "agent-event": payload shapes, the merging of streamed text per tab and
// the order in which a tab's events reach the window; the background-task
// table of hosted agents.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "json/writer.hpp"
#include "sessions/agent_events.hpp"
#include "sessions/hosted_tasks.hpp"
#include "support/sessions_fixture.hpp"

namespace {

using namespace trelvin;
using namespace trelvin::app::sessions;
using json::ordered_json;
using trelvin::testing::RecordingEvents;
namespace ev = trelvin::app::sessions::agent_event;

// Long enough that no flush fires while a test looks.
constexpr std::chrono::hours kNever{1};

// Ties the events under test to a recording sink, whose payloads sent() turns into compact text,
// so comparisons cover key order as well as values. With the default one-hour window, whatever a
// test finds in the sink was pushed out by a later call and not by the timer.
class AgentEventsTest : public ::testing::Test {
protected:
    std::shared_ptr<AgentEvents> make(std::chrono::milliseconds window = kNever) {
        return std::make_shared<AgentEvents>(runtime_, sink_, window);
    }
    // Each sent payload as compact text.
    std::vector<std::string> sent() const {
        std::vector<std::string> out;
        for (const auto& s : sink_->sent()) {
            EXPECT_EQ(s.event, "agent-event");
            out.push_back(json::write_compact(s.payload).value());
        }
        return out;
    }

    // Declared before the sink and therefore destroyed after it. The AgentEvents objects are
    // locals of the test bodies, so the tests let go of them before either member goes away.
    async::Runtime runtime_{2, 1};
    std::shared_ptr<RecordingEvents> sink_ = std::make_shared<RecordingEvents>();
};

TEST(AgentEventPayload, EachKindWritesItsKeysInOrder) {
    struct Case {
        AgentEvent event;
        std::string json;
    };
    // Each row starts with session and then kind. The two ToolResult rows show the optional
    // fields: missing data is still written as null, while shots is left out altogether when the
    // list is empty. ordered_json{1} builds a one-element array, hence [1] and not 1.
    const std::vector<Case> cases = {
        {ev::TextDelta{"a"}, R"({"session":"s1","kind":"text_delta","text":"a"})"},
        {ev::ThinkingDelta{"r"}, R"({"session":"s1","kind":"thinking_delta","text":"r"})"},
        {ev::Text{"t"}, R"({"session":"s1","kind":"text","text":"t"})"},
        {ev::ToolCall{"c1", "read", {{"path", "x"}}},
         R"({"session":"s1","kind":"tool_call","id":"c1","name":"read","input":{"path":"x"}})"},
        {ev::ToolResult{"c1", "read", "ok", false, std::nullopt, {}},
         R"({"session":"s1","kind":"tool_result","id":"c1","name":"read","content":"ok","is_error":false,"data":null})"},
        {ev::ToolResult{"c1", "see", "", true, ordered_json{1}, {"a.png"}},
         R"({"session":"s1","kind":"tool_result","id":"c1","name":"see","content":"","is_error":true,"data":[1],"shots":["a.png"]})"},
        {ev::Usage{3, 4}, R"({"session":"s1","kind":"usage","input":3,"output":4})"},
        {ev::Done{"bye"}, R"({"session":"s1","kind":"done","text":"bye"})"},
        {ev::Failed{"no"}, R"({"session":"s1","kind":"failed","message":"no"})"},
        {ev::Verified{"make", true, "fine"},
         R"({"session":"s1","kind":"verified","command":"make","ok":true,"output":"fine"})"},
        {ev::Answered{}, R"({"session":"s1","kind":"answered"})"},
        {ev::Context{10, 200}, R"({"session":"s1","kind":"context","used":10,"size":200})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(json::write_compact(write_agent_event("s1", c.event).value()).value(), c.json);
    // The byte 0xff can't occur in UTF-8, so the event has no JSON form and the writer returns an
    // error instead of a payload.
    EXPECT_FALSE(write_agent_event("s1", ev::Text{"bad \xff"}).has_value());
}

TEST_F(AgentEventsTest, PiecesMergeAndGoOutBeforeTheNextToolCall) {
    auto events = make();
    for (const char* piece : {"Hel", "lo ", "there"}) events->send_agent_event("s1", ev::TextDelta{piece});
    EXPECT_EQ(sink_->count(), 0u);
    // A tool call isn't held. It first releases the merged text, so the window shows what was said
    // before the call ahead of the call itself.
    events->send_agent_event("s1", ev::ToolCall{"c1", "read", nullptr});
    EXPECT_EQ(sent(), (std::vector<std::string>{
                          R"({"session":"s1","kind":"text_delta","text":"Hello there"})",
                          R"({"session":"s1","kind":"tool_call","id":"c1","name":"read","input":null})"}));
}

TEST_F(AgentEventsTest, AChangeOfKindSendsTheEarlierKindFirst) {
    auto events = make();
    events->send_agent_event("s1", ev::TextDelta{"a1"});
    events->send_agent_event("s1", ev::ThinkingDelta{"r"});
    // A tab holds one kind at a time. The thinking piece pushes a1 out and is now held itself;
    // merging a1 with the later a2 across it would lose the order.
    EXPECT_EQ(sent(), std::vector<std::string>{R"({"session":"s1","kind":"text_delta","text":"a1"})"});
    events->send_agent_event("s1", ev::TextDelta{"a2"});
    EXPECT_EQ(sent().size(), 2u);
    EXPECT_EQ(sent()[1], R"({"session":"s1","kind":"thinking_delta","text":"r"})");
    // Any send of the tab lets the held piece out first; no payload only flushes.
    events->emit_agent_event("s1", std::nullopt);
    EXPECT_EQ(sent().size(), 3u);
    EXPECT_EQ(sent()[2], R"({"session":"s1","kind":"text_delta","text":"a2"})");
    // The flush above left nothing held, so a second one must not send an empty payload: the count
    // stays at 3.
    events->emit_agent_event("s1", std::nullopt);
    EXPECT_EQ(sent().size(), 3u);
}

TEST_F(AgentEventsTest, TabsNeverMergeOrFlushEachOther) {
    auto events = make();
    events->send_agent_event("s1", ev::TextDelta{"one"});
    events->send_agent_event("s2", ev::TextDelta{"two"});
    // The text of s1 is older, yet it stays held: only the tab named in the call is flushed.
    events->emit_agent_entry("s2", ev::Answered{});
    EXPECT_EQ(sent(), (std::vector<std::string>{R"({"session":"s2","kind":"text_delta","text":"two"})",
                                                R"({"session":"s2","kind":"answered"})"}));
    // Another part's own payload goes through the same order.
    events->emit_agent_update("s1", ordered_json{{"session", "s1"}, {"kind", "notice"}, {"text", "n"}});
    // Indexes 2 and 3 follow the two payloads of s2. The held text of s1 comes out just before its
    // notice.
    EXPECT_EQ(sent()[2], R"({"session":"s1","kind":"text_delta","text":"one"})");
    EXPECT_EQ(sent()[3], R"({"session":"s1","kind":"notice","text":"n"})");
}

TEST_F(AgentEventsTest, AnUnwritableEventStillLetsTheHeldTextOut) {
    auto events = make();
    events->send_agent_event("s1", ev::TextDelta{"kept"});
    // The flush comes before the failure matters: the bad event adds nothing to the sink, but the
    // text held before it isn't lost with it.
    events->send_agent_event("s1", ev::Text{"bad \xff"});
    EXPECT_EQ(sent(), std::vector<std::string>{R"({"session":"s1","kind":"text_delta","text":"kept"})"});
}

TEST_F(AgentEventsTest, TheWindowFlushesHeldTextOnItsOwn) {
    auto events = make(std::chrono::milliseconds(1));
    events->send_agent_event("s1", ev::TextDelta{""});
    events->send_agent_event("s1", ev::TextDelta{"x"});
    // No later call pushes the text out here, so the test has to wait for the window to run out.
    ASSERT_TRUE(trelvin::testing::eventually([&] { return sink_->count() == 1; }));
    EXPECT_EQ(sent()[0], R"({"session":"s1","kind":"text_delta","text":"x"})");
    // An empty piece alone still makes an entry, and its flush sends it.
    events->send_agent_event("s1", ev::ThinkingDelta{""});
    ASSERT_TRUE(trelvin::testing::eventually([&] { return sink_->count() == 2; }));
    EXPECT_EQ(sent()[1], R"({"session":"s1","kind":"thinking_delta","text":""})");
}

TEST(HostedAgentsTable, KeysCountDownAndForgetDropsOnlyThatTab) {
    HostedAgents table;
    // Keys start at the largest 32-bit unsigned value and drop by one per record, so t5 gets
    // 4294967291. The newest task has the smallest key and comes first when the table is walked.
    EXPECT_EQ(table.record({"t1", "s1", "npm test", std::nullopt, 0}), 4294967295u);
    EXPECT_EQ(table.record({"t2", "s2", "build", "out.log", 0}), 4294967294u);
    table.record({"t3", "s1", "watch", std::nullopt, 0});
    table.record({"t4", "s1", "serve", std::nullopt, 0});
    // The id s10 begins with s1, so forgetting by prefix instead of by the whole id would wrongly
    // drop this task.
    table.record({"t5", "s10", "lint", std::nullopt, 0});
    auto tasks = table.tasks();
    EXPECT_EQ(tasks.begin()->second.task, "t5");  // newest first
    // The records pass 0 as their only number, so the start time must be filled in by the table.
    EXPECT_GT(tasks.begin()->second.started, 0u);

    table.forget_hosted_agent("s1");
    tasks = table.tasks();
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks.begin()->second.task, "t5");
    EXPECT_EQ(std::next(tasks.begin())->second.task, "t2");
    // Forgetting a tab that has no tasks is allowed and changes nothing.
    table.forget_hosted_agent("s3");
    EXPECT_EQ(table.tasks().size(), 2u);
}

}  // namespace
