// What a phone reads of a tab: its lines and, while a turn runs, the reply
// written so far; and their JSON form.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "phone/transcript.hpp"
#include "sessions/hosted_agent.hpp"
#include "sessions/session.hpp"
#include "support/sessions_fixture.hpp"

namespace trelvin::app::phone {
namespace {

using json::ordered_json;
using sessions::TranscriptEntry;
using sessions::TranscriptRole;

class PhoneTranscript : public testing::SessionsTest {
protected:
    std::optional<std::vector<TranscriptEntry>> read(const std::string& id) {
        return run(phone_transcript(*manager_, id));
    }
    // The tab as a running turn leaves it: the gate held and the reply
    // buffer of its agent filled so far.
    void turn_writes(sessions::Session& tab, const std::string& reply) {
        // Each call installs a new agent, so a second call replaces the earlier reply instead of
        // adding to it.
        auto agent = std::make_shared<sessions::HostedAgent>();
        agent->reply->text = reply;
        // The coroutine reaches `agent` and `tab` through the lambda's captures. The lambda is a
        // temporary that lives to the end of this statement, so the coroutine has to finish inside
        // run.
        run([&]() -> boost::asio::awaitable<void> { *co_await tab.hosted.write() = agent; }());
        std::lock_guard lock(tab.gate_mutex);
        // A held gate is what marks the turn as running; with no holder the reply buffer is
        // ignored.
        tab.gate.holders = 1;
    }

    std::shared_ptr<sessions::SessionsManager> manager_ = make_manager();
};

// The two results differ on purpose: nullopt means there is no such tab, an empty list means the
// tab is open but has no lines.
TEST_F(PhoneTranscript, AClosedTabHasNoneAndAnEmptyOneHasNoLines) {
    EXPECT_EQ(read("no-such-tab"), std::nullopt);
    EXPECT_EQ(read(""), std::nullopt);
    const auto tab = add(*manager_);
    EXPECT_EQ(read(tab->id), std::vector<TranscriptEntry>{});
}

TEST_F(PhoneTranscript, ARunningTurnAddsItsWholeReplyTrimmed) {
    const auto tab = add(*manager_);
    tab->transcript.note(TranscriptRole::You, "fix it");
    // Long enough to show that the reply is passed on whole. The whitespace put around it is
    // removed, so exactly these 9000 characters remain.
    const std::string reply(9000, 'r');
    turn_writes(*tab, "\n  " + reply + " \n");
    const auto entries = read(tab->id);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[0].text, "fix it");
    EXPECT_EQ((*entries)[1], (TranscriptEntry{TranscriptRole::Agent, reply, std::nullopt}));

    // A reply of whitespace trims to nothing and adds no line, which leaves just the line from the
    // user.
    turn_writes(*tab, " \t\n ");
    EXPECT_EQ(read(tab->id)->size(), 1u);
}

TEST_F(PhoneTranscript, AReplyLeftFromAnEndedTurnIsNotShown) {
    const auto tab = add(*manager_);
    turn_writes(*tab, "late words");
    {
        std::lock_guard lock(tab->gate_mutex);
        // The agent and its text stay in place; letting go of the gate alone must hide them.
        tab->gate.holders = 0;
    }
    EXPECT_EQ(read(tab->id), std::vector<TranscriptEntry>{});
}

TEST(PhoneTranscriptJson, ToolLinesCarryEveryKeyAndNullsForWhatIsAbsent) {
    sessions::TranscriptCall edit;
    edit.title = "Edit main.rs";
    edit.output = "done";
    edit.status = "completed";
    edit.path = "/w/main.rs";
    edit.input = ordered_json{{"command", "x"}};
    edit.added = 3;
    edit.removed = 1;
    // Has nothing but a title: status and path become null, input an empty object, content empty
    // text and both counts 0. The keys are still written, so a reader can rely on them.
    sessions::TranscriptCall bare;
    bare.title = "Run";
    const std::vector<TranscriptEntry> entries = {
        {TranscriptRole::You, "hello", std::nullopt},
        {TranscriptRole::Tool, "Edit main.rs", edit},
        {TranscriptRole::Tool, "Run", bare},
        {TranscriptRole::Error, "it broke", std::nullopt},
    };
    // Comparing the text also fixes the member order. Lines that are not tool calls have no "tool"
    // key at all.
    EXPECT_EQ(write_transcript_entries(entries).dump(),
              R"([{"role":"you","text":"hello"},)"
              R"({"role":"tool","text":"Edit main.rs","tool":{"name":"Edit main.rs","input":{"command":"x"},)"
              R"("status":"completed","content":"done","path":"/w/main.rs","add":3,"del":1}},)"
              R"({"role":"tool","text":"Run","tool":{"name":"Run","input":{},"status":null,"content":"",)"
              R"("path":null,"add":0,"del":0}},)"
              R"({"role":"error","text":"it broke"}])");
    EXPECT_EQ(write_transcript_entries({}).dump(), "[]");
}

}  // namespace
}  // namespace trelvin::app::phone
