// The one UTF-8 decoder: what each kind of byte sequence decodes to, and the
// encoder giving the valid ones back.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "util/utf8.hpp"
#include "util/utf8_avx2.hpp"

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

// Valid text of exactly `length` bytes; with `mixed`, of characters of
// every length, so the blocks around a piece are not all ASCII.
std::string filler(std::size_t length, bool mixed) {
    static const std::string_view units[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "a"};
    std::string out;
    for (std::size_t k = 0; out.size() < length; ++k) {
        const std::string_view unit = mixed ? units[k % 4] : "a";
        out += out.size() + unit.size() <= length ? unit : "a";
    }
    return out;
}

// The 32-bytes-at-a-time check says what the byte-at-a-time one says, for
// each kind of sequence, good and bad, at every place around the blocks'
// and their halves' edges, amid ASCII and amid long characters.
TEST(UtilUtf8, TheVectorCheckAgreesWithTheByteCheck) {
    struct Case {
        std::string_view piece;
        bool valid;
    } cases[] = {
        {"a", true},
        {std::string_view("\0", 1), true},
        {"\x7F", true},
        {"\xC2\x80", true},
        {"\xDF\xBF", true},
        {"\xE0\xA0\x80", true},
        {"\xE1\x80\x80", true},
        {"\xED\x9F\xBF", true},
        {"\xEE\x80\x80", true},
        {"\xEF\xBF\xBF", true},
        {"\xF0\x90\x80\x80", true},
        {"\xF3\xBF\xBF\xBF", true},
        {"\xF4\x8F\xBF\xBF", true},
        // Overlong forms.
        {"\xC0\xAF", false},
        {"\xC1\xBF", false},
        {"\xE0\x80\xAF", false},
        {"\xE0\x9F\xBF", false},
        {"\xF0\x80\x80\xAF", false},
        {"\xF0\x8F\xBF\xBF", false},
        // Surrogates, and past U+10FFFF.
        {"\xED\xA0\x80", false},
        {"\xED\xBF\xBF", false},
        {"\xF4\x90\x80\x80", false},
        {"\xF5\x80\x80\x80", false},
        {"\xF8\x88\x80\x80\x80", false},
        {"\xFF", false},
        // Stray continuations, and sequences broken off or run on.
        {"\x80", false},
        {"\xBF\xBF", false},
        {"\xC3\xA9\xA9", false},
        {"\xE2\x82\xAC\xAC", false},
        {"\xF0\x9F\x98\x80\x80", false},
        {"\xC3", false},
        {"\xE2\x82", false},
        {"\xF0\x9F\x98", false},
        {"\xE0", false},
        {"\xC3\xE2\x82\xAC", false},
    };
    const bool vectors = avx2::have_avx2();
    if (!vectors) std::fprintf(stderr, "note: no AVX2 here; the byte check alone is tried\n");
    // Short texts at every length; long ones (past the point where a bad
    // text is given up early) near their start, that point and their end.
    std::vector<std::size_t> lengths;
    for (std::size_t n = 1; n <= 130; ++n) lengths.push_back(n);
    lengths.push_back(4097);
    lengths.push_back(10000);
    for (const auto& c : cases)
        for (bool mixed : {false, true})
            for (std::size_t n : lengths) {
                if (n < c.piece.size()) continue;
                const std::size_t room = n - c.piece.size();
                for (std::size_t at = 0; at <= room; ++at) {
                    if (n > 130 && at == 34) at = 4064;
                    if (n > 130 && at == 4100) at = room - 33;
                    const std::string text =
                        filler(at, mixed) + std::string(c.piece) + filler(room - at, mixed);
                    ASSERT_EQ(detail::is_valid_utf8_scalar(text), c.valid) << testing::PrintToString(text);
                    if (vectors) {
                        ASSERT_EQ(detail::is_valid_utf8_avx2(text), c.valid) << testing::PrintToString(text);
                    }
                    ASSERT_EQ(is_valid_utf8(text), c.valid) << testing::PrintToString(text);
                }
            }
}

// Every run of four bytes drawn from the bytes where the rules change, across
// a half's edge, a block's edge and the text's end: the two checks agree.
TEST(UtilUtf8, TheVectorCheckAgreesOnEveryShortRun) {
    if (!avx2::have_avx2()) GTEST_SKIP() << "no AVX2 here";
    const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                   0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                   0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF7, 0xF8, 0xFF};
    std::string run(4, ' ');
    std::size_t differing = 0;
    for (unsigned char a : edges)
        for (unsigned char b : edges)
            for (unsigned char c : edges)
                for (unsigned char d : edges) {
                    run = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                           static_cast<char>(d)};
                    for (std::size_t at : {14u, 15u, 29u, 30u, 31u, 32u, 60u, 61u}) {
                        std::string text = std::string(at, 'a') + run;
                        if (at < 60) text += std::string(64 - at, 'a');
                        if (detail::is_valid_utf8_avx2(text) != detail::is_valid_utf8_scalar(text) &&
                            ++differing < 10)
                            ADD_FAILURE() << testing::PrintToString(text);
                    }
                }
    EXPECT_EQ(differing, 0u);
}

}  // namespace
