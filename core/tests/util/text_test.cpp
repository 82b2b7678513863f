#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "util/text.hpp"

namespace {

using namespace trelvin::util;

TEST(UtilText, TakeChars) {
    struct Case {
        std::string_view text;
        std::size_t n;
        std::string_view expected;
    } cases[] = {
        {"h\u00e9llo", 2, "h\u00e9"},  // accented e: two characters, three bytes
        {"", 2, ""},
        {"abc", 0, ""},
        {"abc", 3, "abc"},                   // exactly the length
        {"abc", 99, "abc"},                  // beyond the length
        {"a\U0001F600b", 2, "a\U0001F600"},  // a four-byte emoji is one character
        {"\U0001F600\U0001F600", 1, "\U0001F600"},
        {"\u65e5\u672c\u8a9e", 2, "\u65e5\u672c"},
        {"e\u0301x", 1, "e"},          // a combining mark is a character of its own
        {"a\xff!c", 2, "a\xff"},       // an ill-formed byte counts as one
        {"\xe2\x82x", 1, "\xe2\x82"},  // a truncated sequence is not split further
    };
    for (const auto& c : cases) {
        std::string got = take_chars(c.text, c.n);
        EXPECT_EQ(got, c.expected) << c.text << " n=" << c.n;
    }
    EXPECT_EQ(take_chars("h\u00e9llo", 2).size(), 3u);
}

TEST(UtilText, LastChars) {
    struct Case {
        std::string_view text;
        std::size_t n;
        std::string_view expected;
    } cases[] = {
        {"h\u00e9llo", 4, "\u00e9llo"},
        {"", 2, ""},
        {"abc", 0, ""},
        {"abc", 3, "abc"},
        {"abc", 99, "abc"},
        {"a\U0001F600b", 2, "\U0001F600b"},  // the emoji stays whole
        {"\u65e5\u672c\u8a9e", 1, "\u8a9e"},
        {"a\xff!c", 3, "\xff!c"},      // an ill-formed byte counts as one
        {"x\xe2\x82", 1, "\xe2\x82"},  // a truncated sequence is one piece
    };
    for (const auto& c : cases) EXPECT_EQ(last_chars(c.text, c.n), c.expected) << c.text << " n=" << c.n;
}

TEST(UtilText, CharCount) {
    struct Case {
        std::string_view text;
        std::size_t expected;
    } cases[] = {{"", 0},        {"abc", 3}, {"h\u00e9", 2}, {"\U0001F600!", 2}, {"\xf0\x9f\x98", 1},
                 {"\x80\x80", 2}};
    for (const auto& c : cases) EXPECT_EQ(char_count(c.text), c.expected) << c.text;
}

TEST(UtilText, ValidUtf8) {
    struct Case {
        std::string_view bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain", true},
        {"h\u00e9 \u65e5 \U0001F600", true},
        {"\xef\xbf\xbf", true},       // U+FFFF is a noncharacter but valid
        {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
        {"\xc0\x80", false},          // overlong NUL
        {"\xe0\x80\xaf", false},      // overlong slash
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // past U+10FFFF
        {"\xe2\x82", false},          // truncated
        {"\x80", false},              // lone continuation
        {"\xff", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(UtilText, LossyDecodingReplacesEachMaximalSubpart) {
    const std::string r = "\xef\xbf\xbd";  // U+FFFD
    struct Case {
        std::string_view bytes;
        std::string expected;
    } cases[] = {
        {"valid h\u00e9", "valid h\u00e9"},
        {"Hello\xf0\x90\x80World", "Hello" + r + "World"},  // truncated four-byte sequence: one
        {"\xc0\x80", r + r},                                // never-valid lead: each byte
        {"\xed\xa0\x80", r + r + r},                        // surrogate: each byte
        {"\xf4\x90\x80\x80", r + r + r + r},                // past U+10FFFF: each byte
        {"\xe2\x82", r},                                    // truncated at the end
        {"\xe2\x82x", r + "x"},
        {"\x80\xbf", r + r},
        {"\xf0\x9f\x98\xf0\x9f\x98\x80", r + "\U0001F600"},
        {"\xff", r},
        // The example of the Unicode Standard, chapter 3.
        {"\x61\xf1\x80\x80\xe1\x80\xc2\x62\x80\x63\x80\xbf\x64",
         "a" + r + r + r + "b" + r + "c" + r + r + "d"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(from_utf8_lossy(c.bytes), c.expected) << testing::PrintToString(c.bytes);
}

TEST(UtilText, WhiteSpaceIsTheUnicodeProperty) {
    for (char32_t c : {U' ', U'\t', U'\n', U'\r', U'\v', U'\f', U'\u0085', U'\u00a0', U'\u1680', U'\u2003',
                       U'\u2028', U'\u202f', U'\u3000'})
        EXPECT_TRUE(is_whitespace(c)) << std::hex << static_cast<unsigned>(c);
    for (char32_t c : {U'a', U'0', U'\u200b', U'\ufeff', U'\u180e', U'\0'})
        EXPECT_FALSE(is_whitespace(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(UtilText, Trim) {
    struct Case {
        std::string_view text;
        std::string_view both, start, end;
    } cases[] = {
        {"  a b  ", "a b", "a b  ", "  a b"},
        {"", "", "", ""},
        {" \t\n ", "", "", ""},
        {"\u3000x\u00a0", "x", "x\u00a0", "\u3000x"},
        {"\u200bx", "\u200bx", "\u200bx", "\u200bx"},  // zero width space is not white space
        {" \xff ", "\xff", "\xff ", " \xff"},
        // Ill-formed bytes next to white space at the end: a cut sequence is
        // not white space, a stray lead byte does not swallow what follows.
        {"x\xe2\x80", "x\xe2\x80", "x\xe2\x80", "x\xe2\x80"},
        {"\xe2\xe2\x80\x80", "\xe2", "\xe2\xe2\x80\x80", "\xe2"},
        {"a\x80\x80\u2003\n", "a\x80\x80", "a\x80\x80\u2003\n", "a\x80\x80"},
        {"\xf0\x80\x80\x80 ", "\xf0\x80\x80\x80", "\xf0\x80\x80\x80 ", "\xf0\x80\x80\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim(c.text), c.both) << c.text;
        EXPECT_EQ(trim_start(c.text), c.start) << c.text;
        EXPECT_EQ(trim_end(c.text), c.end) << c.text;
    }
}

TEST(UtilText, ToLower) {
    struct Case {
        std::string_view text;
        std::string_view expected;
    } cases[] = {
        {"HeLLo, World 42", "hello, world 42"},
        {"\u00c0\u00c9\u00ce", "\u00e0\u00e9\u00ee"},
        {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"},  // final sigma
        {"\u0130", "i\u0307"},                                     // grows from two bytes to three
        {"\u1e9e", "\u00df"},
        {"\u00c0\xffZ", "\u00e0\xffz"},  // ill-formed bytes pass through
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(to_lower(c.text), c.expected) << c.text;
}

TEST(UtilText, FloorCharBoundary) {
    struct Case {
        std::string_view text;
        std::size_t index;
        std::size_t expected;
    } cases[] = {
        {"h\u00e9llo", 0, 0}, {"h\u00e9llo", 1, 1},  {"h\u00e9llo", 2, 1},       {"h\u00e9llo", 3, 3},
        {"h\u00e9llo", 6, 6}, {"h\u00e9llo", 99, 6}, {"\U0001F600", 1, 0},       {"\U0001F600", 3, 0},
        {"\x80\x80", 1, 1},   {"a\xe2\x82", 2, 1},   {"\xe2\x82\x82\x82", 3, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(floor_char_boundary(c.text, c.index), c.expected)
            << testing::PrintToString(c.text) << " @" << c.index;
}

TEST(UtilText, TailAtCharBoundaryCutsForwardToTheNextCharacter) {
    struct Case {
        std::string_view text;
        std::size_t max;
        std::string_view expected;
    };
    const Case cases[] = {
        {"abcdef", 3, "def"},
        {"abc", 3, "abc"},
        {"ab", 3, "ab"},
        {"a\xc3\xa9z", 2, "z"},          // the cut lands on é's second byte
        {"a\xc3\xa9z", 3, "\xc3\xa9z"},  // on its first
        {"\xe2\x82\xac\xe2\x82\xac", 4, "\xe2\x82\xac"},
        {"x\x80\x80\x80", 3, ""},  // stray continuation bytes to the end
        {"abc", 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tail_at_char_boundary(c.text, c.max), c.expected)
            << testing::PrintToString(c.text) << " " << c.max;
}

TEST(UtilText, StripCsiDropsColoursAndKeepsTheRest) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"\x1b[31mError:\x1b[0m boom", "Error: boom"},
        {"\x1b[1;38;5;196mred\x1b[m \x1b[2K\x1b[?25lx", "red x"},
        {"plain \x1b]0;title\x07 \x1b", "plain \x1b]0;title\x07 \x1b"},  // not CSI: kept
        {"cut short \x1b[31", "cut short "},
        {"\x1b[\xc3\xa9", "\xc3\xa9"},  // no final byte: the escape goes, the text stays
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(strip_csi(text), expected) << testing::PrintToString(text);
}

}  // namespace
