// The HR desk chat: what the front-end's turn is read as, the texts Tibbet
// is given, and the direct path against a loopback stand-in for the person's
// model server: what it is sent, the pieces and the one final event, and a
// newer turn superseding an older one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "json/record.hpp"
#include "roster/hr_desk_fixture.hpp"
#include "testing/http_server.hpp"

namespace {

using namespace trelvin;
using app::roster::HrAsk;
using app::roster::HrLine;
using json::ordered_json;
using trelvin::testing::eventually;
using trelvin::testing::RecordedRequest;
using trelvin::testing::ScriptedResponse;

// Wraps text as one server-sent event of the messages stream, closed by the blank line that ends
// an event. The text goes into the JSON as it stands, so pass only words that need no escaping: a
// quote or a backslash would break the payload.
std::string delta(const std::string& text) {
    return "data: "
           "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"" +
           text + "\"}}\n\n";
}
// Two events that precede the text: the message with its usage, then an empty text block at index
// 0, the index the deltas name.
const std::string kStart =
    "data: "
    "{\"type\":\"message_start\",\"message\":{\"id\":\"m\",\"usage\":{\"input_tokens\":1,\"output_tokens\":1}"
    "}"
    "}\n\ndata: "
    "{\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n";
// The regular end of a stream: block stop, stop reason, message stop. Tests of a stalled stream
// leave it out, so that the turn cannot finish by itself.
const std::string kStop =
    "data: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
    "data: "
    "{\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},\"usage\":{\"output_tokens\":2}}"
    "\n\n"
    "data: {\"type\":\"message_stop\"}\n\n";

// Reads each text as an HrAsk and checks either the result or a part of the error. The shared
// lines hold one object and one [role, text] pair, so each accepted case covers both shapes of a
// line.
TEST(HrAskRead, TheKeysTheSourcesAndTheirRefusals) {
    const std::string lines = R"("lines":[{"role":"you","text":"hi"},["tibbet","hello"]])";
    struct Case {
        std::string text;
        std::string error;  // empty: read
    };
    // The two readable cases must stay first, as they are looked up by index below. The first also
    // carries an unknown key, which is ignored. Each source needs its own key: ollama with only an
    // agent lacks `base_url`, and acp with only a base_url lacks `agent`. The last case shows that
    // the ask itself may not be an array, though a line may.
    const std::vector<Case> cases = {
        {R"({"id":3,"model":"m",)" + lines + R"(,"source":"ollama","base_url":"u","other":1})", ""},
        {R"({"id":3,"model":"m",)" + lines + R"(,"team":"t","name":"n","source":"acp","agent":"a"})", ""},
        {R"({"model":"m",)" + lines + R"(,"source":"acp","agent":"a"})", "missing field `id`"},
        {R"({"id":3,)" + lines + R"(,"source":"acp","agent":"a"})", "missing field `model`"},
        {R"({"id":3,"model":"m","source":"acp","agent":"a"})", "missing field `lines`"},
        {R"({"id":3,"model":"m",)" + lines + R"(,"agent":"a"})", "missing field `source`"},
        {R"({"id":3,"model":"m",)" + lines + R"(,"source":"ollama","agent":"a"})",
         "missing field `base_url`"},
        {R"({"id":3,"model":"m",)" + lines + R"(,"source":"acp","base_url":"u"})", "missing field `agent`"},
        {R"({"id":3,"model":"m",)" + lines + R"(,"source":"openai","base_url":"u"})",
         "unknown variant `openai`"},
        {R"({"id":3,"model":"m","lines":[["you"]],"source":"acp","agent":"a"})", "invalid length 1"},
        {R"([3,"m",[],"","","acp","a"])", "invalid type: sequence, expected struct HrAsk"},
    };
    for (const auto& c : cases) {
        auto got = json::from_text<HrAsk>(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << c.text << ": " << got.error().message();
            ASSERT_EQ(got->lines.size(), 2u);
            EXPECT_EQ(got->lines[1].role, "tibbet");
            EXPECT_EQ(got->lines[1].text, "hello");
        } else {
            ASSERT_FALSE(got) << c.text;
            // Only a part is compared, so the reader may add the place or other detail to its
            // message.
            EXPECT_NE(got.error().message().find(c.error), std::string::npos) << got.error().message();
        }
    }
    // The first case gives neither team nor name, and both are read as empty text, not refused.
    auto direct = json::from_text<HrAsk>(cases[0].text);
    EXPECT_EQ(direct->source, app::roster::HrSource::Ollama);
    EXPECT_EQ(direct->base_url, "u");
    EXPECT_EQ(direct->team, "");
    EXPECT_EQ(direct->name, "");
    auto agent = json::from_text<HrAsk>(cases[1].text);
    EXPECT_EQ(agent->source, app::roster::HrSource::Acp);
    EXPECT_EQ(agent->agent, "a");
    EXPECT_EQ(agent->team, "t");
}

TEST(HrPersona, ThePromptHoldsItsSentencesAndTheEventsTheirKeysInOrder) {
    const std::string_view p = app::roster::HR_PERSONA_PROMPT;
    EXPECT_TRUE(
        p.starts_with("You are Tibbet, the hen who runs HR at the lobby desk of a small office where the "
                      "staff are AI coding agents (drawn as dogs) and the person you are talking to is "
                      "their manager."));
    for (const char* sentence :
         {"Two to five sentences unless asked for more.",
          "You do not write, read, review or explain code, run anything, or do the "
          "agents' work.",
          "\"agent-N: \u2026\"", "Never invent what an agent did beyond the team list."})
        EXPECT_NE(p.find(sentence), std::string_view::npos) << sentence;
    EXPECT_TRUE(
        p.ends_with(" Never invent what an agent did beyond the team list. Answer in the language the "
                    "person writes in."));
    // The prompt is a single paragraph; the blank lines in the system text come from the badge and
    // team sections put after it.
    EXPECT_EQ(p.find('\n'), std::string_view::npos);

    const std::string error = "no";
    // The dumped text is compared, not the parsed value, so the order of the keys counts as well
    // as the null in each field that has nothing to say.
    EXPECT_EQ(app::roster::hr_piece_json(4, "a").dump(), R"({"id":4,"delta":"a","done":false,"error":null})");
    EXPECT_EQ(app::roster::hr_final_json(4, nullptr).dump(),
              R"({"id":4,"delta":null,"done":true,"error":null})");
    EXPECT_EQ(app::roster::hr_final_json(4, &error).dump(),
              R"({"id":4,"delta":null,"done":true,"error":"no"})");
}

// Runs turns against a loopback model server. Tests script its answers, run a turn, then read what
// was posted through bodies() and what the front-end was sent through chat().
class HrDirect : public trelvin::testing::HrDeskTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start("")); }
    // The base address gets a final slash on purpose. bodies() matches the path exactly, so a
    // doubled slash in the request would show up as no request at all.
    HrAsk direct(std::uint64_t id, std::vector<HrLine> lines) const {
        HrAsk a = ask(id, std::move(lines));
        a.base_url = server_.base_url() + "/";
        return a;
    }
    std::vector<ordered_json> bodies() const {
        std::vector<ordered_json> out;
        for (const auto& r : server_.requests())
            if (r.target == "/v1/messages") out.push_back(ordered_json::parse(r.body));
        return out;
    }
    trelvin::testing::HttpServer server_;
};

TEST_F(HrDirect, TheServerHearsTheLast30LinesAndThePersonaAndEachPieceIsAnEvent) {
    server_.push(ScriptedResponse::events({kStart, delta("Hello"), delta(" there"), kStop}));
    std::vector<HrLine> lines;
    for (int i = 0; i < 31; ++i) lines.push_back({i % 2 ? "tibbet" : "you", "line " + std::to_string(i)});
    lines[29] = {"you", "   "};  // blank: skipped
    // Only the exact role "tibbet" becomes the assistant, so this capitalised one is sent as the
    // user.
    lines[30] = {"Tibbet", "capital T is the person"};
    HrAsk a = direct(7, lines);
    // Replaces the fixture's team with blanks. After trimming, the team reads as nobody on the
    // floor and the name adds no badge sentence.
    a.team = "   ";
    a.name = "  ";
    a.model = "qwen3:8b";
    auto done = turn(a);
    ASSERT_TRUE(done) << done.error();

    const auto sent = bodies();
    ASSERT_EQ(sent.size(), 1u);
    const ordered_json& body = sent[0];
    EXPECT_EQ(body["model"], "qwen3:8b");
    EXPECT_EQ(body["temperature"], 0.8);
    EXPECT_EQ(body["max_tokens"], 600);
    EXPECT_FALSE(body.contains("tools") && !body["tools"].empty());
    // System text and message content may each be a plain string or a list of text blocks; the
    // checks accept both forms.
    const std::string system = body["system"].is_string() ? body["system"].get<std::string>()
                                                          : body["system"][0]["text"].get<std::string>();
    EXPECT_EQ(system,
              std::string(app::roster::HR_PERSONA_PROMPT) + "\n\nThe team right now:\n(nobody on the floor)");
    const auto& messages = body["messages"];
    ASSERT_EQ(messages.size(), 29u);  // lines 1 to 30 less the blank one
    auto text_of = [](const ordered_json& m) {
        return m["content"].is_string() ? m["content"].get<std::string>()
                                        : m["content"][0]["text"].get<std::string>();
    };
    EXPECT_EQ(text_of(messages[0]), "line 1");
    // Odd lines are Tibbet's, so the cut at 30 makes the conversation open with an assistant
    // message, and it is sent that way.
    EXPECT_EQ(messages[0]["role"], "assistant");
    EXPECT_EQ(text_of(messages[1]), "line 2");
    EXPECT_EQ(messages[1]["role"], "user");
    EXPECT_EQ(text_of(messages[28]), "capital T is the person");
    EXPECT_EQ(messages[28]["role"], "user");
    // The header may be missing, but if it is there it must hold this placeholder and no other
    // key.
    for (const auto& server_request : server_.requests())
        EXPECT_EQ(server_request.header("x-api-key").value_or("ollama"), "ollama");

    EXPECT_EQ(chat(), (std::vector<ordered_json>{app::roster::hr_piece_json(7, "Hello"),
                                                 app::roster::hr_piece_json(7, " there"),
                                                 app::roster::hr_final_json(7, nullptr)}));
}

// The badge sentence comes before the team, each after a blank line, and both values lose their
// outer spaces and line breaks.
TEST_F(HrDirect, ABadgeAndATeamAreTrimmedIntoTheSystemText) {
    server_.push(ScriptedResponse::events({kStart, delta("ok"), kStop}));
    HrAsk a = direct(1, {{"you", "hi"}});
    a.name = "  Ada  ";
    a.team = "\n agent-1: busy \n";
    ASSERT_TRUE(turn(a));
    const auto sent = bodies();
    ASSERT_EQ(sent.size(), 1u);
    const std::string system = sent[0]["system"].is_string()
                                   ? sent[0]["system"].get<std::string>()
                                   : sent[0]["system"][0]["text"].get<std::string>();
    EXPECT_TRUE(system.ends_with(
        "\n\nThe person's name on their badge is Ada.\n\nThe team right now:\nagent-1: busy"))
        << system;
}

TEST_F(HrDirect, NothingToSayStillSupersedesTheRunningTurn) {
    server_.set_handler([](const RecordedRequest&) {
        auto s = ScriptedResponse::events({kStart, delta("one")});
        // The stream stays open after its first piece, so the first turn can end only by being
        // superseded or by running out of time.
        s.stall = true;
        return s;
    });
    auto first = launch(direct(1, {{"you", "hello"}}));
    // The first turn must be under way before the second starts; without this wait the order of
    // the two would be left to chance.
    ASSERT_TRUE(eventually([&] { return chat().size() == 1; }));
    // Thirty blank lines follow one with text. The cut to 30 comes before blanks are dropped, so
    // the older line cannot rescue the turn and nothing is left to send.
    std::vector<HrLine> blank(30, HrLine{"you", " \t "});
    blank.insert(blank.begin(), HrLine{"you", "older than the last 30"});
    auto nothing = turn(direct(2, blank));
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error(), "Nothing to say.");
    ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // A superseded turn counts as a success and is simply quiet: its one piece stays, with no
    // final event. The refused turn sends no event and no request either.
    EXPECT_TRUE(first.get());
    EXPECT_EQ(chat(), std::vector<ordered_json>{app::roster::hr_piece_json(1, "one")});
    EXPECT_EQ(bodies().size(), 1u);
}

TEST_F(HrDirect, ASecondTurnStopsTheFirstStreamWhichSendsNoFinalEvent) {
    // Counts requests so that only the first stalls. It is atomic because the handler runs outside
    // the test's own thread.
    std::atomic<int> asked{0};
    server_.set_handler([&](const RecordedRequest&) {
        if (asked++ == 0) {
            auto s = ScriptedResponse::events({kStart, delta("one")});
            s.stall = true;
            return s;
        }
        return ScriptedResponse::events({kStart, delta("two"), kStop});
    });
    auto first = launch(direct(1, {{"you", "hello"}}));
    ASSERT_TRUE(eventually([&] { return chat().size() == 1; }));
    auto second = turn(direct(2, {{"you", "hello"}, {"tibbet", "one"}, {"you", "again"}}));
    ASSERT_TRUE(second);
    ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(server_.wait_for_closed(1));
    // The order matters: the old turn's piece, then only events with id 2. A late piece or final
    // event of turn 1 would break the equality.
    EXPECT_EQ(chat(), (std::vector<ordered_json>{app::roster::hr_piece_json(1, "one"),
                                                 app::roster::hr_piece_json(2, "two"),
                                                 app::roster::hr_final_json(2, nullptr)}));
}

// Once a turn has started, a failure is reported in its final event and the call itself still
// succeeds, unlike the refusal for nothing to say.
TEST_F(HrDirect, AFailingOrSilentServerEndsTheTurnWithOneFinalEvent) {
    struct Case {
        const char* name;
        ScriptedResponse response;
        std::string error;  // a part of the final event's error
    };
    // Only the opening events are sent, so no piece reaches the front-end before the time limit
    // and the final event is the only one.
    ScriptedResponse hanging = ScriptedResponse::events({kStart});
    hanging.stall = true;
    const Case cases[] = {
        // 400: an answer the client does not try again.
        {"an error status", ScriptedResponse::json(400, R"({"error":{"message":"the model broke"}})"), "400"},
        {"a server that never finishes", hanging, "Tibbet took too long to answer."},
    };
    std::uint64_t id = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.set_handler([&](const RecordedRequest&) { return c.response; });
        // The stalled case gets a short limit to keep the test quick; the other gets ample time,
        // so that its error is the server's status and not the limit.
        state_->hr_desk->limits.direct =
            c.response.stall ? std::chrono::milliseconds(400) : std::chrono::seconds(8);
        // The sink keeps the events of earlier rounds, so each round counts from where the last
        // one ended.
        const std::size_t before = chat().size();
        auto done = turn(direct(++id, {{"you", "hi"}}));
        ASSERT_TRUE(done) << done.error();
        const auto events = chat();
        ASSERT_EQ(events.size(), before + 1);
        const ordered_json& last = events.back();
        EXPECT_EQ(last["id"], id);
        EXPECT_EQ(last["done"], true);
        EXPECT_TRUE(last["delta"].is_null());
        ASSERT_TRUE(last["error"].is_string());
        EXPECT_NE(last["error"].get<std::string>().find(c.error), std::string::npos) << last["error"];
    }
}

}  // namespace
