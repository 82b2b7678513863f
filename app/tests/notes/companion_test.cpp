// The notes companion against a loopback stand-in for an Ollama server:
// what it is asked, the pieces and final event it sends, and the latest
// request superseding the one before.
#include "notes/companion.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "json/writer.hpp"
#include "notes/notes_db.hpp"
#include "notes/notes_index.hpp"
#include "notes/sql_functions.hpp"
#include "support/sessions_fixture.hpp"
#include "testing/http_server.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_home.hpp"
#include "util/chars.hpp"
#include "util/fs.hpp"

namespace trelvin::app::notes {
namespace {

namespace fs = std::filesystem;
namespace core_notes = trelvin::notes;
using testing::RecordingEvents;
using testing::ScriptedResponse;

// Sends companion requests to a scripted HTTP server and checks both sides: the requests the
// server recorded and the events the caller was sent. A scripted stream is kStart, some delta
// pieces and kStop, and the text of a piece goes into the JSON unescaped, so it must need no
// escaping. The fixture's ask blocks until a call has ended, while tests that act during a call
// spawn it on the runtime and poll sent(). The tests before the fixture cover reading the
// arguments and building the prompt, and need no server.
std::string delta(const std::string& text) {
    return "data: "
           "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"" +
           text + "\"}}\n\n";
}
// Opens the message and its one text block. It leads to no event for the caller, so the first
// event sent comes from the first delta.
const std::string kStart =
    "data: "
    "{\"type\":\"message_start\",\"message\":{\"id\":\"m\",\"usage\":{\"input_tokens\":1,\"output_tokens\":1}"
    "}}\n\n"
    "data: "
    "{\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n";
// Closes the block and then the message. The caller gets one final event for all three parts.
const std::string kStop =
    "data: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
    "data: "
    "{\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},\"usage\":{\"output_tokens\":2}}"
    "\n\n"
    "data: {\"type\":\"message_stop\"}\n\n";

// Leaves `reading` at its default, which gives the writing form of the message. Tests that want
// the other form set it themselves.
CompanionAsk ask_for(std::uint64_t id, const std::string& base, const std::string& vault) {
    CompanionAsk a;
    a.id = id;
    a.model = "qwen3:8b";
    a.vault = vault;
    a.path = "a.md";
    a.text = "the note";
    a.paragraph = "the paragraph";
    a.base_url = base;
    return a;
}

TEST(CompanionAskRead, TheArgumentsAndTheirRefusals) {
    // The required fields apart from id, so that a case can vary the id alone.
    const std::string rest =
        R"("model":"m","vault":"v","path":"p","text":"t","paragraph":"g","source":"ollama","base_url":"u")";
    struct Case {
        std::string text;
        std::string error;  // empty: read
    };
    // An unknown field is skipped. A negative id has the right type but a bad value, while 1.5 is
    // already the wrong type. The last case cuts `rest` just before "source" and adds the two
    // final fields again, so that no field is doubled and the refusal can come only from the value
    // openai.
    const std::vector<Case> cases = {
        {R"({"id":0,)" + rest + R"(,"extra":1})", ""},
        {R"({"id":-1,)" + rest + "}", "invalid value"},
        {R"({"id":1.5,)" + rest + "}", "invalid type"},
        {R"({"id":1,"id":2,)" + rest + "}", "duplicate field `id`"},
        {R"({"id":1,"model":"m"})", "missing field `vault`"},
        {R"({"id":1,)" + rest.substr(0, rest.find("\"source\"")) + R"("source":"openai","base_url":"u"})",
         "unknown variant `openai`"},
    };
    for (const auto& c : cases) {
        auto got = json::from_text<CompanionAsk>(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << c.text << ": " << got.error().message();
            EXPECT_EQ(got->id, 0u);
            // The text has no `reading`, so leaving it out must read as false and not as a missing
            // field.
            EXPECT_FALSE(got->reading);
        } else {
            ASSERT_FALSE(got) << c.text;
            EXPECT_NE(got.error().message().find(c.error), std::string::npos) << got.error().message();
        }
    }
}

TEST(CompanionPrompt, TheTwoFormsAndTheCut) {
    // The size is in bytes, so the em dash in the prompt counts as three.
    EXPECT_EQ(kCompanionSystemPrompt.size(), 654u);
    CompanionAsk a = ask_for(1, "", "");
    // With no related notes the last section says "(none yet)" and is not left blank.
    EXPECT_EQ(companion_message(a, ""),
              "Note: a.md\n\n--- the note so far ---\nthe note\n\n--- the paragraph being written now ---\n"
              "the paragraph\n\n--- related notes from the same vault (reference only; their language does "
              "not set yours) ---\n(none yet)");
    a.reading = true;
    // The related text brings its own leading newline, which ends the heading line. The result
    // therefore has one line break there, not two. This form has no section for the paragraph,
    // although the request still carries one.
    EXPECT_EQ(
        companion_message(a, "\n### b.md\nB\n"),
        "The writer opened this document to read it; they are not writing. In its language, say in at "
        "most three short bullets: what it is, the one or two facts in it that matter most, and whether "
        "it connects to a related note below. Under 60 words.\n\nDocument: a.md\n\n--- the document "
        "---\nthe note\n\n--- related notes from the same vault (reference only; their language does "
        "not set yours) ---\n### b.md\nB\n");
    std::string long_note;
    // The euro sign takes three bytes in UTF-8, so the note has 7000 characters but 21000 bytes.
    // That tells a cut by characters from a cut by bytes.
    for (int i = 0; i < 7000; ++i) long_note += "\u20ac";
    a.reading = false;
    a.text = long_note;
    const std::string writing = companion_message(a, "");
    // The cut keeps 6000 characters, here 18000 bytes, and the next section follows at once. A
    // limit of 6000 bytes would have kept only 2000 of them.
    EXPECT_NE(writing.find(long_note.substr(0, 6000 * 3) + "\n\n--- the paragraph"), std::string::npos);
    EXPECT_EQ(writing.find(long_note.substr(0, 6001 * 3)), std::string::npos);
}

class Companion : public ::testing::Test {
protected:
    void SetUp() override {
        vault_ = (home_.root() / "vault").string();
        fs::create_directories(vault_);
    }
    // The gap slows down the message stream alone. Other targets, such as the warm-up, are
    // answered at once with an empty object.
    void answer_with(std::vector<std::string> stream, std::chrono::milliseconds gap = {}) {
        ollama_.set_handler([stream, gap](const testing::RecordedRequest& r) {
            if (r.target == "/v1/messages") {
                auto s = ScriptedResponse::events(stream);
                s.gap = gap;
                return s;
            }
            return ScriptedResponse::json(200, "{}");
        });
    }
    // A copy of what has been recorded so far, limited to the companion's event. Polling tests
    // call it again each time to see newer events.
    std::vector<json::ordered_json> sent() {
        std::vector<json::ordered_json> out;
        for (const auto& s : events_->sent())
            if (s.event == kCompanionEvent) out.push_back(s.payload);
        return out;
    }
    void ask(CompanionAsk a, CompanionLimits limits = {}) {
        runtime_.block_on(ask_companion(runtime_, std::move(a), events_, limits));
    }

    testing::TestHome home_;
    std::string vault_;
    testing::HttpServer ollama_;
    // Declared after the server, so it is destroyed first, while the server still exists.
    async::Runtime runtime_;
    std::shared_ptr<RecordingEvents> events_ = std::make_shared<RecordingEvents>();
};

// The request bodies as a Messages server receives them, written out.
std::string golden_body(const std::string& message) {
    return R"({"model":"qwen3:8b","system":[{"type":"text","text":"Reasoning: low\n\nYou are a quiet companion )"
           R"(reading over a writer's shoulder while they write a note. Reply in the language the paragraph being )"
           "written now is in \u2014 that language only, even when the rest of the note or the related notes "
           "are "
           R"(in another. At most three short bullet points, under 60 words in total. Offer what they might be )"
           R"(missing: a question their paragraph raises, a connection to one of the related notes if it genuinely )"
           R"(applies, a fact or counterpoint worth checking. Never rewrite or restate their text. Never praise. )"
           R"(Never explain what you are. No preamble, no closing line. If there is nothing worth saying, reply )"
           R"(with a single dash.","cache_control":{"type":"ephemeral"}}],"messages":[{"role":"user","content":)"
           R"([{"type":"text","text":")" +
           message +
           R"(","cache_control":{"type":"ephemeral"}}]}],"tools":[],"stream":true,"max_tokens":700,)"
           R"("temperature":0.7})";
}
// What companion_message gives for ask_for's note with no related notes, in its JSON-escaped form.
const std::string kWritingMessage =
    R"(Note: a.md\n\n--- the note so far ---\nthe note\n\n--- the paragraph being written now ---\nthe )"
    R"(paragraph\n\n--- related notes from the same vault (reference only; their language does not set yours) )"
    R"(---\n(none yet))";
// The reading form for the same note; the paragraph does not appear in it.
const std::string kReadingMessage =
    R"(The writer opened this document to read it; they are not writing. In its language, say in at most )"
    R"(three short bullets: what it is, the one or two facts in it that matter most, and whether it connects )"
    R"(to a related note below. Under 60 words.\n\nDocument: a.md\n\n--- the document ---\nthe )"
    R"(note\n\n--- related notes from the same vault (reference only; their language does not set yours) )"
    R"(---\n(none yet))";

TEST_F(Companion, WarmsUpThenStreamsThePiecesAndTheFinalEvent) {
    answer_with({kStart, delta("- one"), delta(" two"), kStop});
    // Zero is an ordinary id and must come back in the events. The slashes at the end of the base
    // URL must go, or the first target would be ////api/generate.
    ask(ask_for(0, ollama_.base_url() + "///", vault_));
    const auto requests = ollama_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/generate");
    // The warm-up names the model and how long to keep it loaded, and carries no prompt.
    EXPECT_EQ(requests[0].body, R"({"model":"qwen3:8b","keep_alive":"30m"})");
    EXPECT_EQ(requests[1].target, "/v1/messages");
    EXPECT_EQ(requests[1].body, golden_body(kWritingMessage));
    const auto got = sent();
    // Four scripted parts make three events: one for each of the two deltas and the final one.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].dump(), R"({"id":0,"delta":"- one","done":false,"error":null})");
    EXPECT_EQ(got[1].dump(), R"({"id":0,"delta":" two","done":false,"error":null})");
    EXPECT_EQ(got[2].dump(), R"({"id":0,"delta":null,"done":true,"error":null})");

    CompanionAsk reading = ask_for(3, ollama_.base_url(), vault_);
    reading.reading = true;
    ask(reading);
    // The server goes on recording across calls, so the second call's warm-up is request 2 and its
    // stream request 3.
    ASSERT_EQ(ollama_.requests().size(), 4u);
    EXPECT_EQ(ollama_.requests()[3].body, golden_body(kReadingMessage));
}

TEST_F(Companion, TheFirstThreeSimilarNotesThatStillHaveARow) {
    // A vault never indexed has none, and asking makes no index for it.
    EXPECT_EQ(related_notes_text(vault_, "a.md"), "");
    // Checked before refresh_vault runs below, which does make the file.
    EXPECT_FALSE(fs::exists(core_notes::notes_db_file(vault_)));
    for (const char* n : {"a", "b", "c", "d", "e", "f"})
        ASSERT_TRUE(util::write_atomic_with_mode(fs::path(vault_) / (std::string(n) + ".md"),
                                                 std::string("body of ") + n, 0644));
    testing::TempDir none("trelvin-companion-none");
    core_notes::EmbeddingModel model(core_notes::e5_small_source(), none.path());
    (void)runtime_.block_on(refresh_vault(runtime_, vault_, nullptr, {&model, "http://127.0.0.1:9", {}, {}}));
    auto db = core_notes::open_notes_db(vault_);
    ASSERT_TRUE(db);
    // The angle to a.md grows with the second number, from 0.1 for b.md to 0.5 for f.md, so the
    // order of similarity is known to be b, c, d, e, f.
    const std::vector<std::pair<std::string, std::vector<float>>> vectors = {
        {"a.md", {1, 0}},    {"b.md", {1, 0.1f}}, {"c.md", {1, 0.2f}},
        {"d.md", {1, 0.3f}}, {"e.md", {1, 0.4f}}, {"f.md", {1, 0.5f}}};
    for (const auto& [path, v] : vectors) {
        // The vectors are written straight into the rows, so the order does not depend on a
        // model's output.
        auto stmt = db->conn.prepare("UPDATE notes SET embedding = ? WHERE path = ?");
        ASSERT_TRUE(stmt && stmt->bind_blob(1, core_notes::vector_bytes(v)) &&
                    stmt->bind(2, std::string_view(path)) && stmt->run());
    }
    // The list stops at three, and a.md is left out of it although its own vector is the closest
    // match.
    EXPECT_EQ(related_notes_text(vault_, "a.md"),
              "\n### b.md\nbody of b\n\n### c.md\nbody of c\n\n### d.md\nbody of d\n");
    // A note whose row is gone leaves the list; the next one takes its place.
    ASSERT_TRUE(db->conn.exec("DELETE FROM notes WHERE path = 'c.md'"));
    EXPECT_EQ(related_notes_text(vault_, "a.md"),
              "\n### b.md\nbody of b\n\n### d.md\nbody of d\n\n### e.md\nbody of e\n");
    // A note with no row has nothing to compare, which gives an empty text and not an error.
    EXPECT_EQ(related_notes_text(vault_, "no vector.md"), "");
}

TEST_F(Companion, KeptConnectionsCarryTheNextRequestsAndOneTheServerDroppedIsReplaced) {
    // One holder is passed to all four runs; it is what lets a later call use the connection of an
    // earlier one.
    auto kept = std::make_shared<CompanionConnections>();
    auto run = [&](std::uint64_t id) {
        runtime_.block_on(ask_companion(runtime_, ask_for(id, ollama_.base_url(), vault_), events_, {}, nullptr, kept));
    };
    answer_with({kStart, delta("a"), kStop});
    run(1);
    run(2);
    // The server restarted: the kept connection closes under the client.
    ollama_.set_handler([](const testing::RecordedRequest& r) {
        if (r.target != "/v1/messages") return ScriptedResponse::json(200, "{}");
        auto s = ScriptedResponse::events({kStart, delta("b"), kStop});
        // The server closes the connection once this stream has been answered. Run 3 still travels
        // on the first connection, for its warm-up as well as its stream.
        s.hang_up = true;
        return s;
    });
    run(3);
    // Without this wait, run 4 could start before the close had happened and would not reliably
    // meet a dropped connection.
    ASSERT_TRUE(ollama_.wait_for_closed(1));
    answer_with({kStart, delta("c"), kStop});
    run(4);
    const auto requests = ollama_.requests();
    // Four runs with two requests each. Requests 0 to 5 belong to runs 1 to 3, and 6 and 7 to run
    // 4, whose warm-up opens the second connection and whose stream reuses it.
    ASSERT_EQ(requests.size(), 8u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(requests[i].connection, 1u) << i;
    EXPECT_EQ(requests[6].target, "/api/generate");
    EXPECT_EQ(requests[6].connection, 2u);
    EXPECT_EQ(requests[7].connection, 2u);
    std::vector<std::string> finals;
    for (const auto& e : sent())
        if (e["done"] == true) finals.push_back(e.dump());
    ASSERT_EQ(finals.size(), 4u);
    // Run 4 must end without an error too, so the caller never learns of the dropped connection.
    // The doubled braces are fmt's escape for single ones.
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(finals[i], fmt::format(R"({{"id":{},"delta":null,"done":true,"error":null}})", i + 1));
}

TEST_F(Companion, AWarmUpAnswerThatNeverEndsDoesNotHoldTheCall) {
    ollama_.set_handler([](const testing::RecordedRequest& r) {
        if (r.target == "/v1/messages") return ScriptedResponse::events({kStart, delta("a"), kStop});
        // The body breaks off inside its JSON and the connection then stays open, so reading the
        // answer to its end would never finish.
        auto s = ScriptedResponse::events({"{\"model\":"});
        s.stall = true;
        return s;
    });
    std::promise<void> done;
    auto finished = done.get_future();
    // The coroutine gets what it needs as parameters, which are copied into its frame. Captures
    // would stay in the lambda object, and the coroutine would depend on that object staying
    // alive.
    auto run = [](async::Runtime* rt, CompanionAsk a, std::shared_ptr<RecordingEvents> events,
                  std::promise<void>* done) -> boost::asio::awaitable<void> {
        co_await ask_companion(*rt, std::move(a), events);
        done->set_value();
    };
    runtime_.spawn(run(&runtime_, ask_for(6, ollama_.base_url(), vault_), events_, &done));
    // The bounded wait turns a call that hangs into a failed check here.
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto got = sent();
    // The piece "a" and the final event. The stalled warm-up is not reported as an error.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].dump(), R"({"id":6,"delta":null,"done":true,"error":null})");
    // The warm-up's connection was given up rather than kept.
    EXPECT_TRUE(ollama_.wait_for_closed(1));
}

TEST_F(Companion, AServerThatIsOffOrTooSlowEndsInTheFinalEvent) {
    const std::string off = "http://127.0.0.1:" + std::to_string(testing::closed_port());
    // Nothing listens on this port, so no piece can arrive and the final event is the only one.
    ask(ask_for(4, off, vault_), {std::chrono::milliseconds(500), std::chrono::milliseconds(5000)});
    auto got = sent();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["done"], true);
    // The wording of a connection error can differ between systems, so the text only has to be
    // there.
    EXPECT_TRUE(got[0]["error"].is_string() && !got[0]["error"].get<std::string>().empty()) << got[0].dump();

    answer_with({kStart, delta("a"), delta("b"), delta("c"), kStop}, std::chrono::milliseconds(400));
    // The events come 400 ms apart, longer than the 300 ms limit, so the call is ended in
    // mid-stream.
    ask(ask_for(5, ollama_.base_url(), vault_),
        {std::chrono::milliseconds(500), std::chrono::milliseconds(300)});
    got = sent();
    // One event is left from request 4, and at least the final one comes from request 5. How many
    // pieces get through before the limit depends on timing.
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got.back().dump(),
              R"({"id":5,"delta":null,"done":true,"error":"The companion took too long."})");
}

TEST_F(Companion, ANewRequestSupersedesTheOneBefore) {
    // The gap keeps the first stream open long enough for the second request to arrive during it.
    answer_with({kStart, delta("x"), delta("y"), delta("z"), kStop}, std::chrono::milliseconds(300));
    std::promise<void> first_done;
    auto first = first_done.get_future();
    auto run_first = [](async::Runtime* rt, CompanionAsk a, std::shared_ptr<RecordingEvents> events,
                        std::promise<void>* done) -> boost::asio::awaitable<void> {
        co_await ask_companion(*rt, std::move(a), events);
        done->set_value();
    };
    runtime_.spawn(run_first(&runtime_, ask_for(1, ollama_.base_url(), vault_), events_, &first_done));
    // Waits up to two seconds for the first piece. Asking again before that could replace a
    // request that had not started to stream, which is a different case.
    for (int i = 0; i < 200 && sent().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(sent().empty());
    ask(ask_for(2, ollama_.base_url(), vault_));
    ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    std::vector<std::string> first_events, second_events;
    for (const auto& e : sent()) (e["id"] == 1 ? first_events : second_events).push_back(e.dump());
    // A superseded request ends silently: its pieces may have been sent, but no final event
    // follows them.
    for (const auto& e : first_events) EXPECT_NE(e.find("\"done\":false"), std::string::npos) << e;
    // The pieces x, y and z and the final event, so the newer request loses nothing to the older
    // one.
    ASSERT_EQ(second_events.size(), 4u);
    EXPECT_EQ(second_events.back(), R"({"id":2,"delta":null,"done":true,"error":null})");
}

TEST_F(Companion, AtQuitTheCallStopsAndNothingMoreIsSent) {
    ollama_.set_handler([](const testing::RecordedRequest& r) {
        if (r.target != "/v1/messages") {
            // A warm-up connection that cannot be kept: the stream has one of its own.
            auto w = ScriptedResponse::json(200, "{}");
            w.framing = ScriptedResponse::Framing::Close;
            return w;
        }
        // One piece and then silence on an open connection, so the stream does not end by itself
        // and the call has to be stopped by the token.
        auto s = ScriptedResponse::events({kStart, delta("x")});
        s.stall = true;
        return s;
    });
    auto shutdown = std::make_shared<CancelToken>();
    std::promise<void> done;
    auto finished = done.get_future();
    auto run = [](async::Runtime* rt, CompanionAsk a, std::shared_ptr<RecordingEvents> events,
                  std::shared_ptr<CancelToken> quit,
                  std::promise<void>* done) -> boost::asio::awaitable<void> {
        co_await ask_companion(*rt, std::move(a), events, {}, quit);
        done->set_value();
    };
    runtime_.spawn(run(&runtime_, ask_for(9, ollama_.base_url(), vault_), events_, shutdown, &done));
    for (int i = 0; i < 300 && sent().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Exactly one piece must be in before the cancel, so that the count afterwards shows whether
    // anything was added.
    ASSERT_EQ(sent().size(), 1u);
    shutdown->cancel();
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // Quitting differs from a timeout here: not even a final event is sent.
    EXPECT_EQ(sent().size(), 1u);
    // Two closed connections are expected, the warm-up's and the stream's. The server holds the
    // stalled one open, so its close shows that the client let go of it.
    EXPECT_TRUE(ollama_.wait_for_closed(2));
}

}  // namespace
}  // namespace trelvin::app::notes
