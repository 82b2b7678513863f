// The one UTF-8 decoder: what each kind of byte sequence decodes to, and the
// encoder giving the valid ones back.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "util/utf8.hpp"

namespace {

using namespace trelvin::util;

TEST(UtilUtf8, DecodesStrictlyAndReportsTheBadPiece) {
    struct Case {
        std::string_view bytes;
        char32_t value;      // for a valid sequence
        std::size_t length;  // of the code point, or of the bad piece
        enum { Ok, Invalid, Truncated } result;
    } cases[] = {
        {"A", U'A', 1, Case::Ok},
        {std::string_view("\0", 1), 0, 1, Case::Ok},
        {"\x7F", 0x7F, 1, Case::Ok},
        {"\xC2\x80", 0x80, 2, Case::Ok},   // the first two-byte value
        {"\xC3\xA9x", 0xE9, 2, Case::Ok},  // decodes one code point, not the rest
        {"\xDF\xBF", 0x7FF, 2, Case::Ok},
        {"\xE0\xA0\x80", 0x800, 3, Case::Ok},
        {"\xED\x9F\xBF", 0xD7FF, 3, Case::Ok},  // just below the surrogates
        {"\xEE\x80\x80", 0xE000, 3, Case::Ok},  // just above them
        {"\xEF\xBF\xBF", 0xFFFF, 3, Case::Ok},
        {"\xF0\x90\x80\x80", 0x10000, 4, Case::Ok},
        {"\xF0\x9F\x98\x80", 0x1F600, 4, Case::Ok},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, Case::Ok},
        // Overlong forms: the lead byte alone is the bad piece.
        {"\xC0\x80", 0, 1, Case::Invalid},
        {"\xC1\xBF", 0, 1, Case::Invalid},
        {"\xE0\x9F\xBF", 0, 1, Case::Invalid},
        {"\xF0\x8F\xBF\xBF", 0, 1, Case::Invalid},
        // Surrogates and values past U+10FFFF.
        {"\xED\xA0\x80", 0, 1, Case::Invalid},
        {"\xED\xBF\xBF", 0, 1, Case::Invalid},
        {"\xF4\x90\x80\x80", 0, 1, Case::Invalid},
        {"\xF5\x80\x80\x80", 0, 1, Case::Invalid},
        {"\xFF", 0, 1, Case::Invalid},
        // A lone continuation byte.
        {"\x80", 0, 1, Case::Invalid},
        {"\xBFx", 0, 1, Case::Invalid},
        // A good start broken by a byte that is no continuation: the start is
        // the piece, the breaking byte is left for the next decode.
        {"\xE2\x82x", 0, 2, Case::Invalid},
        {"\xF0\x9F\x98x", 0, 3, Case::Invalid},
        {"\xC3\xC3\xA9", 0, 1, Case::Invalid},
        // Cut off by the end of the text: more input could complete it.
        {"\xC3", 0, 1, Case::Truncated},
        {"\xE2\x82", 0, 2, Case::Truncated},
        {"\xF0\x9F\x98", 0, 3, Case::Truncated},
        {"\xE0", 0, 1, Case::Truncated},
    };
    for (const auto& c : cases) {
        const std::string shown = testing::PrintToString(std::string(c.bytes));
        auto got = decode_utf8(c.bytes);
        if (c.result == Case::Ok) {
            ASSERT_TRUE(got) << shown;
            EXPECT_EQ(*got, (Utf8Char{c.value, c.length})) << shown;
            std::string encoded;
            append_utf8(encoded, c.value);
            EXPECT_EQ(encoded, c.bytes.substr(0, c.length)) << shown;
        } else {
            ASSERT_FALSE(got) << shown;
            EXPECT_EQ(got.error(), (Utf8Error{c.length, c.result == Case::Truncated})) << shown;
        }
    }

    // Decoding starts where it is told to.
    EXPECT_EQ(decode_utf8("ab\xC3\xA9", 2), (Utf8Char{0xE9, 2}));
    // The encoder writes no surrogate and nothing past U+10FFFF.
    for (char32_t bad : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
        std::string encoded;
        append_utf8(encoded, bad);
        EXPECT_EQ(encoded, kReplacementUtf8);
    }
}

}  // namespace
