// The HR desk's agent path against the fake agent program: the persona
// session started once per agent and model text, in a read-only mode when it
// offers one, the two prompt forms, the pieces and final event of each turn,
// every request of the agent refused, and a newer turn on the shared session
// (or on another agent) never broken by the older one.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "roster/hr_desk/agent_session.hpp"
#include "roster/hr_desk_fixture.hpp"

namespace {

using namespace trelvin;
namespace fs = std::filesystem;
using app::roster::HrAsk;
using app::roster::HrLine;
using json::ordered_json;
using trelvin::testing::eventually;

// Builds one indented step for an "on" block of the scenario. The text goes into the JSON
// unescaped, so it must hold no quotes, backslashes or newlines.
std::string chunk(const std::string& text) {
    return R"(  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":")" + text +
           "\"}}\n";
}

class HrAgent : public trelvin::testing::HrDeskTest {
protected:
    // Turns the fixture's default ask into one for an agent. The defaults show in the expectations
    // below: model "m" and a team text of "agent-1: fixing the login page".
    HrAsk acp(std::uint64_t id, std::vector<HrLine> lines, std::string agent = "fake") const {
        HrAsk a = ask(id, std::move(lines));
        a.source = app::roster::HrSource::Acp;
        a.agent = std::move(agent);
        return a;
    }
    // The first content block of each prompt, in the order the agent received them.
    std::vector<std::string> prompts(const std::string& key = "fake") const {
        std::vector<std::string> out;
        for (const auto& p : received("session/prompt", key))
            out.push_back(p["params"]["prompt"][0]["text"].get<std::string>());
        return out;
    }
    // Each option set on the agent as "id=value", such as "model=m", in order of arrival, so a
    // test can check the sequence as well as the values.
    std::vector<std::string> options_set(const std::string& key = "fake") const {
        std::vector<std::string> out;
        for (const auto& s : received("session/set_config_option", key))
            out.push_back(s["params"]["configId"].get<std::string>() + "=" +
                          s["params"]["value"].get<std::string>());
        return out;
    }
    // Counts starts that have ended, whether they worked or failed. A turn that reuses its session
    // adds nothing.
    std::size_t starts(const std::string& key = "fake") const {
        return jobs_ended("Starting " + key + " for Tibbet").size();
    }
};

TEST_F(HrAgent, TwoTurnsStartOnceAndTheSecondPromptIsTheShortForm) {
    ASSERT_NO_FATAL_FAILURE(start("on session/prompt\n" + chunk("Hi!") + chunk(" Cluck.") +
                                  "  reply {\"stopReason\":\"end_turn\"}\n"));
    HrAsk first = acp(1, {{"you", "hello"}});
    // The spaces around the name, and those around the team text of the second turn, are there to
    // be trimmed: the prompts below hold "Ada" and "agent-1: stuck" without them.
    first.name = " Ada ";
    auto done = turn(first);
    ASSERT_TRUE(done) << done.error();
    HrAsk second = acp(2, {{"you", "hello"}, {"tibbet", "Hi! Cluck."}, {"you", "how is agent-1?"}});
    second.team = "  agent-1: stuck  ";
    ASSERT_TRUE(turn(second));

    EXPECT_EQ(starts(), 1u);
    const auto jobs = jobs_ended("Starting fake for Tibbet");
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]["state"], "done");
    const auto opened = received("session/new");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0]["params"]["cwd"], (paths::data_dir() / "tibbet").string());
    EXPECT_EQ(opened[0]["params"]["mcpServers"], ordered_json::array());
    EXPECT_FALSE(opened[0]["params"].contains("_meta"));
    // The model is set once, when the session starts; the second turn does not send it again.
    EXPECT_EQ(options_set(), std::vector<std::string>{"model=m"});

    const auto sent = prompts();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0],
              std::string(app::roster::HR_PERSONA_PROMPT) +
                  "\nYou have no tools here: never try to use any.\nTheir badge says Ada.\n\nThe team right "
                  "now:\nagent-1: fixing the login page\n\nThey say: hello");
    // The session already holds the persona and the earlier talk, so the short form carries just
    // the current team and the newest line.
    EXPECT_EQ(sent[1], "(The team right now:\nagent-1: stuck)\n\nhow is agent-1?");
    // Pieces and final events bear the id of their own turn, though both turns share one session.
    // A null error in the final event means the turn went well.
    EXPECT_EQ(chat(), (std::vector<ordered_json>{
                          app::roster::hr_piece_json(1, "Hi!"), app::roster::hr_piece_json(1, " Cluck."),
                          app::roster::hr_final_json(1, nullptr), app::roster::hr_piece_json(2, "Hi!"),
                          app::roster::hr_piece_json(2, " Cluck."), app::roster::hr_final_json(2, nullptr)}));
}

// The mode is set before the model. When no offered mode is read-only, no mode is sent at all and
// the agent keeps its current one.
TEST_F(HrAgent, AModeOfferingPlanIsChosenAtTheStartAndOneOfferingNoneIsLeft) {
    struct Case {
        const char* name;
        std::string values;
        std::vector<std::string> set;
    };
    const Case cases[] = {
        {"plan offered",
         R"([{"value":"default","name":"Ask"},{"value":"plan","name":"Plan"}])",
         {"mode=plan", "model=m"}},
        {"nothing read-only",
         R"([{"value":"default","name":"Ask"},{"value":"bypassPermissions","name":"Bypass"}])",
         {"model=m"}},
    };
    ASSERT_NO_FATAL_FAILURE(start(""));
    std::uint64_t id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(scenario_)
            << "on session/new\n  reply {\"sessionId\":\"s9\",\"configOptions\":[{\"id\":\"mode\","
               "\"type\":\"select\",\"currentValue\":\"default\",\"options\":"
            << c.values << "}]}\n";
        // Starts the log afresh, so that options_set() sees only what this case sent.
        fs::remove(agent_log_);
        // Another model text: a fresh session each time.
        HrAsk a = acp(++id, {{"you", "hi"}});
        // "m" and " m" differ as text, which forces a new session, yet both trim to "m", so each
        // case expects the same model=m.
        a.model = id == 1 ? "m" : " m";
        ASSERT_TRUE(turn(a));
        EXPECT_EQ(options_set(), c.set);
    }
}

// Sessions are compared by the untrimmed model text, so "x", " x" and three spaces make three
// starts. The last trims to nothing and sends no model, which leaves two options set for three
// sessions.
TEST_F(HrAgent, AnotherModelTextRestartsTheSessionAndSendsItTrimmed) {
    ASSERT_NO_FATAL_FAILURE(start(""));
    HrAsk a = acp(1, {{"you", "hi"}});
    a.model = "x";
    ASSERT_TRUE(turn(a));
    a.id = 2;
    a.model = " x";
    ASSERT_TRUE(turn(a));
    a.id = 3;
    a.model = "   ";
    ASSERT_TRUE(turn(a));
    EXPECT_EQ(starts(), 3u);
    EXPECT_EQ(received("initialize").size(), 3u);
    EXPECT_EQ(options_set(), (std::vector<std::string>{"model=x", "model=x"}));
    // Every prompt went to a fresh session: each is the whole persona.
    for (const auto& p : prompts()) EXPECT_TRUE(p.starts_with(app::roster::HR_PERSONA_PROMPT));
}

TEST_F(HrAgent, TheFreshPromptListsThe20NearestEarlierLinesAndEndsWithTheLast) {
    ASSERT_NO_FATAL_FAILURE(start(""));
    std::vector<HrLine> lines;
    // Only the exact lower-case "tibbet" counts as Tibbet. The even lines say "Tibbet" with a
    // capital and must come out as "Them".
    for (int i = 0; i < 25; ++i) lines.push_back({i % 2 ? "tibbet" : "Tibbet", "l" + std::to_string(i)});
    // A line with empty text is not skipped: it takes one of the 20 places and appears as a bare
    // "Tibbet: ".
    lines[24] = {"tibbet", ""};
    lines.push_back({"tibbet", "the last, whoever says it"});
    HrAsk a = acp(1, lines);
    a.team = "";
    ASSERT_TRUE(turn(a));
    std::string earlier;
    // There are 26 lines. The last, number 25, is the one being said, so the 20 nearest before it
    // are 5 to 24, and l0 to l4 fall away.
    for (int i = 5; i < 25; ++i) {
        if (i > 5) earlier += "\n";
        earlier += (i % 2 || i == 24 ? "Tibbet: " : "Them: ") + lines[i].text;
    }
    // An ask without lines still makes a prompt, with nothing after "They say: ". The other model
    // forces a fresh session, as the reused one would get the short form.
    HrAsk none = acp(2, {});
    none.model = "other";
    ASSERT_TRUE(turn(none));
    const auto sent = prompts();
    ASSERT_EQ(sent.size(), 2u);
    // The empty team becomes "(nobody on the floor)", and with no name given the badge sentence is
    // left out. The last line stands under "They say" even though its speaker is tibbet.
    EXPECT_EQ(sent[0],
              std::string(app::roster::HR_PERSONA_PROMPT) +
                  "\nYou have no tools here: never try to use any.\n\nThe team right now:\n(nobody on the "
                  "floor)\n\nYour conversation so far:\n" +
                  earlier + "\n\nThey say: the last, whoever says it");
    EXPECT_TRUE(sent[1].ends_with("\n\nThe team right now:\nagent-1: fixing the login page\n\nThey say: "))
        << sent[1];
}

TEST_F(HrAgent, TheAgentsRequestsAreRefusedAndNothingIsAllowed) {
    const std::string file = (home_.root() / "secret.txt").string();
    // Left open after "options": so that the two requests below can each close it with their own
    // list.
    const std::string permission =
        R"(  request session/request_permission {"sessionId":"sess-1","toolCall":{"toolCallId":"c1"},"options":)";
    ASSERT_NO_FATAL_FAILURE(start(
        "on session/prompt\n  request fs/read_text_file {\"sessionId\":\"sess-1\",\"path\":\"" + file +
        "\"}\n  request fs/write_text_file {\"sessionId\":\"sess-1\",\"path\":\"" + file +
        "\",\"content\":\"x\"}\n  request terminal/create {\"sessionId\":\"sess-1\",\"command\":\"rm\"}\n" +
        permission +
        R"([{"optionId":"a1","name":"Yes","kind":"allow_once"},{"optionId":"a2","name":"Always","kind":"allow_always"}]})" +
        "\n" + permission +
        R"([{"optionId":"a1","name":"Yes","kind":"allow_once"},{"optionId":"r1","name":"No","kind":"reject_once"}]})" +
        "\n" + R"(  update {"sessionUpdate":"agent_thought_chunk","content":{"type":"text","text":"hmm"}}
  update {"sessionUpdate":"tool_call","toolCallId":"t1","title":"Read","kind":"read","status":"pending"}
)" + chunk("in words") +
        "  reply {}\n"));
    ASSERT_TRUE(turn(acp(5, {{"you", "read my file"}})));
    // Collects the client's answers in order: the message where a request was refused with an
    // error, the outcome where it was a permission question.
    std::vector<std::string> heard;
    for (const auto& a : trelvin::testing::fake_agent_answers(agent_log_)) {
        if (a.contains("error"))
            heard.push_back(a["error"]["message"].get<std::string>());
        else if (a["result"].contains("outcome"))
            heard.push_back(a["result"]["outcome"].dump());
    }
    // Permission questions get a proper result, not an error. The first list offers only ways to
    // allow, so the answer is "cancelled"; the second has a reject_once option, so r1 is selected.
    EXPECT_EQ(heard, (std::vector<std::string>{"provider error: Tibbet does not read files.",
                                               "provider error: Tibbet does not write files.",
                                               "provider error: Tibbet does not run commands.",
                                               R"({"outcome":"cancelled"})",
                                               R"({"outcome":"selected","optionId":"r1"})"}));
    // The write request named this path, so its absence shows that the refusal came without any
    // writing.
    EXPECT_FALSE(fs::exists(file));
    // The thought and the tool call are dropped.
    EXPECT_EQ(chat(), (std::vector<ordered_json>{app::roster::hr_piece_json(5, "in words"),
                                                 app::roster::hr_final_json(5, nullptr)}));
}

// Id 0 mutes the pieces only. The prompt still runs to its end and the final event goes out with
// id 0.
TEST_F(HrAgent, TurnZeroStreamsNothingButStillEnds) {
    ASSERT_NO_FATAL_FAILURE(start("on session/prompt\n" + chunk("unseen") + "  reply {}\n"));
    ASSERT_TRUE(turn(acp(0, {{"you", "hi"}})));
    EXPECT_EQ(chat(), std::vector<ordered_json>{app::roster::hr_final_json(0, nullptr)});
}

// The agent answers its first prompt and then exits, so the session kept from turn 1 is dead by
// the time turn 2 wants it.
TEST_F(HrAgent, ADeadAgentFailsItsTurnAndTheNextStartsFresh) {
    ASSERT_NO_FATAL_FAILURE(start("on session/prompt\n" + chunk("bye") + "  reply {}\n  exit 0\n"));
    ASSERT_TRUE(turn(acp(1, {{"you", "hi"}})));
    // Waits for the process to be gone; otherwise turn 2 might still reach an agent on its way
    // out.
    ASSERT_TRUE(eventually([&] { return trelvin::testing::fake_agent_children().empty(); }));
    // The command itself succeeds. The failure reaches the chat in the final event, which is
    // checked next.
    ASSERT_TRUE(turn(acp(2, {{"you", "hi"}, {"tibbet", "bye"}, {"you", "still there?"}})));
    auto last = chat().back();
    EXPECT_EQ(last["id"], 2);
    EXPECT_EQ(last["done"], true);
    EXPECT_TRUE(last["error"].is_string()) << last;
    ASSERT_TRUE(turn(acp(3, {{"you", "hello again"}})));
    // The two starts belong to turns 1 and 3. Turn 2 failed on the dead session without starting
    // another, but its failure dropped that session, so turn 3 opens with the whole persona again.
    EXPECT_EQ(starts(), 2u);
    EXPECT_EQ(chat().back(), app::roster::hr_final_json(3, nullptr));
    const auto sent = prompts();
    ASSERT_FALSE(sent.empty());
    EXPECT_TRUE(sent.back().starts_with(app::roster::HR_PERSONA_PROMPT));
}

TEST_F(HrAgent, AnAgentExitingMidPromptOrNeverAnsweringEndsTheTurnWithItsError) {
    ASSERT_NO_FATAL_FAILURE(start("on session/prompt\n" + chunk("half") + "  exit 3\n"));
    ASSERT_TRUE(turn(acp(1, {{"you", "hi"}})));
    auto events = chat();
    ASSERT_EQ(events.size(), 2u);
    // Text that came before the exit is still delivered; the final event with the error follows
    // it.
    EXPECT_EQ(events[0], app::roster::hr_piece_json(1, "half"));
    EXPECT_TRUE(events[1]["error"].is_string()) << events[1];

    std::ofstream(scenario_) << "on session/prompt\n  hang\n";
    // Shortens the wait for an answer so that the hanging agent is given up after 300 ms.
    state_->hr_desk->limits.agent = std::chrono::milliseconds(300);
    ASSERT_TRUE(turn(acp(2, {{"you", "hi"}})));
    const std::string too_long(app::roster::kTookTooLong);
    EXPECT_EQ(chat().back(), app::roster::hr_final_json(2, &too_long));
    // The session stays: the next turn starts nothing.
    ASSERT_TRUE(turn(acp(3, {{"you", "hi"}})));
    // Turn 1 saw its agent exit, so turn 2 needed a second start. Running out of time is
    // different: the agent still lives, and turn 3 goes to the same session.
    EXPECT_EQ(starts(), 2u);
}

// The two "on session/prompt" blocks serve the first and second prompt in turn. The first block
// answers only after it has received session/cancel, so the older turn cannot end by itself.
TEST_F(HrAgent, ANewerTurnCancelsTheOlderPromptAndPromptsOnlyOnceItHasStopped) {
    ASSERT_NO_FATAL_FAILURE(start("on session/prompt\n" + chunk("one") +
                                  "  expect session/cancel\n  reply {\"stopReason\":\"cancelled\"}\n"
                                  "on session/prompt\n" +
                                  chunk("two") + "  reply {}\n"));
    auto first = launch(acp(1, {{"you", "hi"}}));
    // The first piece proves that the older prompt is in flight. Launching the newer turn earlier
    // could leave nothing to cancel.
    ASSERT_TRUE(eventually([&] { return chat().size() == 1; }));
    auto second = turn(acp(2, {{"you", "hi"}, {"you", "hello?"}}));
    ASSERT_TRUE(second) << second.error();
    ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(first.get());
    // The overtaken turn ends without a final event, so the chat gets no ending for id 1; its
    // command still counts as a success.
    EXPECT_EQ(chat(), (std::vector<ordered_json>{app::roster::hr_piece_json(1, "one"),
                                                 app::roster::hr_piece_json(2, "two"),
                                                 app::roster::hr_final_json(2, nullptr)}));
    // One cancel, and it came before the newer prompt.
    EXPECT_EQ(received("session/cancel").size(), 1u);
    EXPECT_EQ(prompts().size(), 2u);
    const std::string log = trelvin::testing::slurp(agent_log_);
    const auto cancel = log.find("\"session/cancel\"");
    // Searches from just past the first prompt, so this is the position of the second one. The
    // cancel must stand before it in the log.
    const auto second_prompt = log.find("\"session/prompt\"", log.find("\"session/prompt\"") + 1);
    ASSERT_NE(cancel, std::string::npos);
    EXPECT_LT(cancel, second_prompt);
    // Cancelling a prompt does not cost the session: both turns ran on one start.
    EXPECT_EQ(starts(), 1u);
}

TEST_F(HrAgent, SwitchingTheAgentWhileTheOldPromptFailsLeavesTheNewSessionAlone) {
    // The old agent hangs after its first piece and never replies to its prompt, so the older turn
    // can only end by being given up.
    ASSERT_NO_FATAL_FAILURE(start("on session/prompt\n" + chunk("old") + "  hang\n", {"fake", "other"}));
    auto first = launch(acp(1, {{"you", "hi"}}, "fake"));
    ASSERT_TRUE(eventually([&] { return chat().size() == 1; }));
    // The agent "fake" is already running its old script; the new text is for "other", which
    // starts next. The sleep between the two pieces keeps the new turn open while the old one
    // comes to its end.
    std::ofstream(scenario_) << "on session/prompt\n" + chunk("new") + "  sleep 300\n" + chunk(" still") +
                                    "  reply {}\n";
    auto second = turn(acp(2, {{"you", "hi"}}, "other"));
    ASSERT_TRUE(second) << second.error();
    ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(first.get());
    // A further turn on "other" checks that its session outlived the end of the old turn.
    ASSERT_TRUE(turn(acp(3, {{"you", "hi"}, {"you", "and now?"}}, "other")));
    EXPECT_EQ(chat(), (std::vector<ordered_json>{
                          app::roster::hr_piece_json(1, "old"), app::roster::hr_piece_json(2, "new"),
                          app::roster::hr_piece_json(2, " still"), app::roster::hr_final_json(2, nullptr),
                          app::roster::hr_piece_json(3, "new"), app::roster::hr_piece_json(3, " still"),
                          app::roster::hr_final_json(3, nullptr)}));
    // One start for turns 2 and 3 together. Had the older turn's ending cleared whatever session
    // was current, turn 3 would have had to start "other" again.
    EXPECT_EQ(starts("other"), 1u);
    EXPECT_EQ(received("initialize", "other").size(), 1u);
}

// A failed start is returned as the command's own error, unlike a failed prompt, whose error
// travels in the final chat event. The job carries the same text.
TEST_F(HrAgent, AStartThatFailsIsTheCommandsErrorWithNoChatEvent) {
    ASSERT_NO_FATAL_FAILURE(
        start("on initialize\n  answer {\"error\":{\"code\":-32000,\"message\":\"not today\"}}\n"));
    auto failed = turn(acp(1, {{"you", "hi"}}));
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("not today"), std::string::npos) << failed.error();
    const auto jobs = jobs_ended("Starting fake for Tibbet");
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]["state"], "failed");
    EXPECT_EQ(jobs[0]["error"], failed.error());
    EXPECT_TRUE(chat().empty());
    // The agent process had started before it refused initialize, so the failed start must also
    // bring it to an end.
    EXPECT_TRUE(eventually([&] { return trelvin::testing::fake_agent_children().empty(); }));
    // Nothing was kept: the next turn starts again.
    std::ofstream(scenario_) << "";
    ASSERT_TRUE(turn(acp(2, {{"you", "hi"}})));
    // The failed start counts as well: one for turn 1 and one for turn 2, which works because the
    // emptied scenario no longer refuses.
    EXPECT_EQ(starts(), 2u);
}

}  // namespace
