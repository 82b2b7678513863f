/*
 * Checks how JSON text becomes values and then C++ records, and the exact wording and place of
 * each refusal listed. The first half feeds texts to read and read_document, which must agree. The
 * second half goes through from_text, from_value and read_word, where the field list in read_value
 * for Sample drives the outcome. Both halves share the Refusal table type, which pairs a text with
 * its full message. Error messages join a description with a line and column; text() gives the
 * description alone, and position() is empty for values that never came from text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "json/record.hpp"

namespace trelvin::json {
namespace {

// Used by both the syntax table and the record table, so message is the complete text of
// message(), place included.
struct Refusal {
    std::string text;
    std::string message;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << testing::PrintToString(r.text); }

class ReaderRefusal : public testing::TestWithParam<Refusal> {};

// The dump in the first assertion shows what was wrongly accepted. The document path is checked
// against the same message, so one table row covers both entry points.
TEST_P(ReaderRefusal, NamesTheFaultAndWhereReadingStopped) {
    const Refusal& r = GetParam();
    auto value = read(r.text);
    ASSERT_FALSE(value.has_value()) << value->dump();
    EXPECT_EQ(value.error().message(), r.message);
    // Both read paths refuse alike.
    auto doc = read_document(r.text);
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error().message(), r.message);
}

// Lines count from 1, and the column is that of the last character read on the line. An empty text
// therefore stops at column 0, {"a":1 at its sixth and last character, and [1 2] at the 2 in
// column 4. A repeated key is reported at its closing quote: the second a in {"a":1,"a":2} ends in
// column 10.
INSTANTIATE_TEST_SUITE_P(
    Syntax, ReaderRefusal,
    testing::Values(
        Refusal{"", "EOF while parsing a value at line 1 column 0"},
        Refusal{"  \n ", "EOF while parsing a value at line 2 column 1"},
        Refusal{"x", "expected value at line 1 column 1"},
        Refusal{"[,1]", "expected value at line 1 column 2"},
        Refusal{"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        Refusal{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        Refusal{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        Refusal{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        Refusal{"[1", "EOF while parsing a list at line 1 column 2"},
        Refusal{"[1,", "EOF while parsing a value at line 1 column 3"},
        Refusal{"[1,]", "trailing comma at line 1 column 4"},
        Refusal{"{\"a\":1,}", "trailing comma at line 1 column 8"},
        Refusal{"{1:2}", "key must be a string at line 1 column 2"},
        Refusal{"{\"a\":1} x", "trailing characters at line 1 column 9"},
        Refusal{"1 2", "trailing characters at line 1 column 3"},
        Refusal{"\"abc", "EOF while parsing a string at line 1 column 4"},
        Refusal{"\"a\\x\"", "invalid escape at line 1 column 4"},
        Refusal{"\"\\u12g4\"", "invalid escape at line 1 column 7"},
        Refusal{"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        Refusal{"\"a\tb\"",
                "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        Refusal{"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        Refusal{"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        Refusal{"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        Refusal{"\"a\xff\"", "invalid unicode code point at line 1 column 3"},
        Refusal{"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
        Refusal{"01", "invalid number at line 1 column 2"},
        Refusal{"-", "EOF while parsing a value at line 1 column 1"},
        Refusal{"-x", "invalid number at line 1 column 2"},
        Refusal{"1.", "EOF while parsing a value at line 1 column 2"},
        Refusal{"1.x", "invalid number at line 1 column 3"},
        Refusal{"1e", "EOF while parsing a value at line 1 column 2"},
        Refusal{"1e+x", "invalid number at line 1 column 4"},
        Refusal{"1e400", "number out of range at line 1 column 5"},
        Refusal{"-1e400", "number out of range at line 1 column 6"},
        Refusal{"tru", "EOF while parsing a value at line 1 column 3"},
        Refusal{"trux", "expected ident at line 1 column 4"},
        Refusal{"nul", "EOF while parsing a value at line 1 column 3"},
        Refusal{"{\"a\":1,\"a\":2}", "duplicate field `a` at line 1 column 10"},
        Refusal{"{\n  \"x\": {},\n  \"x\" : 2\n}", "duplicate field `x` at line 3 column 5"},
        Refusal{"[{\"k\":[1,{\"b\":1,\"b\":true}]}]", "duplicate field `b` at line 1 column 19"},
        Refusal{std::string(128, '['), "recursion limit exceeded at line 1 column 128"}));

// The kind follows from how the number is written and whether it fits: whole numbers become
// unsigned, negative ones signed, and those outside 64 bits floats, as does anything with a
// fraction or exponent.
TEST(JsonReader, ReadsNumbersAsTheirKind) {
    auto v = read(
        "[0, 7, -7, 1.5, -0, 18446744073709551615, 18446744073709551616, -9223372036854775808,"
        " -9223372036854775809, 1e-400, 2.5E+3, 1E2]");
    ASSERT_TRUE(v.has_value()) << v.error().message();
    const auto& a = *v;
    EXPECT_TRUE(a[0].is_number_unsigned());
    EXPECT_EQ(a[1].get<std::uint64_t>(), 7u);
    // is_number_integer() is true for unsigned values too, so the second test is what proves the
    // signed kind.
    EXPECT_TRUE(a[2].is_number_integer() && !a[2].is_number_unsigned());
    EXPECT_EQ(a[2].get<std::int64_t>(), -7);
    EXPECT_TRUE(a[3].is_number_float());
    // "-0" keeps its sign, so it is a float.
    EXPECT_TRUE(a[4].is_number_float());
    // The sign bit has to be asked for, since -0.0 compares equal to 0.0.
    EXPECT_TRUE(std::signbit(a[4].get<double>()));
    EXPECT_EQ(a[5].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_TRUE(a[6].is_number_float());
    // This is 2^64, one more than the unsigned maximum checked just above, so it falls over to a
    // float.
    EXPECT_DOUBLE_EQ(a[6].get<double>(), 18446744073709551616.0);
    EXPECT_EQ(a[7].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
    EXPECT_TRUE(a[8].is_number_float());
    // A number too small for a double becomes zero, whereas one too large, such as 1e400, is
    // refused.
    EXPECT_EQ(a[9].get<double>(), 0.0);
    EXPECT_EQ(a[10].get<double>(), 2500.0);
    // The exponent alone makes 1E2 a float, although its value is the whole number 100.
    EXPECT_TRUE(a[11].is_number_float());
}

TEST(JsonReader, NumbersReadToTheNearestDouble) {
    // The values lie at the edges of the format: the smallest subnormal, the smallest normal and
    // the largest double. 9007199254740993 is 2^53 + 1, which no double can hold.
    for (const char* text : {"0.1", "5e-324", "2.2250738585072014e-308", "1.7976931348623157e308",
                             "9007199254740993", "0.30000000000000004"}) {
        // 9007199254740993 stays an integer; the rest are floats.
        auto v = read(text);
        ASSERT_TRUE(v.has_value()) << text;
        if (v->is_number_float()) {
            // Exact comparison is intended, as a result off by one unit in the last place would
            // not be the nearest double.
            EXPECT_EQ(v->get<double>(), std::strtod(text, nullptr)) << text;
        }
    }
}

TEST(JsonReader, DecodesEscapesAndKeepsUtf8) {
    auto v = read(R"(["a\"b\\c\/d\b\f\n\r\t", "\u00e9\u4e2d\ud83d\ude00", "é中😀", "\u0000"])");
    ASSERT_TRUE(v.has_value()) << v.error().message();
    EXPECT_EQ((*v)[0], "a\"b\\c/d\b\f\n\r\t");
    EXPECT_EQ((*v)[1], "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80");
    EXPECT_EQ((*v)[2], (*v)[1]);
    // Built with an explicit length, because a plain C string would end at the NUL and compare as
    // empty.
    EXPECT_EQ((*v)[3].get<std::string>(), std::string(1, '\0'));
}

TEST(JsonReader, KeepsMemberOrderAndAcceptsWhiteSpace) {
    auto v = read(" \t\r\n{ \"z\" : 1 , \"a\" : [ true , false , null ] , \"m\" : { } } \n");
    ASSERT_TRUE(v.has_value()) << v.error().message();
    std::vector<std::string> keys;
    for (const auto& [k, _] : v->items()) keys.push_back(k);
    // Members stay in the order of the text; sorted keys would give a, m, z.
    EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m"}));
    EXPECT_EQ((*v)["a"], ordered_json::parse("[true,false,null]"));
}

TEST(JsonReader, NestingUpToTheLimitIsRead) {
    // Exactly kMaxDepth arrays, so an off-by-one in the depth check would refuse this text.
    std::string text = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
    EXPECT_TRUE(read(text).has_value());
}

TEST(JsonReader, ManyKeysStillFindTheRepeatedOne) {
    std::string text = "{";
    // The text is left open after a trailing comma, so that two endings can be added: one with a
    // new key, giving 201 members, and one that repeats k150 from far back in the object.
    for (int i = 0; i < 200; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    auto ok = read(text + "\"last\":0}");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->size(), 201u);
    auto dup = read(text + "\"k150\":0}");
    ASSERT_FALSE(dup.has_value());
    EXPECT_EQ(dup.error().text(), "duplicate field `k150`");
}

TEST(JsonReader, KeepLastReplacesInPlaceAndRemembersTheRepeat) {
    std::string text = R"({"a":{"x":[1,2]},"b":2,"a":[3,{"y":4}],"c":"s"})";
    auto doc = read_document(text, {.duplicates = Duplicates::KeepLast});
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    // The later value of a takes over the place of the first, so a still comes before b.
    EXPECT_EQ(doc->value().dump(), R"({"a":[3,{"y":4}],"b":2,"c":"s"})");
    EXPECT_EQ(read(text, {.duplicates = Duplicates::KeepLast})->dump(), doc->value().dump());

    auto repeats = doc->root().repeated_keys();
    ASSERT_EQ(repeats.size(), 1u);
    EXPECT_EQ(repeats[0].key, "a");
    // Column 26 is the closing quote of the second a, so the repeat is recorded where its key
    // ends.
    EXPECT_EQ(repeats[0].at, (Position{1, 26}));

    // Places still line up with the values after the replacement.
    std::vector<std::string> places;
    for (auto [key, value] : doc->root().members()) {
        // The error is built only for the position it carries. A scalar's place is its last
        // character, an array's or object's the character before its opening bracket: the new
        // array opens in column 28 and reports 27.
        auto p = value.invalid_type("x").position();
        places.push_back(key + "@" + std::to_string(p->column));
    }
    EXPECT_EQ(places, (std::vector<std::string>{"a@27", "b@22", "c@46"}));
}

// ---- Records ----

struct Sample {
    // The order of the fields matters in read_value below, and their number shows up as "9
    // elements" in the expected messages.
    std::string name;
    std::uint32_t count = 0;
    bool flag = false;
    std::optional<std::string> label;
    std::vector<std::string> tags;
    std::map<std::string, std::string> env;
    std::int64_t delta = 0;
    double ratio = 0;
    std::uint64_t big = 0;
};

ReadResult<void> read_value(const Node& node, Sample& out) {
    // The order of this list is the order of the array form, and its length is the element count
    // named in refusals. optional lets a key be absent but does not by itself allow null: flag
    // refuses null, while label takes it because its type is std::optional.
    return read_record(node, "struct Sample",
                       {
                           required("name", out.name),
                           required("count", out.count),
                           optional("flag", out.flag),
                           optional("label", out.label),
                           optional("tags", out.tags),
                           optional("env", out.env),
                           optional("delta", out.delta),
                           optional("ratio", out.ratio),
                           optional("big", out.big),
                       });
}

TEST(JsonRecord, ReadsFieldsSkipsUnknownKeysAndKeepsDefaults) {
    auto s = from_text<Sample>(
        R"({"extra":{"deep":[1,{"x":null}]},"count":3,"name":"n","label":null,"tags":["a","b"],)"
        R"("env":{"B":"2","A":"1"},"delta":-5,"ratio":2,"big":18446744073709551615})");
    ASSERT_TRUE(s.has_value()) << s.error().message();
    EXPECT_EQ(s->name, "n");
    EXPECT_EQ(s->count, 3u);
    EXPECT_FALSE(s->flag);
    EXPECT_FALSE(s->label.has_value());
    EXPECT_EQ(s->tags, (std::vector<std::string>{"a", "b"}));
    // std::map sorts its keys, so A comes first although the text gives B first.
    EXPECT_EQ(s->env.begin()->first, "A");
    EXPECT_EQ(s->delta, -5);
    // A whole number is accepted for a double field; the reverse, 1.5 or even 1e3 for count, is
    // refused.
    EXPECT_EQ(s->ratio, 2.0);
    EXPECT_EQ(s->big, std::numeric_limits<std::uint64_t>::max());
}

TEST(JsonRecord, ReadsTheArrayFormByPosition) {
    // Four of the nine elements are enough, because the fields after label are optional and keep
    // their defaults.
    auto s = from_text<Sample>(R"(["n", 4, true, "l"])");
    ASSERT_TRUE(s.has_value()) << s.error().message();
    EXPECT_EQ(s->count, 4u);
    EXPECT_TRUE(s->flag);
    EXPECT_EQ(s->label, "l");
    EXPECT_TRUE(s->tags.empty());
}

class RecordRefusal : public testing::TestWithParam<Refusal> {};

// from_text reads the syntax first and then the fields, so a row may fail at either stage, as the
// last one does on the text after its record.
TEST_P(RecordRefusal, NamesTheFaultAndWhereReadingStopped) {
    const Refusal& r = GetParam();
    auto s = from_text<Sample>(r.text);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().message(), r.message);
}

// A missing field is reported at the closing brace, column 11 for {"count":1}. An integer out of
// range is an "invalid value", while a different kind of value is an "invalid type": -1 gives the
// first for count and 1.5 the second. An array that is too long is refused at its closing bracket.
INSTANTIATE_TEST_SUITE_P(
    Fields, RecordRefusal,
    testing::Values(
        Refusal{R"({"count":1})", "missing field `name` at line 1 column 11"},
        Refusal{"{\n}", "missing field `name` at line 2 column 1"},
        Refusal{R"({"name":"a","name":"b","count":1})", "duplicate field `name` at line 1 column 18"},
        Refusal{R"({"name":5,"count":1})", "invalid type: integer `5`, expected a string at line 1 column 9"},
        Refusal{R"({"name":"a","count":"abc"})",
                "invalid type: string \"abc\", expected u32 at line 1 column 25"},
        Refusal{R"({"name":"a","count":-1})",
                "invalid value: integer `-1`, expected u32 at line 1 column 22"},
        Refusal{R"({"name":"a","count":4294967296})",
                "invalid value: integer `4294967296`, expected u32 at line 1 column 30"},
        Refusal{R"({"name":"a","count":1.5})",
                "invalid type: floating point `1.5`, expected u32 at line 1 column 23"},
        Refusal{R"({"name":"a","count":1e3})",
                "invalid type: floating point `1000.0`, expected u32 at line 1 column 23"},
        Refusal{R"({"name":"a","count":1,"flag":null})",
                "invalid type: null, expected a boolean at line 1 column 33"},
        Refusal{R"({"name":"a","count":1,"flag":"yes"})",
                "invalid type: string \"yes\", expected a boolean at line 1 column 34"},
        Refusal{R"({"name":"a","count":1,"tags":"x"})",
                "invalid type: string \"x\", expected a sequence at line 1 column 32"},
        Refusal{R"({"name":"a","count":1,"tags":["x",true]})",
                "invalid type: boolean `true`, expected a string at line 1 column 38"},
        Refusal{R"({"name":"a","count":1,"env": [1]})",
                "invalid type: sequence, expected a map at line 1 column 29"},
        Refusal{R"({"name":"a","count":1,"env":{"k":2}})",
                "invalid type: integer `2`, expected a string at line 1 column 34"},
        Refusal{R"({"name":"a","count":1,"delta":9223372036854775808})",
                "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 49"},
        Refusal{R"({"name":"a","count":1,"ratio":"1"})",
                "invalid type: string \"1\", expected f64 at line 1 column 33"},
        Refusal{R"({"name":"a","count":1,"big":-1})",
                "invalid value: integer `-1`, expected u64 at line 1 column 30"},
        Refusal{R"({"name":"q\"\n","count":1,"label":{}})",
                "invalid type: map, expected a string at line 1 column 34"},
        Refusal{R"({"name":"q\"\n\u0001","count":true})",
                "invalid type: boolean `true`, expected u32 at line 1 column 34"},
        Refusal{R"({"name":["q\"\n\u0001"]})",
                "invalid type: sequence, expected a string at line 1 column 8"},
        Refusal{R"("a\"b")", "invalid type: string \"a\\\"b\", expected struct Sample at line 1 column 6"},
        Refusal{"null", "invalid type: null, expected struct Sample at line 1 column 4"},
        Refusal{"[]", "invalid length 0, expected struct Sample with 9 elements at line 1 column 2"},
        Refusal{R"(["n"])", "invalid length 1, expected struct Sample with 9 elements at line 1 column 5"},
        Refusal{R"(["n",1,false,null,[],{},0,0,0,"extra"])",
                "invalid length 10, expected fewer elements in array at line 1 column 38"},
        Refusal{R"({"name":"a","count":1} {})", "trailing characters at line 1 column 24"}));

TEST(JsonRecord, StringFoundIsQuotedAsADebugString) {
    // After C++ and JSON decoding, count holds q, a quote, a newline, the character U+0001 and a
    // backslash.
    auto s = from_text<Sample>("{\"name\":\"a\",\"count\":\"q\\\"\\n\\u0001\\\\\"}");
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().text(), R"(invalid type: string "q\"\n\u{1}\\", expected u32)");
}

TEST(JsonRecord, ValuesWithoutTextHaveNoPlace) {
    auto s = from_value<Sample>(ordered_json::parse(R"({"name":"a"})"));
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().message(), "missing field `count`");
    // With no text behind the value there is no line and column, and message() ends after the
    // description.
    EXPECT_FALSE(s.error().position().has_value());
    auto t = from_value<Sample>(ordered_json::parse(R"({"name":"a","count":"1"})"));
    EXPECT_EQ(t.error().message(), R"(invalid type: string "1", expected u32)");
}

TEST(JsonRecord, KeepLastMapsTakeTheLaterValueButRecordsRefuseARepeatedField) {
    using Map = std::map<std::string, std::map<std::string, std::string>>;
    ReadOptions keep_last{.duplicates = Duplicates::KeepLast};
    auto m = from_text<Map>(R"({"x":{"k":"1"},"x":{"k":"2"}})", keep_last);
    ASSERT_TRUE(m.has_value()) << m.error().message();
    // The whole inner map is replaced by the later one.
    EXPECT_EQ(m->at("x").at("k"), "2");

    // KeepLast lets the text through the reader, but the record still refuses its own field given
    // twice, at the closing quote of the second count in column 34.
    auto s = from_text<std::map<std::string, Sample>>(R"({"s":{"name":"a","count":1,"count":2}})", keep_last);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().message(), "duplicate field `count` at line 1 column 34");

    // A repeated key that names no field is skipped like any unknown key.
    auto t = from_text<Sample>(R"({"name":"a","count":1,"zz":1,"zz":2})", keep_last);
    EXPECT_TRUE(t.has_value());
}

TEST(JsonRecord, PairsAreTwoElementArrays) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    auto p = from_text<Pairs>(R"([["a","b"],["c","d"]])");
    ASSERT_TRUE(p.has_value());
    // Position decides the halves: the first element becomes first, the next one second.
    EXPECT_EQ((*p)[1].second, "d");
    // The place is the bracket that closes the short inner array, column 6, not the end of the
    // text.
    EXPECT_EQ(from_text<Pairs>(R"([["a"]])").error().message(),
              "invalid length 1, expected a tuple of size 2 at line 1 column 6");
}

TEST(JsonRecord, SetsAreArraysWhoseRepeatsCountOnce) {
    using Set = std::set<std::string>;
    auto s = from_text<Set>(R"(["b","a","b"])");
    ASSERT_TRUE(s.has_value()) << s.error().message();
    EXPECT_EQ(*s, (Set{"a", "b"}));
    // Column 0 is right here: the place of a map is just before its opening brace, which is the
    // first character.
    EXPECT_EQ(from_text<Set>(R"({"a":"b"})").error().message(),
              "invalid type: map, expected a sequence at line 1 column 0");
    EXPECT_EQ(from_text<Set>(R"(["a",1])").error().message(),
              "invalid type: integer `1`, expected a string at line 1 column 6");
}

// read_word answers with an index into these lists, so their order is part of what the test
// expects.
constexpr std::string_view kStatus[] = {"pending", "running", "checking", "failed",
                                        "waiting", "done",    "skipped"};
constexpr std::string_view kScope[] = {"repo", "personal"};

TEST(JsonRecord, WordsOfAnEnumeration) {
    // A word may be given as a string or as an object with that word as its single key and null as
    // its value; the other elements break one of these rules.
    auto doc = read_document(R"(["done", "later", {"repo": null}, {"repo": 5}, 5, {}])");
    ASSERT_TRUE(doc.has_value());
    std::vector<Node> nodes(doc->root().elements().begin(), doc->root().elements().end());
    // Index 5 is done, counting from 0 at pending.
    EXPECT_EQ(read_word(nodes[0], kStatus).value(), 5u);
    EXPECT_EQ(
        read_word(nodes[1], kStatus).error().message(),
        "unknown variant `later`, expected one of `pending`, `running`, `checking`, `failed`, `waiting`, "
        "`done`, `skipped` at line 1 column 16");
    // Two choices are joined by "or", while the longer list above is introduced by "one of".
    EXPECT_EQ(read_word(nodes[1], kScope).error().text(),
              "unknown variant `later`, expected `repo` or `personal`");
    EXPECT_EQ(read_word(nodes[2], kScope).value(), 0u);
    // The word itself is known, so the refusal concerns the 5 in column 44, where only null may
    // stand.
    EXPECT_EQ(read_word(nodes[3], kScope).error().message(),
              "invalid type: integer `5`, expected unit at line 1 column 44");
    EXPECT_EQ(read_word(nodes[4], kScope).error().text(),
              "invalid type: integer `5`, expected string or map");
    EXPECT_EQ(read_word(nodes[5], kScope).error().text(),
              "invalid value: map, expected map with a single key");
    // A list of one word gives just that word, with neither "or" nor "one of".
    EXPECT_EQ(one_of(std::span(kScope).first(1)), "`repo`");
}

}  // namespace
}  // namespace trelvin::json
