// Search text of stored messages, routing headers, transcripts and search
// hits, plus the full-text index behind them on a real store.
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "provider/message.hpp"
#include "session/routing_header.hpp"
#include "session/search_hits.hpp"
#include "session/search_text.hpp"
#include "session/store.hpp"
#include "session/transcript.hpp"
#include "testing/run_child.hpp"
#include "testing/test_home.hpp"

namespace trelvin::session {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// SearchHit and not in the unnamed one below. PrintToString quotes and escapes the strings, which
// makes the control characters around matches visible in a failure.
void PrintTo(const SearchHit& hit, std::ostream* os) {
    *os << "{" << hit.id << ", " << ::testing::PrintToString(hit.title) << ", "
        << ::testing::PrintToString(hit.snippet) << "}";
}
}  // namespace trelvin::session

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using namespace trelvin::session;

// Qualified in full because `using namespace trelvin` makes a bare `testing` ambiguous with
// GoogleTest's own namespace.
fs::path fixtures() { return trelvin::testing::source_path("core/tests/fixtures") / "sessions"; }

// Binary mode keeps line endings as they are, which the exact comparison with the golden file
// needs. A file that cannot be opened reads as an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Each kept string is followed by a newline; numbers, booleans and null add nothing. In the second
// payload `id` is skipped but `Id` is kept, so keys are compared with regard to case, and the
// command and the tool's name both survive.
TEST(MessageSearchText, KeepsStringsOutsideTheSkippedKeysInDocumentOrder) {
    struct Case {
        std::string_view payload;
        std::string_view text;
    };
    // The malformed payloads give no text at all, not what was read up to the fault: `{"text":"a"}
    // x` yields "" although its object is complete. A bare number is valid JSON but holds no
    // string. A repeated key counts once, with its last value. Routing headers are stripped only
    // under the `text` key, so the same words under `note` stay.
    for (
        const Case& c : std::vector<Case>{
            {R"({"role":"user","content":[{"type":"text","text":"hello"},)"
             R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"AAAA"}}]})",
             "hello\n"},
            {R"({"role":"assistant","content":[{"type":"tool_use","id":"toolu_9","name":"run_command",)"
             R"("input":{"command":"ls -la","id":"skip","timeout":5,"Id":"kept","flags":[true,null]}}]})",
             "run_command\nls -la\nkept\n"},
            {R"({"content":[{"type":"tool_result","tool_use_id":"toolu_9","content":"total 0","is_error":false}]})",
             "total 0\n"},
            // An array takes its own key to its elements; objects inside use their own keys.
            {R"({"data":["a","b",{"name":"inner","data":"c"}],"list":["x",["y"]]})", "inner\nx\ny\n"},
            {R"("just a string")", "just a string\n"},
            {"  {\"text\":\"padded\"}\n\t", "padded\n"},
            {R"({"text":"[Asked · s2]\n\nthe request"})", "the request\n"},
            {R"({"note":"[Asked · s2]\n\nnot a text key"})", "[Asked \u00b7 s2]\n\nnot a text key\n"},
            {R"({"text":"a"} x)", ""},
            {R"({"text":"a",})", ""},
            {"not json", ""},
            {"", ""},
            {"42", ""},
            {R"({"text":"first","text":"second"})", "second\n"},
        }) {
        EXPECT_EQ(message_search_text(c.payload), c.text) << c.payload;
    }
}

// A header goes only if it is complete: a known opening, a closing bracket and a blank line.
// Otherwise the input comes back unchanged, as with the single line break after "[Asked ·
// reviewer]" or the unknown "[Note". A channel header also takes the instruction lines up to the
// first blank line, so "Reply in the channel." goes too. After the bracket "\r\n\n" is accepted,
// but two spaces are not.
TEST(StripRoutingHeader, RemovesOnlyCompleteHeaders) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    for (const Case& c : std::vector<Case>{
             {"[Asked \u00b7 reviewer]\n\nPlease check", "Please check"},
             {"[Asked \u00b7 reviewer]\nPlease check", "[Asked \u00b7 reviewer]\nPlease check"},
             // The asked header may run over several lines up to "]" and a blank line.
             {"[Asked \u00b7 s1 \u00b7 note\nmore]\n\nbody", "body"},
             {"[Channel #ops \u00b7 from ana]\nReply in the channel.\nKeep it short.\n\nthe message",
              "the message"},
             {"[Channel #ops \u00b7 from ana]\nno blank line anywhere",
              "[Channel #ops \u00b7 from ana]\nno blank line anywhere"},
             {"[Mention \u00b7 s3]\r\n\nhi", "hi"},
             {"[Mention \u00b7 s3]  \n\nhi", "[Mention \u00b7 s3]  \n\nhi"},
             {"[Mention \u00b7 s3]", "[Mention \u00b7 s3]"},
             {"[Channel #]\n\nx", "x"},
             {"[Channel #x", "[Channel #x"},
             {"[Note \u00b7 s3]\n\nhi", "[Note \u00b7 s3]\n\nhi"},
             {"plain text\n\nwith a blank line", "plain text\n\nwith a blank line"},
             {"", ""},
         }) {
        EXPECT_EQ(strip_routing_header(c.in), c.out) << c.in;
    }
}

// Reads one message per line. A line that does not parse fails the test and is left out, so the
// list can be shorter than the file.
std::vector<provider::Message> read_jsonl(const fs::path& p) {
    std::vector<provider::Message> messages;
    std::istringstream lines(slurp(p));
    for (std::string line; std::getline(lines, line);) {
        auto m = provider::read_message(line);
        // The text after `<<` is evaluated only when the check fails, so error() is not called on
        // a message that was read.
        EXPECT_TRUE(m) << m.error().message();
        if (m) messages.push_back(std::move(*m));
    }
    return messages;
}

TEST(TranscriptText, ReproducesTheGoldenTranscript) {
    auto messages = read_jsonl(fixtures() / "transcript_messages.jsonl");
    // Stops here if a line was lost, before the comparison below reports a long difference that
    // only follows from it.
    ASSERT_EQ(messages.size(), 7u);
    EXPECT_EQ(transcript_text(messages), slurp(fixtures() / "transcript_golden.txt"));
}

// Each limit is tried at its exact length, which must pass uncut, and one character beyond, which
// must be cut and marked with an ellipsis. Text of nothing but whitespace is trimmed away, yet its
// "User: " line remains.
TEST(TranscriptText, ShortensByCharactersAtEachLimit) {
    auto text = [](std::string t) {
        return provider::Message{provider::Role::User, {provider::Text{std::move(t)}}};
    };
    // The last field marks a failed tool call: false gives "result:", true gives "result error:".
    auto result = [](std::string t) {
        return provider::Message{provider::Role::User, {provider::ToolResult{"id", std::move(t), false}}};
    };
    std::string e2000, e2001;
    // Each é takes two bytes in UTF-8, so this is 2000 characters but 4000 bytes. A limit counted
    // in bytes would cut it at half its length, and an odd one could split a character.
    for (int i = 0; i < 2000; ++i) e2000 += "\u00e9";
    e2001 = e2000 + "x";
    std::string r300(300, 'r');

    struct Case {
        provider::Message message;
        std::string line;
    };
    for (const Case& c : std::vector<Case>{
             {text(e2000), "User: " + e2000 + "\n"},
             {text(e2001), "User: " + e2000 + "\u2026\n"},
             {text(" \n\t "), "User: \n"},
             {result(r300), "  result: " + r300 + "\n"},
             {result(r300 + "s"), "  result: " + r300 + "\u2026\n"},
             {provider::Message{provider::Role::User,
                                {provider::ToolResult{"id", std::string("denied"), true}}},
              "  result error: denied\n"},
         }) {
        std::vector<provider::Message> one{c.message};
        EXPECT_EQ(transcript_text(one), c.line);
    }
}

TEST(CollectSearchHits, KeepsTheFirstRowOfEachConversationUpToAHundred) {
    // The rows of conversation 7 are not all adjacent: the last comes after one of conversation 3.
    // Dropping only neighbouring repeats would let it through.
    std::vector<SearchHit> rows = {{7, "a", "1"}, {7, "a", "2"}, {3, "b", "3"}, {7, "a", "4"}, {9, "c", "5"}};
    // The first row of each id stays and the order is kept, so the order of the input decides
    // which snippet is shown.
    EXPECT_EQ(collect_search_hits(rows),
              (std::vector<SearchHit>{{7, "a", "1"}, {3, "b", "3"}, {9, "c", "5"}}));

    std::vector<SearchHit> many;
    // 150 different ids, so nothing is dropped as a repeat and only the limit applies: ids 0 to 99
    // stay, and the last one is 99.
    for (int i = 0; i < 150; ++i) many.push_back({i, "t", "s"});
    auto hits = collect_search_hits(many);
    ASSERT_EQ(hits.size(), 100u);
    EXPECT_EQ(hits.back().id, 99);
}

class IndexSearchTest : public trelvin::testing::HomeTest {
protected:
    // A store holding the rows `sql` writes, opened again so that its start fills the index.
    std::optional<SessionStore> filled(const std::string& sql) {
        fs::path dir = home_.config() / "trelvin";
        // The first opening is only there to create the database and its tables; the store it
        // returns is not kept.
        EXPECT_TRUE(open_session_store(dir));
        // Opened without the create flag, so this fails if the first opening left no database.
        // Writing over a plain connection puts the rows in before the second opening, which then
        // has to index them.
        auto c = sqlite::Connection::open(dir / "sessions.db", SQLITE_OPEN_READWRITE);
        EXPECT_TRUE(c && c->exec(sql));
        auto store = open_session_store(dir);
        // A store without a search index counts as a failure too, so that callers need only one
        // check before they search.
        if (!store || !store->search_index) return std::nullopt;
        return *store;
    }
};

TEST_F(IndexSearchTest, IndexStemsFoldsDiacriticsAndSkipsRoutingHeaders) {
    auto store = filled(R"(
            INSERT INTO sessions (id, title) VALUES (1, 'Cafe'), (2, 'Runner'), (3, 'Routed');
            INSERT INTO messages (session_id, payload) VALUES
              (1, '{"role":"user","content":[{"type":"text","text":"Le café est fermé"}]}'),
              (2, '{"role":"user","content":[{"type":"text","text":"The tests were running slowly"}]}'),
              (2, '{"role":"assistant","content":[{"type":"text","text":"They run fast now"}]}'),
              (3, '{"role":"user","content":[{"type":"text","text":"[Asked \u00b7 zebra]\n\nplain words"}]}');
        )");
    ASSERT_TRUE(store);

    auto ids = [&](std::string_view q) {
        auto hits = search_transcripts(*store->pool, q);
        EXPECT_TRUE(hits) << hits.error().message();
        std::vector<std::int64_t> out;
        for (const SearchHit& h : *hits) out.push_back(h.id);
        return out;
    };
    EXPECT_EQ(ids("cafe"), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(ids("fermé"), (std::vector<std::int64_t>{1}));
    // "runs", "running" and "run" share one stem, so both messages of conversation 2 match.
    EXPECT_EQ(ids("runs"), (std::vector<std::int64_t>{2}));  // one hit for two matching messages
    // The word stands only in the routing header, which is not indexed. The next query finds the
    // same message by its body.
    EXPECT_EQ(ids("zebra"), (std::vector<std::int64_t>{}));
    EXPECT_EQ(ids("plain"), (std::vector<std::int64_t>{3}));

    auto hits = search_transcripts(*store->pool, "cafe");
    ASSERT_TRUE(hits);
    // The match is enclosed in \x02 and \x03 and keeps its accent although the query had none. The
    // literal is split because the letters c, a and f would otherwise be read as more digits of
    // the hex escape.
    EXPECT_EQ((*hits)[0].snippet,
              "Le \x02"
              "café\x03 est fermé\n");
}

TEST_F(IndexSearchTest, OneStatementGivesTheBestMessageOfEachConversationWithItsSnippet) {
    auto store = filled(R"(
            INSERT INTO sessions (id, title) VALUES (1, 'Loops'), (2, 'Migrations'), (3, 'Reading'), (4, 'Gone');
            INSERT INTO messages (session_id, payload) VALUES
              (1, '{"role":"user","content":[{"type":"text","text":"fix the loop in the reader, the loop never ends"}]}'),
              (1, '{"role":"assistant","content":[{"type":"text","text":"I fixed the loop"}]}'),
              (2, '{"role":"user","content":[{"type":"text","text":"run the migration against the staging database before lunch, then report what the migration changed in every table of the schema"}]}'),
              (2, '{"role":"assistant","content":[{"type":"text","text":"the migration ran; the loop of retries stopped"}]}'),
              (3, '{"role":"user","content":[{"type":"text","text":"read the README first"}]}'),
              (4, '{"role":"user","content":[{"type":"text","text":"a loop in a conversation deleted since"}]}');
            DELETE FROM sessions WHERE id = 4;
        )");
    ASSERT_TRUE(store);

    struct Case {
        // Full-text query syntax, passed on as it stands: a star after the closing quote matches
        // prefixes, terms side by side must all occur, and several words within one pair of quotes
        // form a phrase.
        std::string_view query;
        // The order counts, as the vectors are compared element by element.
        std::vector<SearchHit> hits;
    };
    // Where several messages of a conversation match, only one is given. For `"migrat"*` that is
    // the short second message of conversation 2, although the first has the word twice. `"fix"*
    // "loop"*` leaves conversation 2 out, since it has "loop" but no word beginning with "fix".
    // The cut snippet holds exactly 16 words, from "run" to "in"; the comma does not count. A
    // phrase is marked as one span, not word by word.
    const Case cases[] = {
        // One letter: every word that begins with it.
        {R"("r"*)",
         {{3, "Reading", "\x02read\x03 the \x02README\x03 first\n"},
          {2, "Migrations", "the migration \x02ran\x03; the loop of \x02retries\x03 stopped\n"},
          {1, "Loops", "fix the loop in the \x02reader\x03, the loop never ends\n"}}},
        // Words as a person types them, and a phrase.
        {R"("fix"* "loop"*)",
         {{1, "Loops",
           "I \x02"
           "fixed\x03 the \x02loop\x03\n"}}},
        {R"("the loop")",
         {{1, "Loops", "fix \x02the loop\x03 in the reader, \x02the loop\x03 never ends\n"},
          {2, "Migrations", "the migration ran; \x02the loop\x03 of retries stopped\n"}}},
        // Prefixes; a long message is cut to 16 tokens.
        {R"("migrat"*)", {{2, "Migrations", "the \x02migration\x03 ran; the loop of retries stopped\n"}}},
        {R"("stag"*)",
         {{2, "Migrations",
           "run the migration against the \x02staging\x03 database before lunch, then report what the "
           "migration changed in\u2026"}}},
        {R"("absent"*)", {}},
    };
    for (const Case& c : cases) {
        auto hits = search_transcripts(*store->pool, c.query);
        // A failed query ends the whole test, since there is nothing to compare; a wrong result is
        // only noted and the remaining queries still run.
        ASSERT_TRUE(hits) << hits.error().message();
        EXPECT_EQ(*hits, c.hits) << c.query;
    }
}

}  // namespace
