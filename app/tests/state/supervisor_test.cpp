// The supervisor against real fake agents on a moved clock: a silent
// working agent is closed with the reason its prompt then fails with; a
// blocked one, one waiting on our answer and a tab without an agent are left.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "acp/session.hpp"
#include "sessions/hosted_agent.hpp"
#include "state/supervisor.hpp"
#include "support/sessions_fixture.hpp"
#include "support/tabs_fixture.hpp"
#include "testing/acp_peer.hpp"
#include "util/clock.hpp"

namespace {

using namespace trelvin;
using namespace std::chrono_literals;
using app::sessions::SessionPtr;
using app::sessions::TabStatus;
using app::state::AgentWatch;
using app::state::supervisor_verdict;
using boost::asio::awaitable;
using trelvin::testing::FakeAgent;

// The limit is inclusive and the minutes are cut, not rounded: 44 min 59 s passes, 45 min is hung,
// and 45 min 59.999 s still reads "45 minutes". A stopped process is judged before silence and
// before the serving count, so it fails at 0 s and even with 2 requests being served. Outside
// Working neither a dead process nor ten hours of silence yields a reason.
TEST(SupervisorVerdict, ClosesOnlyWorkingAgentsThatStoppedOrFellSilent) {
    struct Case {
        AgentWatch watch;
        std::optional<std::string> reason;
    };
    const std::string hung45 = "no word from the agent for 45 minutes; it looks hung";
    const std::vector<Case> cases = {
        {{TabStatus::Working, true, 0, 44min + 59s}, std::nullopt},
        {{TabStatus::Working, true, 0, 45min}, hung45},
        {{TabStatus::Working, true, 0, 45min + 59s + 999ms}, hung45},
        {{TabStatus::Working, true, 0, 61min}, "no word from the agent for 61 minutes; it looks hung"},
        {{TabStatus::Working, false, 0, 0s}, "the agent process stopped mid-turn"},
        {{TabStatus::Working, false, 2, 0s}, "the agent process stopped mid-turn"},
        // Waiting on an answer of ours is not silence.
        {{TabStatus::Working, true, 1, 10h}, std::nullopt},
        {{TabStatus::Blocked, true, 0, 10h}, std::nullopt},
        {{TabStatus::Blocked, false, 0, 10h}, std::nullopt},
        {{TabStatus::Idle, false, 0, 10h}, std::nullopt},
        {{TabStatus::Done, true, 0, 10h}, std::nullopt},
        {{TabStatus::Failed, false, 0, 10h}, std::nullopt},
    };
    for (const Case& c : cases) {
        // The trace names the failing row, since the table rows share one expectation. The cast
        // cuts to whole seconds, so the 45 min 59.999 s row prints silence=2759.
        SCOPED_TRACE(
            std::string(app::sessions::status_word(c.watch.status)) + " running=" +
            std::to_string(c.watch.running) + " serving=" + std::to_string(c.watch.serving) + " silence=" +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(c.watch.silence).count()));
        EXPECT_EQ(supervisor_verdict(c.watch), c.reason);
    }
}

// The note fills the gap below the verdict: at least 60 s and under 45 min of silence, for a
// Working agent that runs and serves no request. At 45 min the note must be empty, or a tab would
// get a note and a closing for the same silence.
TEST(SupervisorNote, MentionsAWorkingAgentQuietForAMinuteUntilItIsJudgedHung) {
    struct Case {
        AgentWatch watch;
        std::optional<std::string> note;
    };
    // Rows give only the length, because that is where the wording changes: 2 min 30 s reads "150
    // seconds", as "2 minutes" would drop half a minute, while 3 min reads "3 minutes" and 44 min
    // 59 s is cut to "44 minutes".
    const auto quiet = [](std::string_view length) {
        return fmt::format(
            "No word from the agent for {}. It may still be working; stop the turn if it looks stuck.",
            length);
    };
    // The silence as long as it is: seconds while a rounded minute would
    // say less than it.
    const std::vector<Case> cases = {
        {{TabStatus::Working, true, 0, 59s}, std::nullopt},
        {{TabStatus::Working, true, 0, 60s}, quiet("60 seconds")},
        {{TabStatus::Working, true, 0, 62s + 900ms}, quiet("62 seconds")},
        {{TabStatus::Working, true, 0, 2min + 30s}, quiet("150 seconds")},
        {{TabStatus::Working, true, 0, 3min}, quiet("3 minutes")},
        {{TabStatus::Working, true, 0, 44min + 59s}, quiet("44 minutes")},
        // From here the verdict speaks instead.
        {{TabStatus::Working, true, 0, 45min}, std::nullopt},
        {{TabStatus::Working, false, 0, 5min}, std::nullopt},
        {{TabStatus::Working, true, 1, 5min}, std::nullopt},
        {{TabStatus::Blocked, true, 0, 5min}, std::nullopt},
        {{TabStatus::Idle, true, 0, 5min}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(
            std::string(app::sessions::status_word(c.watch.status)) + " silence=" +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(c.watch.silence).count()));
        EXPECT_EQ(app::state::supervisor_note(c.watch), c.note);
    }
}

using PromptResult = Result<acp::PromptOutcome>;

// Moved by hand; a base of its own so that it outlives the runtime, whose
// tasks read it.
struct MovedClock {
    util::TestClock clock_;
    // Declared after clock_ because it takes a reference to it; members end in reverse order, so
    // the override is gone before the clock it points to.
    util::ScopedClockOverride override_{clock_};
};

// The order of the bases matters: MovedClock is built first and destroyed last, so the clock is in
// place before SessionsTest starts and stays until it has ended.
class Supervisor : public MovedClock, public trelvin::testing::SessionsTest {
protected:
    acp::SpawnOptions quick() {
        acp::SpawnOptions o;
        o.timings = trelvin::testing::quick_timings();
        return o;
    }

    // Sets the status directly, with no turn behind it, so a tab can be Working while its agent
    // slot is still empty.
    SessionPtr tab_with_status(TabStatus status) {
        SessionPtr tab = add(*manager_);
        run(app::sessions::set_tab_status(*tab, status));
        return tab;
    }

    // A turn that waits for the agent's answer.
    std::future<PromptResult> start_turn(FakeAgent& agent) {
        // Shared with the coroutine, which sets the value long after this function has returned.
        auto done = std::make_shared<std::promise<PromptResult>>();
        auto result = done->get_future();
        // Captures nothing and takes both pointers as parameters, which are copied into the
        // coroutine frame. Captures would live in this local lambda and dangle once start_turn
        // returns.
        auto turn = [](std::shared_ptr<acp::AcpConnection> c,
                       std::shared_ptr<std::promise<PromptResult>> p) -> awaitable<void> {
            p->set_value(co_await acp::prompt(*c, "sess-1", "go", {}));
        };
        runtime_.spawn(turn(agent.connection(), done));
        // Returns only once the agent has the prompt, so a clock moved afterwards counts as
        // silence within the turn. EXPECT, because ASSERT cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(agent.wait_received("session/prompt"));
        return result;
    }

    // The agent start's part: the tab's live agent.
    void host(const SessionPtr& tab, FakeAgent& agent) {
        auto hosted = std::make_shared<app::sessions::HostedAgent>();
        hosted->connection = agent.connection();
        // The capturing lambda may be a coroutine here because run waits for it within the same
        // expression, while the closure still exists.
        run([&]() -> awaitable<void> { *co_await tab->hosted.write() = hosted; }());
    }

    // A pass given neither notes nor events, for the tests that look only at closing.
    void pass() { run(app::state::supervise_pass(*manager_)); }

    // What the supervisor's loop reaches: the tabs and their agent events.
    std::shared_ptr<app::state::AppState> looping_state() {
        // Leaves `tabs` unset; a test that looks for notes in the conversation must set it before
        // it starts the loop.
        auto state = std::make_shared<app::state::AppState>();
        state->sessions = manager_;
        auto host_app = std::make_shared<app::sessions::HostApp>();
        host_app->agent_events = std::make_shared<app::sessions::AgentEvents>(runtime_, events_);
        state->host_app = host_app;
        return state;
    }

    static std::string failure_of(std::future<PromptResult>& turn) {
        // The future waits in real time, which the moved clock does not affect, so a turn that
        // never ends fails the test after 20 s instead of blocking it. get() uses the future up:
        // ask once per turn.
        if (turn.wait_for(20s) != std::future_status::ready) return "<still waiting>";
        PromptResult r = turn.get();
        return r ? "<answered>" : r.error().text();
    }

    std::shared_ptr<app::sessions::SessionsManager> manager_ = make_manager();
};

TEST_F(Supervisor, ClosesTheSilentWorkingAgentAndLeavesTheRest) {
    FakeAgent blocked_agent(runtime_, "on session/prompt\n  hang\n", quick());
    FakeAgent working_agent(runtime_, "on session/prompt\n  hang\n", quick());
    // An agent start holds this tab's slot all through the pass.
    SessionPtr starting = tab_with_status(TabStatus::Working);
    using SlotHold = app::sessions::AsyncShared<std::shared_ptr<app::sessions::HostedAgent>>::Write;
    // The write hold lives in this local until the test ends. A pass that waited for the slot
    // would never return, so pass() coming back is itself part of the check.
    auto start_holds = run([&]() -> awaitable<std::optional<SlotHold>> {
        co_return std::optional<SlotHold>(co_await starting->hosted.write());
    }());
    SessionPtr blocked = tab_with_status(TabStatus::Blocked);
    SessionPtr working = tab_with_status(TabStatus::Working);
    tab_with_status(TabStatus::Working);  // no agent
    host(blocked, blocked_agent);
    host(working, working_agent);
    auto blocked_turn = start_turn(blocked_agent);
    auto working_turn = start_turn(working_agent);

    // Both turns have now been silent for 61 minutes, so only the status of the tabs can explain
    // the different outcomes.
    clock_.advance(61min);
    pass();

    EXPECT_EQ(failure_of(working_turn), "no word from the agent for 61 minutes; it looks hung");
    EXPECT_FALSE(run(working_agent.conn().agent_still_running()));
    EXPECT_FALSE(blocked_agent.conn().closed()->is_cancelled());
    // The blocked agent's prompt is still waiting for its answer: it was neither failed nor
    // dropped.
    EXPECT_EQ(blocked_agent.conn().pending_count(), 1u);
}

TEST_F(Supervisor, AnAgentWaitingOnOurAnswerIsNotSilentAndItsSilenceCountsFromTheAnswer) {
    FakeAgent agent(runtime_, R"(
on session/prompt
  request session/request_permission {"sessionId":"sess-1","toolCall":{"toolCallId":"t1"},"options":[{"optionId":"a1","name":"Allow","kind":"allow_once"}]}
  hang
)",
                    quick());
    agent.host()->set_permission_answer("a1");
    // Set before the turn starts, so that the request is held when it arrives and the agent stays
    // in the serving state.
    agent.host()->hold_permissions();
    SessionPtr tab = tab_with_status(TabStatus::Working);
    host(tab, agent);
    auto turn = start_turn(agent);
    // The clock may move only once the request is held; before that the agent would count as
    // plainly silent.
    ASSERT_TRUE(agent.host()->wait_permissions(1));

    // The person takes their time over the permission.
    clock_.advance(50min);
    pass();
    EXPECT_FALSE(agent.conn().closed()->is_cancelled());

    agent.host()->release_permissions();
    // The answer goes out asynchronously. Only at a count of 0 does the next pass judge the
    // silence at all.
    ASSERT_TRUE(trelvin::testing::eventually([&] { return agent.conn().serving_count() == 0; }));
    // No time has passed since the answer, so the agent stays. Counted from the prompt, the
    // silence would be 50 minutes and this pass would close it.
    pass();
    EXPECT_FALSE(agent.conn().closed()->is_cancelled());

    // 95 minutes after the prompt but 45 after the answer, and the reason must name 45.
    clock_.advance(45min);
    pass();
    EXPECT_EQ(failure_of(turn), "no word from the agent for 45 minutes; it looks hung");
}

TEST_F(Supervisor, AQuietAgentIsMentionedOnceInItsTabAndStillClosedWhenHung) {
    FakeAgent agent(runtime_, "on session/prompt\n  hang\n", quick());
    SessionPtr tab = tab_with_status(TabStatus::Working);
    host(tab, agent);
    auto turn = start_turn(agent);
    auto events = std::make_shared<app::sessions::AgentEvents>(runtime_, events_);
    // Carried from pass to pass: it is how a later pass knows that this silence has been
    // mentioned.
    app::state::SupervisorNotes notes;
    auto notes_sent = [&] {
        std::vector<std::string> texts;
        for (const auto& sent : events_->sent())
            if (sent.event == "agent-event" && sent.payload.value("kind", "") == "notice" &&
                sent.payload.value("session", "") == tab->id)
                texts.push_back(sent.payload.value("text", ""));
        return texts;
    };
    auto pass_noting = [&] { run(app::state::supervise_pass(*manager_, &notes, events.get())); };

    clock_.advance(30s);
    pass_noting();
    EXPECT_TRUE(notes_sent().empty());
    // 30 s + 31 s = 61 s, just over the minute.
    clock_.advance(31s);
    pass_noting();
    ASSERT_EQ(notes_sent().size(), 1u);
    EXPECT_EQ(notes_sent()[0].find("No word from the agent for 61 seconds."), 0u) << notes_sent()[0];
    // The same silence, a pass later: nothing more.
    clock_.advance(60s);
    pass_noting();
    EXPECT_EQ(notes_sent().size(), 1u);
    EXPECT_FALSE(agent.conn().closed()->is_cancelled());

    // The silence is now 47 min 1 s (30 s + 31 s + 60 s + 45 min), past the limit. The closing
    // must not add a second notice.
    clock_.advance(45min);
    pass_noting();
    EXPECT_EQ(failure_of(turn).find("no word from the agent for "), 0u);
    EXPECT_EQ(notes_sent().size(), 1u);
}

TEST_F(Supervisor, TheLoopNotesThenClosesAnAgentThatFallsSilent) {
    FakeAgent agent(runtime_, "on session/prompt\n  hang\n", quick());
    SessionPtr tab = tab_with_status(TabStatus::Working);
    host(tab, agent);
    auto state = looping_state();
    auto turn = start_turn(agent);

    runtime_.spawn(app::state::supervise_agents(state, 5ms));
    clock_.advance(90s);
    // The note goes out through the agent events the state holds.
    EXPECT_TRUE(trelvin::testing::eventually([&] {
        for (const auto& sent : events_->sent())
            if (sent.payload.value("kind", "") == "notice") return true;
        return false;
    }));
    // Brings the total to exactly 45 minutes, hence the exact text below.
    clock_.advance(45min - 90s);
    EXPECT_EQ(failure_of(turn), "no word from the agent for 45 minutes; it looks hung");
    // The loop runs on until the runtime stops; it has nothing left to do.
    run(app::sessions::set_tab_status(*tab, TabStatus::Idle));
}

// Quiet agents are looked for every few seconds between the minute's
// verdicts: a silence of 62 s is said as it is, and the note stays in the
// tab's conversation, so a restored chat still shows it.
TEST_F(Supervisor, ASilenceIsNotedWithinSecondsOfTheMinuteAndKeptInTheConversation) {
    FakeAgent agent(runtime_, "on session/prompt\n  hang\n", quick());
    SessionPtr tab = tab_with_status(TabStatus::Working);
    host(tab, agent);
    auto state = looping_state();
    state->tabs =
        std::make_shared<trelvin::testing::TestServices>(manager_, events_, app::tabs::HostWiring{});
    auto turn = start_turn(agent);

    // The first interval paces the verdicts, the second the search for quiet agents. With 10 h no
    // further verdict comes due during the test, while notes are looked for every 5 ms.
    runtime_.spawn(app::state::supervise_agents(state, 10h, 5ms));
    // Moved in one step, so a look sees either no silence or all 62 s, and the sentence can be
    // compared whole.
    clock_.advance(62s);
    const std::string said =
        "No word from the agent for 62 seconds. It may still be working; stop the turn if it looks stuck.";
    EXPECT_TRUE(trelvin::testing::eventually([&] {
        for (const auto& sent : events_->sent())
            if (sent.payload.value("kind", "") == "notice" && sent.payload.value("text", "") == said)
                return true;
        return false;
    }));
    auto kept = [&] {
        return run([&]() -> awaitable<std::vector<std::string>> {
            std::vector<std::string> notes;
            for (const auto& message : (co_await tab->conversation.lock())->messages)
                for (const auto& notice : message.notices) notes.push_back(notice);
            co_return notes;
        }());
    };
    // Waited for apart from the event, since the note may reach the conversation later than the
    // window.
    EXPECT_TRUE(trelvin::testing::eventually([&] { return !kept().empty(); }));
    EXPECT_EQ(kept(), std::vector<std::string>{said});
    // Noted, not judged: the verdict waits for its own interval.
    EXPECT_FALSE(agent.conn().closed()->is_cancelled());
    run(app::sessions::set_tab_status(*tab, TabStatus::Idle));
}

}  // namespace
