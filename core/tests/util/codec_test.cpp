/*
 * Checks the text encodings and the hash: base64 in four variants, hex, percent-encoding and
 * SHA-256. Known pairs pin the exact output, and random bytes from seeded generators must survive
 * encoding and decoding. Long base64 texts are also compared with a slow bitwise encoder written
 * here, since short ones might not reach the block-wise path. The refusal tests pin which fault is
 * reported and where.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/base64.hpp"
#include "util/hex.hpp"
#include "util/percent.hpp"
#include "util/sha256.hpp"

namespace {

using namespace trelvin::util;

constexpr Base64 kVariants[] = {Base64::Standard, Base64::StandardNoPad, Base64::UrlSafe,
                                Base64::UrlSafeNoPad};

std::string random_bytes(std::mt19937& rng, std::size_t n) {
    // Drawn as int because the standard does not allow char types for this distribution.
    std::uniform_int_distribution<int> byte(0, 255);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(byte(rng));
    return s;
}

TEST(UtilCodec, Base64KnownEncodings) {
    struct Case {
        std::string_view bytes;
        std::string_view padded;
        std::string_view unpadded;
    } cases[] = {
        // RFC 4648, section 10.
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        for (Base64 v : kVariants) {
            const bool padded = v == Base64::Standard || v == Base64::UrlSafe;
            const std::string_view text = padded ? c.padded : c.unpadded;
            EXPECT_EQ(base64_encode(c.bytes, v), text);
            auto back = base64_decode(text, v);
            // Fatal, because the next line reads the decoded value.
            ASSERT_TRUE(back) << text << ": " << back.error();
            EXPECT_EQ(*back, c.bytes);
        }
    }
    // The two alphabets differ in their last two characters only.
    EXPECT_EQ(base64_encode("\xfb\xff\xbf", Base64::Standard), "+/+/");
    // The bytes fb ff bf split into the six-bit values 62, 63, 62, 63, so these three bytes
    // exercise both characters that differ.
    EXPECT_EQ(base64_encode("\xfb\xff\xbf", Base64::UrlSafe), "-_-_");
}

TEST(UtilCodec, Base64RoundTrips) {
    std::mt19937 rng(42);
    for (std::size_t n = 0; n < 70; ++n) {
        const std::string bytes = random_bytes(rng, n);
        for (Base64 v : kVariants) {
            auto back = base64_decode(base64_encode(bytes, v), v);
            ASSERT_TRUE(back) << back.error();
            EXPECT_EQ(*back, bytes) << "length " << n;
        }
    }
}

// Bit by bit, as RFC 4648 states it: the reference for the block-wise
// encoder long texts go through.
std::string reference_base64(std::string_view bytes, Base64 v) {
    const bool url = v == Base64::UrlSafe || v == Base64::UrlSafeNoPad;
    const std::string_view alphabet =
        url ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
            : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    const std::size_t bits = bytes.size() * 8;
    for (std::size_t at = 0; at < bits; at += 6) {
        unsigned value = 0;
        for (std::size_t b = at; b < at + 6; ++b) {
            // Bits past the end count as zero. "f" is 01100110, which gives 011001 = 25 = "Z" and
            // then 10 filled up to 100000 = 32 = "g".
            const unsigned bit = b < bits ? (static_cast<unsigned char>(bytes[b / 8]) >> (7 - b % 8)) & 1 : 0;
            value = value << 1 | bit;
        }
        out += alphabet[value];
    }
    // Padding brings the length to a multiple of four, so "Zg" becomes "Zg==".
    if (v == Base64::Standard || v == Base64::UrlSafe)
        while (out.size() % 4 != 0) out += '=';
    return out;
}

TEST(UtilCodec, Base64LongTextsMatchTheBitwiseRule) {
    std::mt19937 rng(7);
    std::vector<std::size_t> lengths;
    // Running through every length up to 260 covers each remainder modulo three and leaves tails
    // of many sizes after whole blocks. The one long length, 65543, is no multiple of three
    // either.
    for (std::size_t n = 0; n <= 260; ++n) lengths.push_back(n);
    lengths.push_back((std::size_t{1} << 16) + 7);
    for (std::size_t n : lengths) {
        const std::string bytes = random_bytes(rng, n);
        for (Base64 v : kVariants) {
            const std::string text = base64_encode(bytes, v);
            ASSERT_EQ(text, reference_base64(bytes, v)) << "length " << n;
            auto back = base64_decode(text, v);
            ASSERT_TRUE(back) << back.error();
            ASSERT_EQ(*back, bytes) << "length " << n;
        }
    }
}

TEST(UtilCodec, Base64NamesTheFirstBadCharacterOfALongText) {
    std::mt19937 rng(9);
    const std::string text = base64_encode(random_bytes(rng, 300), Base64::UrlSafeNoPad);  // 400 characters
    // 31 and 32 lie on either side of a multiple of 32, and 383 is the last place before another,
    // so a bad character is tried at both ends of such a stretch as well as near the start and the
    // end.
    for (std::size_t at : {std::size_t{0}, std::size_t{31}, std::size_t{32}, std::size_t{100},
                           std::size_t{383}, std::size_t{398}}) {
        // "+" and "/" belong to the other alphabet. The negative and zero chars make sure a byte
        // is neither used as a signed index nor taken for the end of the text.
        for (char bad : {'+', '/', '*', ' ', '\x80', '\xff', '\0'}) {
            std::string changed = text;
            changed[at] = bad;
            const auto r = base64_decode(changed, Base64::UrlSafeNoPad);
            ASSERT_FALSE(r) << at;
            EXPECT_EQ(r.error(), fmt::format("Invalid base64 symbol {}, offset {}.",
                                             static_cast<unsigned>(static_cast<unsigned char>(bad)), at));
        }
        std::string changed = text;
        // Swaps in a character of the URL-safe alphabet that differs from the one there. 300 bytes
        // fill 400 characters with no bits left over, so the changed text still decodes, while the
        // standard alphabet has to refuse it.
        changed[at] = text[at] == '-' ? '_' : '-';
        EXPECT_TRUE(base64_decode(changed, Base64::UrlSafeNoPad)) << at;
        EXPECT_FALSE(base64_decode(changed, Base64::StandardNoPad)) << at;
    }
}

TEST(UtilCodec, Base64RefusesMalformedText) {
    struct Case {
        std::string_view text;
        Base64 variant;
    } cases[] = {
        {"Zg=", Base64::Standard},   // length not a multiple of four
        {"Zg", Base64::Standard},    // padding missing
        {"Z===", Base64::Standard},  // too much padding
        {"====", Base64::Standard},
        {"Zg=a", Base64::Standard},  // padding inside
        {"=Zg=", Base64::Standard},
        {"Zm9vYg==Zm9v", Base64::Standard},  // padding before the end
        {"Zm9v\n", Base64::Standard},        // white space
        {"Zm9v YmFy", Base64::Standard},
        {"Zh==", Base64::Standard},  // leftover bits not zero
        {"Zm9=", Base64::Standard},
        {"-_8=", Base64::Standard},  // other alphabet
        {"+/8=", Base64::UrlSafe},
        {"Zg==", Base64::StandardNoPad},  // padding where none belongs
        {"Zm8=", Base64::UrlSafeNoPad},
        {"Z", Base64::StandardNoPad},  // one character cannot hold a byte
        {"Zm9vY", Base64::UrlSafeNoPad},
        {"Zh", Base64::UrlSafeNoPad},
        {"Zm9v\xc3\xa9", Base64::StandardNoPad},
    };
    for (const auto& c : cases) {
        auto r = base64_decode(c.text, c.variant);
        if (r) {
            // PrintToString makes line breaks and other unprintable bytes visible in the message.
            ADD_FAILURE() << testing::PrintToString(c.text) << " decoded to " << testing::PrintToString(*r);
        } else {
            EXPECT_FALSE(r.error().empty());
        }
    }
    EXPECT_EQ(base64_decode("Zm!v", Base64::Standard).error(), "Invalid base64 symbol 33, offset 2.");
}

// The rows fix which fault wins when several apply. A bad symbol comes before a bad length, and an
// "=" ahead of the final padding counts as a bad symbol. Five characters are a length fault, as
// one left over cannot hold a byte, whereas two or three are a padding fault. In "Zh==" the "h" is
// 33 = 100001, whose low four bits should be zero.
TEST(UtilCodec, Base64FaultsCarryTheirKindAndPlace) {
    using Kind = Base64Fault::Kind;
    struct Case {
        std::string_view text;
        Kind kind;
        unsigned byte;
        std::size_t at;  // offset, or length for Kind::Length
    } cases[] = {
        {"Zm9v\nYmFy", Kind::Symbol, 10, 4},  // a line break before the length is looked at
        {"Zg=a", Kind::Symbol, '=', 2},       // padding inside
        {"Zm9vYg==Zm9v", Kind::Symbol, '=', 6},
        {"Zm9vY", Kind::Length, 0, 5},
        {"Zg", Kind::Padding, 0, 0},  // "=" missing
        {"Zg=", Kind::Padding, 0, 0},
        {"Zm9v==", Kind::Padding, 0, 0},
        {"Zh==", Kind::LastSymbol, 'h', 1},
    };
    for (const auto& c : cases) {
        const auto r = base64_decode_checked(c.text, Base64::Standard);
        ASSERT_FALSE(r) << testing::PrintToString(c.text);
        EXPECT_EQ(r.error().kind, c.kind) << testing::PrintToString(c.text);
        // Which fields are compared depends on the kind: a length fault is checked by its length,
        // symbol faults by byte and offset, and a padding fault by its kind alone.
        if (c.kind == Kind::Length) {
            EXPECT_EQ(r.error().length, c.at);
        } else if (c.kind != Kind::Padding) {
            EXPECT_EQ(r.error().byte, c.byte) << testing::PrintToString(c.text);
            EXPECT_EQ(r.error().offset, c.at) << testing::PrintToString(c.text);
        }
    }
    // A bad character deep in a long text is found by the block-wise path.
    std::string long_text = base64_encode(std::string(3000, 'x'));
    long_text[2500] = '\n';
    // 3000 bytes give 4000 characters; dropping one leaves 3999, so the length is wrong too and
    // the symbol must still be the fault reported.
    long_text.pop_back();
    const auto r = base64_decode_checked(long_text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::Symbol);
    EXPECT_EQ(r.error().offset, 2500u);
}

TEST(UtilCodec, Hex) {
    // The length is given because the text starts with a zero byte. The literal is split since
    // "\x10ab" would be read as one long escape.
    EXPECT_EQ(hex_encode(std::string_view("\x00\xff\x10"
                                          "ab",
                                          5)),
              "00ff106162");
    EXPECT_EQ(hex_encode(""), "");
    EXPECT_EQ(hex_decode("00FF10aB").value(), std::string("\x00\xff\x10\xab", 4));

    std::mt19937 rng(7);
    for (std::size_t n = 0; n < 40; ++n) {
        const std::string bytes = random_bytes(rng, n);
        EXPECT_EQ(hex_decode(hex_encode(bytes)).value(), bytes);
    }

    for (std::string_view bad : {"0", "abc", "0g", "g0", "zz", " 00", "0x00", "\xc3\xa9"})
        EXPECT_FALSE(hex_decode(bad)) << bad;
    EXPECT_EQ(hex_decode("a").error(), "Odd number of hex digits");
    // The length is even here, so the check for an odd count passes and the bad character itself
    // is named.
    EXPECT_EQ(hex_decode("00g0").error(), "Invalid hex character 'g' at position 2");
}

TEST(EncodeUrlComponent, KeepsUnreservedAndEncodesEveryOtherByte) {
    // Unlike the search query encoder, this one writes a space as %20. The last text is built with
    // a length so that its zero byte is kept.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a b/c~", "a%20b%2Fc~"},         {"é", "%C3%A9"}, {"AZaz09-._~", "AZaz09-._~"},
        {"?&=#%+", "%3F%26%3D%23%25%2B"}, {"", ""},        {std::string("\0\xff", 2), "%00%FF"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(encode_url_component(in), want);
}

TEST(UtilSha256, KnownDigestsWholeAndInPieces) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::string text(1000, 'q');
    Sha256 pieces;
    // 1000 is 142 * 7 + 6, so the last piece is shorter, and pieces of seven straddle the 64-byte
    // blocks of SHA-256.
    for (std::size_t at = 0; at < text.size(); at += 7) pieces.update(std::string_view(text).substr(at, 7));
    EXPECT_EQ(pieces.hex(), sha256_hex(text));
}

}  // namespace
