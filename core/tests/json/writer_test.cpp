#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "json/in_place.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace trelvin::json {
namespace {

ordered_json sample() {
    ordered_json v = ordered_json::object();
    v["zeta"] = 1;
    v["alpha"] = ordered_json::array({true, nullptr, -3, 2.0});
    v["empty_object"] = ordered_json::object();
    v["empty_array"] = ordered_json::array();
    v["nested"] = {{"b", "x"}, {"a", ordered_json::array({ordered_json::object()})}};
    return v;
}

TEST(JsonWriter, CompactFormKeepsKeyOrderWithoutWhiteSpace) {
    EXPECT_EQ(write_compact(sample()).value(),
              R"({"zeta":1,"alpha":[true,null,-3,2.0],"empty_object":{},"empty_array":[],)"
              R"("nested":{"b":"x","a":[{}]}})");
}

TEST(JsonWriter, PrettyFormIndentsTwoSpacesAndEndsWithoutLineBreak) {
    EXPECT_EQ(write_pretty(sample()).value(),
              "{\n"
              "  \"zeta\": 1,\n"
              "  \"alpha\": [\n"
              "    true,\n"
              "    null,\n"
              "    -3,\n"
              "    2.0\n"
              "  ],\n"
              "  \"empty_object\": {},\n"
              "  \"empty_array\": [],\n"
              "  \"nested\": {\n"
              "    \"b\": \"x\",\n"
              "    \"a\": [\n"
              "      {}\n"
              "    ]\n"
              "  }\n"
              "}");
    EXPECT_EQ(write_pretty(ordered_json::object()).value(), "{}");
    EXPECT_EQ(write_pretty(ordered_json::array()).value(), "[]");
    EXPECT_EQ(write_pretty("s").value(), "\"s\"");
}

// Whatever the limit, the text is the whole pretty text while that fits, and
// otherwise a beginning of it longer than the limit.
TEST(JsonWriter, PrettyBeginningIsABeginningOfThePrettyText) {
    ordered_json rows = ordered_json::array();
    for (int i = 0; i < 200; ++i)
        rows.push_back({{"id", i}, {"tags", {"a", "b"}}, {"deep", {{"x", {1, 2}}}}});
    for (const ordered_json& value : {sample(), rows, ordered_json(std::string(500, 'y'))}) {
        const std::string whole = write_pretty(value).value();
        for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{37}, std::size_t{400},
                                  whole.size() - 1, whole.size(), whole.size() + 1}) {
            const std::string begun = write_pretty_beginning(value, limit).value();
            if (whole.size() <= limit) {
                EXPECT_EQ(begun, whole) << limit;
            } else {
                EXPECT_GT(begun.size(), limit) << limit;
                EXPECT_TRUE(whole.starts_with(begun)) << limit;
            }
        }
    }
    // Most of a long list is never written.
    EXPECT_LT(write_pretty_beginning(rows, 100).value().size(), 300u);
}

TEST(JsonWriter, EscapesOnlyQuotesBackslashesAndControlCharacters) {
    std::string text = "q\" b\\ s/ \b\f\n\r\t \x01\x1f\x7f é 😀";
    EXPECT_EQ(write_compact(text).value(), R"("q\" b\\ s/ \b\f\n\r\t \u0001\u001f)"
                                           "\x7f é 😀\"");
    EXPECT_EQ(write_compact(std::string(1, '\0')).value(), R"("\u0000")");
    ordered_json keyed = {{"k\"\n", 1}};
    EXPECT_EQ(write_compact(keyed).value(), R"({"k\"\n":1})");
}

// Long runs are scanned eight bytes at a time: an escape is found wherever it
// falls in or after such a block, and bytes above 0x7f pass unescaped.
TEST(JsonWriter, EscapesAtEveryOffsetOfALongText) {
    const struct {
        char byte;
        std::string escaped;
    } cases[] = {{'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"}, {'\x1f', "\\u001f"}, {'\x7f', "\x7f"}};
    for (const auto& c : cases) {
        for (std::size_t at = 0; at < 24; ++at) {
            std::string text(23, 'a');
            text.insert(at, 1, c.byte);
            std::string expected = '"' + std::string(at, 'a') + c.escaped + std::string(23 - at, 'a') + '"';
            EXPECT_EQ(write_compact(text).value(), expected) << int(c.byte) << " at " << at;
        }
    }
    EXPECT_EQ(write_compact(std::string(16, 'a') + "\xc3\xa9" + std::string(9, 'b')).value(),
              '"' + std::string(16, 'a') + "\xc3\xa9" + std::string(9, 'b') + '"');
}

TEST(JsonWriter, RefusesTextThatIsNotUtf8) {
    for (std::string bad : {"\xff", "a\xc3", "\xed\xa0\x80", "\xc0\xaf"}) {
        auto out = write_compact(ordered_json::array({"ok", bad}));
        ASSERT_FALSE(out.has_value()) << testing::PrintToString(bad);
        EXPECT_EQ(out.error().message(), "text is not valid UTF-8");
    }
    EXPECT_FALSE(write_pretty(ordered_json{{"\xff", 1}}).has_value());
}

// The in-place form is the compact writer's, wherever the escapes and the
// characters of several bytes fall, and stays in the text's own buffer when
// its capacity leaves room.
TEST(JsonWriter, StringMadeInPlaceIsTheCompactForm) {
    std::string every_byte;
    for (int c = 1; c < 0x80; ++c) every_byte += static_cast<char>(c);
    std::vector<std::string> texts = {
        "", "\"", "plain", every_byte, "é\n😀\t\"ü\\ẞ\x01", std::string(1, '\0')};
    for (const char* piece : {"\"", "\\", "\n", "\x1f", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"})
        for (std::size_t at = 0; at < 20; ++at)
            texts.push_back(std::string(at, 'a') + piece + std::string(19 - at, 'b'));
    for (const auto& text : texts) {
        std::string in_place = text;
        ASSERT_TRUE(make_string_in_place(in_place)) << testing::PrintToString(text);
        EXPECT_EQ(in_place, write_compact(text).value()) << testing::PrintToString(text);
    }
    for (std::string bad : std::vector<std::string>{"\xff", "a\xc3", "\xed\xa0\x80", "\xc0\xaf",
                                                    std::string(30, 'a') + "\xe2\x82"}) {
        std::string kept = bad;
        EXPECT_FALSE(make_string_in_place(kept)) << testing::PrintToString(bad);
        EXPECT_EQ(kept, bad);
    }
    std::string roomy;
    roomy.reserve(4096);
    for (int i = 0; i < 100; ++i) roomy += "a line, \"quoted\"\n";
    const std::string expected = write_compact(roomy).value();
    const char* buffer = roomy.data();
    ASSERT_TRUE(make_string_in_place(roomy));
    EXPECT_EQ(roomy, expected);
    EXPECT_EQ(roomy.data(), buffer);
}

// Valid text of exactly `length` bytes: plain, or with an escape or a long
// character every byte or two, or of control bytes (six bytes each in JSON)
// so that the escapes' growth changes by much from one block to the next.
enum class Filler { Plain, Dense, Controls };
std::string filler(std::size_t length, Filler kind) {
    static const std::string_view dense[] = {"ab\"c", "\xc3\xa9",     "\n", "\\",   "\x01",
                                             "d",     "\xe2\x82\xac", "\t", "\x1f", "\xf0\x9f\x98\x80"};
    static const std::string_view controls[] = {"\x01", "\x02", "\x1e", "\x0b", "\x7f", "\x1f", "\x00"};
    std::string out;
    for (std::size_t k = 0; out.size() < length; ++k) {
        const std::string_view unit = kind == Filler::Dense      ? dense[k % std::size(dense)]
                                      : kind == Filler::Controls ? controls[k % std::size(controls)]
                                                                 : "a";
        out += out.size() + unit.size() <= length ? unit : "a";
    }
    return out;
}

// The in-place form taken 32 bytes at a time (where the processor has AVX2)
// is the portable one's and the compact writer's, for every byte that needs
// an escape or none and every kind of character, at every place around the
// blocks' edges, amid plain text and amid escapes; a text that is not UTF-8
// is refused and left as it was on both paths.
TEST(JsonWriter, StringMadeInPlaceIsTheSameOnEveryPath) {
    std::vector<std::string> pieces;
    for (int c = 0; c < 0x20; ++c) pieces.emplace_back(1, static_cast<char>(c));
    for (const char* piece : {"\"", "\\", " ", "/", "\x7f", "\xc2\x80", "\xdf\xbf", "\xe0\xa0\x80",
                              "\xed\x9f\xbf", "\xef\xbf\xbf", "\xf0\x90\x80\x80", "\xf4\x8f\xbf\xbf"})
        pieces.emplace_back(piece);
    const std::vector<std::string> bad = {"\xc0\xaf",     "\xe0\x80\xaf",     "\xf0\x80\x80\xaf",
                                          "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80",
                                          "\x80",         "\xc3\xa9\xa9",     "\xff",
                                          "\xc3",         "\xe2\x82",         "\xf0\x9f\x98"};
    std::vector<std::size_t> lengths;
    for (std::size_t n = 1; n <= 100; ++n) lengths.push_back(n);
    for (std::size_t n : {255u, 256u, 1000u, 3001u}) lengths.push_back(n);
    const auto each_place = [&](const std::string& piece, auto check) {
        // Plain text before a run of control bytes: the growth still to come
        // falls from much to none within a block or two.
        for (auto [before, after] : {std::pair{Filler::Plain, Filler::Plain},
                                     {Filler::Dense, Filler::Dense},
                                     {Filler::Controls, Filler::Controls},
                                     {Filler::Plain, Filler::Controls}})
            for (std::size_t n : lengths) {
                if (n < piece.size()) continue;
                const std::size_t room = n - piece.size();
                for (std::size_t at = 0; at <= room; ++at) {
                    // Long texts near their start, their middle and their end.
                    if (n > 100 && at == 40) at = room / 2 - 20;
                    if (n > 100 && at == room / 2 + 20) at = std::max(at, room - 40);
                    check(filler(at, before) + piece + filler(room - at, after));
                }
            }
    };
    for (const auto& piece : pieces)
        each_place(piece, [](const std::string& text) {
            const std::string expected = write_compact(text).value();
            std::string fast = text, portable = text;
            ASSERT_TRUE(make_string_in_place(fast)) << testing::PrintToString(text);
            ASSERT_TRUE(detail::make_string_in_place_portable(portable)) << testing::PrintToString(text);
            ASSERT_EQ(fast, expected) << testing::PrintToString(text);
            ASSERT_EQ(portable, expected) << testing::PrintToString(text);
        });
    for (const auto& piece : bad)
        each_place(piece, [](const std::string& text) {
            std::string fast = text, portable = text;
            ASSERT_FALSE(make_string_in_place(fast)) << testing::PrintToString(text);
            ASSERT_FALSE(detail::make_string_in_place_portable(portable)) << testing::PrintToString(text);
            ASSERT_EQ(fast, text);
            ASSERT_EQ(portable, text);
        });
}

struct FloatCase {
    double value;
    const char* text;
};

class FloatForm : public testing::TestWithParam<FloatCase> {};

TEST_P(FloatForm, IsShortestRoundTripWithDecimalPoint) {
    EXPECT_EQ(format_f64(GetParam().value), GetParam().text);
    EXPECT_EQ(write_compact(GetParam().value).value(), GetParam().text);
}

constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Floats, FloatForm,
    testing::Values(FloatCase{2.0, "2.0"}, FloatCase{0.0, "0.0"}, FloatCase{-0.0, "-0.0"},
                    FloatCase{0.1, "0.1"}, FloatCase{-1.5, "-1.5"}, FloatCase{123456.789, "123456.789"},
                    FloatCase{1e15, "1000000000000000.0"}, FloatCase{1e16, "1e16"},
                    FloatCase{1.5e16, "1.5e16"}, FloatCase{1234567890123456.7, "1234567890123456.8"},
                    FloatCase{0.0001, "0.0001"}, FloatCase{0.00001234, "0.00001234"}, FloatCase{1e-7, "1e-7"},
                    FloatCase{1.25e-7, "1.25e-7"}, FloatCase{5e-324, "5e-324"},
                    FloatCase{std::numeric_limits<double>::max(), "1.7976931348623157e308"},
                    FloatCase{kInf, "null"}, FloatCase{-kInf, "null"}, FloatCase{std::nan(""), "null"}));

TEST(JsonWriter, DiffersFromTheLibraryDumpWhereItMatters) {
    // The library's own forms are not the ones stored files use.
    EXPECT_EQ(ordered_json(1e16).dump(), "1e+16");
    EXPECT_EQ(write_compact(1e16).value(), "1e16");
    EXPECT_EQ(ordered_json(1e-7).dump(), "1e-07");
    EXPECT_EQ(write_compact(1e-7).value(), "1e-7");
    EXPECT_EQ(ordered_json(kInf).dump(), "null");
    EXPECT_THROW((void)ordered_json("\xff").dump(), nlohmann::json::type_error);
}

TEST(JsonWriter, IntegersAreDecimal) {
    ordered_json v = ordered_json::array(
        {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max(), 0, -1});
    EXPECT_EQ(write_compact(v).value(), "[-9223372036854775808,18446744073709551615,0,-1]");
}

TEST(JsonWriter, WrittenTextReadsBackToTheSameValue) {
    for (const char* text :
         {R"({"a":[1,-2,3.25,1e300,-0.0,"\u0001é",{"":null}],"b":{"c":[[],{}]}})",
          R"([0.1,0.2,0.30000000000000004,5e-324,1.7976931348623157e308,123456789012345680000.0])"}) {
        auto value = read(text);
        ASSERT_TRUE(value.has_value()) << value.error().message();
        for (auto writer : {write_compact, write_pretty}) {
            auto again = read(writer(*value).value());
            ASSERT_TRUE(again.has_value());
            EXPECT_EQ(*again, *value);
        }
    }
}

}  // namespace
}  // namespace trelvin::json
