// The strict readers of the records nested in reviews.json,
// discussions.json and channels.json.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "json/reader.hpp"
#include "sessions/review_records.hpp"
#include "sessions/stored_records.hpp"

namespace {

using namespace trelvin;
using namespace trelvin::app::sessions;

// Reads `text` as the stored files are read (a repeated key keeps the later
// value, for the records to refuse).
template <typename T>
json::ReadResult<T> read(std::string_view text, json::ReadResult<T> (*reader)(const json::Node&)) {
    // KeepLast lets a repeated key through the parser, so that each reader decides for itself:
    // records refuse it, while the map of seen turns takes the later value. A parser that refused
    // would hide that difference.
    auto doc = json::read_document(text, {json::Duplicates::KeepLast});
    if (!doc) return std::unexpected(doc.error());
    // The document ends with this function, so what the reader returns has to own its data.
    return reader(doc->root());
}

// For types that json::get can read by themselves, one record at a time. The other helper is given
// a reader function and takes T from that function's return type.
template <typename T>
json::ReadResult<T> read_one(std::string_view text) {
    auto doc = json::read_document(text, {json::Duplicates::KeepLast});
    if (!doc) return std::unexpected(doc.error());
    return json::get<T>(doc->root());
}

// A record text and the refusal it must give ("" when it reads); every
// refusal also carries its place in the text.
struct Refusal {
    std::string text;
    std::string error;
};

// ASSERT_FALSE leaves only this helper, so a text that wrongly reads skips the remaining cases of
// its table while the calling test goes on. The helper must return void for that macro to compile.
template <typename T>
void expect_refusals(const std::vector<Refusal>& cases) {
    for (const Refusal& c : cases) {
        auto r = read_one<T>(c.text);
        if (c.error.empty()) {
            // The streamed part is evaluated only when the check fails, which is the only time
            // that r holds an error to ask for.
            EXPECT_TRUE(r.has_value()) << c.text << ": " << r.error().message();
        } else {
            ASSERT_FALSE(r.has_value()) << c.text;
            // The wording is compared exactly and without its place; that a place exists is
            // checked separately, so the tables need no line or column numbers.
            EXPECT_EQ(r.error().text(), c.error) << c.text;
            EXPECT_TRUE(r.error().position().has_value()) << c.text;
        }
    }
}

// A record with only the needed keys plus an unknown "extra" that nests a list and an object. The
// unknown value must be skipped whole, and a negative "at" is accepted.
TEST(ReviewRecords, CommentDefaultsAndStates) {
    auto c = read_one<Comment>(
        R"({"id":"c1","anchor":{"path":"a.cpp","line":4},"thread":[{"by":"agent","text":"x","at":-5,"reply":null}],)"
        R"("state":"wont_fix","extra":{"deep":[{"x":1}]}})");
    ASSERT_TRUE(c) << c.error().message();
    EXPECT_EQ(c->state, CommentState::WontFix);
    EXPECT_FALSE(c->outdated);
    EXPECT_EQ(c->round, std::nullopt);
    EXPECT_EQ(c->resolved_in, std::nullopt);
    EXPECT_EQ(c->before, std::nullopt);
    // The anchor gives only path and line; the side then counts as new and the code as empty.
    EXPECT_EQ(c->anchor.side, Side::New);
    EXPECT_EQ(c->anchor.code, "");
    EXPECT_EQ(c->thread[0].by, Author::Agent);
    EXPECT_EQ(c->thread[0].reply, std::nullopt);

    auto e = read_one<Entry>(R"({"by":"person","text":"t","at":1,"reply":"fixed","round":4294967295})");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->reply, Reply::Fixed);
    // 4294967295 is the largest value of 32 unsigned bits and has to arrive unchanged.
    EXPECT_EQ(e->round, 4294967295u);
}

TEST(ReviewRecords, Refusals) {
    // Valid and shared by the comment cases, so the fault under test is the only thing wrong in
    // each text.
    const std::string anchor = R"("anchor":{"path":"a","line":1})";
    // Null and a missing key are not the same everywhere. "outdated" may be left out and is then
    // false, but null is refused; "before" and "round" take null as no value. "state" has no
    // default, and its words are matched by exact case, so "Sent" is unknown.
    expect_refusals<Comment>({
        {R"({"id":"c","id":"d",)" + anchor + R"(,"thread":[],"state":"sent"})", "duplicate field `id`"},
        {R"({"id":"c",)" + anchor + R"(,"thread":[],"state":"Sent"})",
         "unknown variant `Sent`, expected one of `pending`, `sent`, `addressed`, `question`, `wont_fix`, "
         "`no_reply`, "
         "`resolved`"},
        {R"({"id":"c",)" + anchor + R"(,"thread":[],"state":"sent","round":-1})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"id":"c",)" + anchor + R"(,"thread":[],"state":"sent","round":1.5})",
         "invalid type: floating point `1.5`, expected u32"},
        {R"({"id":"c",)" + anchor + R"(,"thread":[],"state":"sent","outdated":null})",
         "invalid type: null, expected a boolean"},
        {R"({"id":"c",)" + anchor + R"(,"thread":[],"state":"sent","before":null,"round":null})", ""},
        {R"({"id":"c",)" + anchor + R"(,"thread":[]})", "missing field `state`"},
    });
    // With just two allowed words the message joins them by "or"; the longer list for states is
    // introduced by "one of".
    expect_refusals<Anchor>({
        {R"({"path":"a"})", "missing field `line`"},
        {R"({"path":"a","line":1,"side":"old"})", ""},
        {R"({"path":"a","line":1,"side":"mid"})", "unknown variant `mid`, expected `old` or `new`"},
    });
}

TEST(ReviewRecords, RoundsDefaultBridgeAndNeedTheirCounts) {
    auto rounds =
        read(R"([{"n":1,"sent_at":5,"tree":"t","note":"","comments":["c1","c2"],"files_changed":3}])",
             read_review_round);
    ASSERT_TRUE(rounds) << rounds.error().message();
    // The text has no "bridge" key, so an absent one must read as true, unlike "outdated" in a
    // comment, which falls back to false.
    EXPECT_TRUE((*rounds)[0].bridge);
    EXPECT_EQ((*rounds)[0].ended_at, std::nullopt);
    EXPECT_EQ((*rounds)[0].comments, (std::vector<std::string>{"c1", "c2"}));
    // The count has no default: leaving it out is an error and does not become 0. The null
    // comments below fail as well, since a list is required even when it is empty.
    auto missing = read(R"([{"n":1,"sent_at":5,"tree":"t","note":"","comments":[]}])", read_review_round);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "missing field `files_changed`");
    EXPECT_FALSE(read(R"([{"n":1,"sent_at":5,"tree":"t","note":"","comments":null,"files_changed":1}])",
                      read_review_round));
}

TEST(DiscussionRecords, TurnsSeenAndConclusions) {
    // The first turn writes reply_to as null, the second leaves it out; both must end up as no
    // reply.
    auto turns = read(R"([{"n":1,"who":"a","model":"m","at":2,"kind":"agree","text":"ok","reply_to":null},
                          {"n":2,"who":"b","model":"m","at":3,"kind":"say","text":"t"}])",
                      read_turn);
    ASSERT_TRUE(turns) << turns.error().message();
    EXPECT_EQ((*turns)[0].kind, TurnKind::Agree);
    EXPECT_EQ((*turns)[0].reply_to, std::nullopt);
    EXPECT_EQ((*turns)[1].reply_to, std::nullopt);

    // 4294967296 is one more than a 32-bit unsigned number can hold, and it is refused instead of
    // wrapping round to 0.
    expect_refusals<Turn>({
        {R"({"n":1,"who":"a","model":"m","at":2,"kind":"Agree","text":"t"})",
         "unknown variant `Agree`, expected one of `say`, `proposal`, `agree`, `question`, `owner`, "
         "`person`, "
         "`skipped`, `note`"},
        {R"({"n":1,"who":"a","model":"m","at":2,"kind":"say","text":"t","reply_to":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
    });

    // "a" comes twice and the later 2 wins, leaving two entries. This is a map with free keys, so
    // a repeat is no error here, while a record's repeated field is one.
    auto seen = read(R"({"a":1,"b":5,"a":2})", read_discussion_part);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->at("a"), 2u);
    EXPECT_EQ(seen->size(), 2u);
    EXPECT_FALSE(read(R"({"a":-1})", read_discussion_part));
    EXPECT_FALSE(read("[]", read_discussion_part));

    // Two layers: the read succeeds, and what it gives is no conclusion. That is why the next
    // check tests both the result and the value inside it.
    EXPECT_EQ(read("null", read_discussion_text).value(), std::nullopt);
    auto conclusion = read(R"({"text":"done","positions":[["a","yes"]]})", read_discussion_text);
    ASSERT_TRUE(conclusion && *conclusion);
    EXPECT_EQ((*conclusion)->positions.at(0), (std::pair<std::string, std::string>{"a", "yes"}));
    // A position is exactly two strings. Three items, a single one, or a number in second place
    // each fail the whole conclusion.
    EXPECT_FALSE(read(R"({"text":"done","positions":[["a","b","c"]]})", read_discussion_text));
    EXPECT_FALSE(read(R"({"text":"done","positions":[["a"]]})", read_discussion_text));
    EXPECT_FALSE(read(R"({"text":"done","positions":[["a",1]]})", read_discussion_text));

    EXPECT_EQ(read(R"("ended_by_owner")", read_discussion_state).value(), DiscussionState::EndedByOwner);
    // Read into a set, so the second 3 disappears and the order of the text is lost.
    EXPECT_EQ(read("[3,1,3]", read_number_set).value(), (std::set<std::uint32_t>{1, 3}));
    EXPECT_FALSE(read("null", read_string_list));
}

TEST(ChannelRecords, ThreadsAndWaits) {
    auto threads =
        read(R"([{"tag":"t","from":"f","to":"x","q":"?","at":1,"answer":null,"extra":{"a":[{"b":[]}]}}])",
             read_channel_thread);
    ASSERT_TRUE(threads) << threads.error().message();
    const Thread& t = threads->at(0);
    EXPECT_EQ(t.answer, std::nullopt);
    EXPECT_EQ(t.answered_at, std::nullopt);
    EXPECT_FALSE(t.failed || t.seen || t.interrupted);
    EXPECT_EQ(t.rev, 0u);

    // The second text lacks both "tag" and "q", and the error names "tag": one missing field is
    // reported, not a list of them.
    expect_refusals<Thread>({
        {R"({"tag":"t","from":"f","to":"x","q":"?"})", "missing field `at`"},
        {R"({"from":"f","to":"x","at":1})", "missing field `tag`"},
        {R"({"tag":"t","from":"f","to":"x","q":"?","q":"!","at":1})", "duplicate field `q`"},
        {R"({"tag":"t","from":"f","to":"x","q":"?","at":1,"failed":null})",
         "invalid type: null, expected a boolean"},
    });

    // 255 is the top of the 8-bit range, and 256 below is refused. "hops" must be given, while
    // sender, root, asked_in and the two flags have defaults.
    auto wait = read_one<Wait>(R"({"tag":"w","to":"x","hops":255})");
    ASSERT_TRUE(wait);
    EXPECT_EQ(wait->hops, 255);
    EXPECT_EQ(wait->from, "");
    EXPECT_EQ(wait->root, 0u);
    EXPECT_EQ(wait->asked_in, 0u);
    EXPECT_FALSE(wait->open || wait->interrupted);
    expect_refusals<Wait>({
        {R"({"tag":"w","to":"x","hops":256})", "invalid value: integer `256`, expected u8"},
        {R"({"tag":"w","to":"x","hops":-1})", "invalid value: integer `-1`, expected u8"},
        {R"({"tag":"w","to":"x"})", "missing field `hops`"},
    });

    // One failing element fails the whole list.
    EXPECT_FALSE(read(R"([{"tag":"a","from":"f","to":"x","q":"?","at":1},{"tag":"b"},
                          {"tag":"c","from":"f","to":"x","q":"?","at":1}])",
                      read_channel_thread));
}

TEST(ChannelRecords, NumberedCollectionsAndNumberLists) {
    // Keys are JSON strings turned into numbers, and the map orders them by value: 7 comes before
    // 12 although the text has them the other way round.
    auto spent = read(R"({"12":3,"7":1})", read_channel_spent);
    ASSERT_TRUE(spent);
    EXPECT_EQ(*spent, (std::map<std::uint64_t, std::uint8_t>{{7, 1}, {12, 3}}));
    EXPECT_EQ(read(R"({"12":3,"12":4})", read_channel_spent).error().text(), "duplicate field `12`");
    // "012" beside "12" is refused too, so one number cannot get in twice under two spellings.
    EXPECT_FALSE(read(R"({"12":3,"012":4})", read_channel_spent));
    EXPECT_FALSE(read(R"({"2":["a"],"2":["b"]})", read_channel_reactions));
    // The keys fail for a letter, a blank, a sign, a fraction or having no digits at all. The last
    // text has a good key; there the value 300 is beyond the 255 that fits.
    for (const char* bad : {R"({"x":1})", R"({" 1":1})", R"({"+1":1})", R"({"1.0":1})", R"({"-1":1})",
                            R"({"":1})", R"({"1":300})"})
        EXPECT_FALSE(read(bad, read_channel_spent)) << bad;
    // Keys of this map are 32-bit numbers, so the limit lies between these two texts: 4294967296
    // is refused and 4294967295 is kept.
    EXPECT_FALSE(read(R"({"4294967296":1})", read_channel_quiet));
    EXPECT_EQ(read(R"({"4294967295":1})", read_channel_quiet).value().begin()->first, 4294967295u);

    auto files = read(R"({"2":["a.png","b.txt"]})", read_channel_files);
    ASSERT_TRUE(files);
    EXPECT_EQ(files->at(2), (std::vector<std::string>{"a.png", "b.txt"}));
    EXPECT_FALSE(read(R"({"2":"a.png"})", read_channel_reactions));

    EXPECT_EQ(read("[5,3,5]", read_channel_noted).value(), (std::set<std::uint64_t>{3, 5}));
    // Unlike the set above, pinned numbers stay a list: the order of the text and the repeated 5
    // are both preserved.
    EXPECT_EQ(read("[5,3,5]", read_channel_pinned).value(), (std::vector<std::uint32_t>{5, 3, 5}));
}

}  // namespace
