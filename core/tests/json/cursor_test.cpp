// The cursor reads exactly what the reader reads: every text of the table
// gives the same value through both, or is refused by both.
#include "json/cursor.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/reader.hpp"
#include "json/record.hpp"

namespace trelvin::json {
namespace {

// A value built from the cursor's steps; a repeated key refuses, as the
// reader's default does.
bool build(Cursor& c, ordered_json& out) {
    // The kind peeked picks the step that may follow. A false return ends the whole recursion and
    // can leave out half built, so out counts only when the result is true.
    switch (c.peek()) {
        case Cursor::Kind::Null:
            out = nullptr;
            return c.null();
        case Cursor::Kind::Boolean: {
            bool b = false;
            if (!c.boolean(b)) return false;
            out = b;
            return true;
        }
        case Cursor::Kind::Number: {
            Cursor::Number n;
            if (!c.number(n)) return false;
            // The member read must match n.kind, and its C++ type fixes the kind of the JSON
            // number: a 2 stored through n.f would dump as 2.0 and no longer match the reader's 2.
            if (n.kind == Cursor::Number::Kind::Unsigned)
                out = n.u;
            else if (n.kind == Cursor::Number::Kind::Signed)
                out = n.i;
            else
                out = n.f;
            return true;
        }
        case Cursor::Kind::String: {
            std::string s;
            if (!c.string(s)) return false;
            out = s;
            return true;
        }
        case Cursor::Kind::Array:
            out = ordered_json::array();
            if (!c.begin_array()) return false;
            while (c.next_element()) {
                ordered_json element;
                if (!build(c, element)) return false;
                out.push_back(std::move(element));
            }
            // The loop also ends when next_element meets a fault, so ok() has to tell a closed
            // array from a text such as [1 2].
            return c.ok();
        case Cursor::Kind::Object: {
            out = ordered_json::object();
            if (!c.begin_object()) return false;
            std::string_view key;
            while (c.next_member(key)) {
                // Takes a copy, since key is only a view and the nested build moves the cursor on.
                const std::string name(key);
                // Checked before out[name] below, which creates the member. In {"a":1,"a":2} the
                // second a is found here and the text refused.
                if (out.contains(name)) return c.refuse();
                if (!build(c, out[name])) return false;
            }
            return c.ok();
        }
        case Cursor::Kind::Fault:
            break;
    }
    return c.refuse();
}

class CursorAgreesWithReader : public testing::TestWithParam<std::string> {};

TEST_P(CursorAgreesWithReader, SameValueOrBothRefuse) {
    const std::string& text = GetParam();
    auto expected = read(text);
    Cursor cursor(text);
    ordered_json got;
    // finish() runs only after a whole value and rejects what follows it; without it "1 2" would
    // pass as 1 while the reader refuses it.
    const bool ok = build(cursor, got) && cursor.finish();
    ASSERT_EQ(ok, expected.has_value()) << (expected ? "the reader took it" : expected.error().message());
    if (!ok) return;
    // Comparing dumps also compares member order and tells 1 from 1.0, but not a signed 1 from an
    // unsigned one.
    EXPECT_EQ(got.dump(), expected->dump());
    // Skipping the value takes the same texts.
    Cursor skipper(text);
    // Reached only for texts both sides took, so nothing is checked here about skipping a refused
    // text, such as one with a repeated key.
    EXPECT_TRUE(skipper.skip() && skipper.finish());
}

// The table gives no expected results: the reader decides for each text, and the grouping is for
// people only. The two mixed nesting texts both reach kMaxDepth + 1, one as kMaxDepth - 1 arrays
// around two objects, the other as kMaxDepth arrays around one.
INSTANTIATE_TEST_SUITE_P(
    Texts, CursorAgreesWithReader,
    testing::Values(
        // Values, escapes, surrogates, UTF-8 and white space.
        "null", " true ", "false", "\"\"", "[]", "{}",
        " \t\r\n{ \"z\" : 1 , \"a\" : [ true , false , null ] } \n",
        R"(["a\"b\\c\/d\b\f\n\r\t", "\u00e9\u4e2d\ud83d\ude00", "é中😀", "\u0000"])",
        R"({"k\"ey\u00e9":"v","plain":"a long plain text past eight bytes"})",
        R"({"a":{"b":[{"c":[]},{}]},"d":[[[]]]})",
        // Numbers of every kind.
        "[0, 7, -7, 1.5, -0, 18446744073709551615, 18446744073709551616, -9223372036854775808,"
        " -9223372036854775809, 1e-400, 2.5E+3, 1E2]",
        // The nesting bound, and one past it.
        std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']'),
        std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']'),
        std::string(kMaxDepth - 1, '[') + "{\"k\":{}}" + std::string(kMaxDepth - 1, ']'),
        std::string(kMaxDepth, '[') + "{\"k\":1}" + std::string(kMaxDepth, ']'),
        // Refusals.
        "", "  \n ", "x", "[,1]", "{,}", "{\"a\":1", "{\"a\" 1}", "{\"a\":1 \"b\":2}", "[1 2]", "[1", "[1,",
        "[1,]", "{\"a\":1,}", "{1:2}", "{\"a\":1} x", "1 2", "[1}", "{\"a\":1]", "\"abc", "\"a\\x\"",
        "\"\\u12g4\"", "\"\\u12", "\"a\tb\"", "\"\\udc00\"", "\"\\ud800\\u0041\"", "\"\\ud800\"", "\"a\xff\"",
        "\"\xed\xa0\x80\"", "01", "-", "-x", "1.", "1.x", "1e", "1e+x", "1e400", "-1e400", "tru", "trux",
        "nul", "{\"a\":1,\"a\":2}", "[{\"k\":[1,{\"b\":1,\"b\":true}]}]"));

// ---- Records straight from the text ----

struct Item {
    std::string name;
    std::uint32_t count = 0;
    std::optional<std::int64_t> delta;
    std::vector<std::string> tags;
};

// One field table serves both the Node read and the streamed read, so a field added here reaches
// both. The entries are tied to the members of out, which must therefore outlive the table.
auto item_fields(Item& out) {
    return std::array{required("name", out.name), required("count", out.count), optional("delta", out.delta),
                      optional("tags", out.tags)};
}
ReadResult<void> read_value(const Node& node, Item& out) {
    return read_record(node, "struct Item", item_fields(out));
}
bool stream_value(Cursor& cursor, Item& out) { return stream_record(cursor, item_fields(out)); }
// Needed to compare whole maps of items. A new field must be added here too, or a difference in it
// between the two reads goes unnoticed.
bool operator==(const Item& a, const Item& b) {
    return a.name == b.name && a.count == b.count && a.delta == b.delta && a.tags == b.tags;
}

struct RecordCase {
    std::string text;
    // Whether the streamed read takes the text (else the Node read decides).
    bool streams;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the case by its JSON text
// in test output.
void PrintTo(const RecordCase& c, std::ostream* os) { *os << testing::PrintToString(c.text); }

class StreamedRecord : public testing::TestWithParam<RecordCase> {};

// A false result from the streamed read is not a verdict on the text, only a sign that the Node
// read has to decide. Where it does take a text, both reads must give equal maps.
TEST_P(StreamedRecord, TakesOnlyWhatTheNodeReadGivesAlike) {
    const RecordCase& c = GetParam();
    using Items = std::map<std::string, Item>;
    Items streamed;
    const bool ok = stream_text(c.text, streamed);
    EXPECT_EQ(ok, c.streams);
    if (!ok) return;
    // KeepLast is needed for the case with z given twice: the default refuses a repeated key
    // anywhere in the text, though the record would skip this one.
    auto read = from_text<Items>(c.text, {Duplicates::KeepLast});
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_TRUE(streamed == *read);
}

// The number cases sit on both sides of a limit: count streams at 4294967295 but not at
// 4294967296, and delta streams at -9223372036854775808 but not one lower.
INSTANTIATE_TEST_SUITE_P(
    Records, StreamedRecord,
    testing::Values(
        RecordCase{R"({"a":{"name":"x","count":4294967295,"delta":-9223372036854775808,"tags":["t"]}})",
                   true},
        RecordCase{
            R"({"b":{"tags":[],"other":{"deep":[1,{"x":null}]},"count":0,"name":"y\n"},"a":{"name":"",)"
            R"("count":1,"delta":null}})",
            true},
        // A repeated key the record does not know is skipped.
        RecordCase{R"({"a":{"name":"x","count":1,"z":1,"z":2}})", true},
        // The Node read decides these.
        RecordCase{R"({"a":{"name":"x","count":1,"name":"y"}})", false},
        RecordCase{R"({"a":{"name":"x","count":1},"a":{"name":"y","count":2}})", false},
        RecordCase{R"({"a":["x",1]})", false}, RecordCase{R"({"a":{"name":"x"}})", false},
        RecordCase{R"({"a":{"name":"x","count":4294967296}})", false},
        RecordCase{R"({"a":{"name":"x","count":-1}})", false},
        RecordCase{R"({"a":{"name":"x","count":1.0}})", false},
        RecordCase{R"({"a":{"name":"x","count":-0}})", false},
        RecordCase{R"({"a":{"name":"x","count":null}})", false},
        RecordCase{R"({"a":{"name":"x","count":1,"delta":-9223372036854775809}})", false},
        RecordCase{R"({"a":{"name":1,"count":1}})", false},
        RecordCase{R"({"a":{"name":"x","count":1}} [])", false}));

// A record whose Node read refuses any key given twice: a key it does not
// know refuses the streamed read, which would not notice it repeated.
TEST(StreamedRecordKeys, OtherKeysRefusedLeaveTheTextToTheNodeRead) {
    // In the last text the name inside z belongs to the skipped value; were it taken for the
    // record's own, the name after it would look repeated.
    const std::vector<std::pair<std::string, bool>> cases = {
        {R"({"name":"x","count":1,"tags":["a"]})", true},
        {R"({"count":1,"name":"x"})", true},
        {R"({"name":"x","count":1,"z":1})", false},
        {R"({"name":"x","count":1,"z":1,"z":1})", false},
        {R"({"z":{"name":"x"},"name":"x","count":1})", false},
    };
    for (const auto& [text, streams] : cases) {
        // Both passes get a fresh item and cursor, as a refused pass may stop midway with some
        // fields already set.
        Item item;
        Cursor cursor(text);
        EXPECT_EQ(stream_record(cursor, item_fields(item), OtherKeys::Refuse) && cursor.finish(), streams)
            << text;
        Item skipped;
        Cursor again(text);
        EXPECT_TRUE(stream_record(again, item_fields(skipped), OtherKeys::Skip) && again.finish()) << text;
        // Only a text that both passes took leaves two complete items to compare.
        if (streams) EXPECT_TRUE(item == skipped) << text;
    }
}

}  // namespace
}  // namespace trelvin::json
