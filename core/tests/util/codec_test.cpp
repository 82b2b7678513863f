#include <gtest/gtest.h>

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
            ASSERT_TRUE(back) << text << ": " << back.error();
            EXPECT_EQ(*back, c.bytes);
        }
    }
    // The two alphabets differ in their last two characters only.
    EXPECT_EQ(base64_encode("\xfb\xff\xbf", Base64::Standard), "+/+/");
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
            ADD_FAILURE() << testing::PrintToString(c.text) << " decoded to " << testing::PrintToString(*r);
        } else {
            EXPECT_FALSE(r.error().empty());
        }
    }
    EXPECT_EQ(base64_decode("Zm!v", Base64::Standard).error(), "Invalid base64 symbol 33, offset 2.");
}

TEST(UtilCodec, Hex) {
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
    EXPECT_EQ(hex_decode("00g0").error(), "Invalid hex character 'g' at position 2");
}

TEST(EncodeUrlComponent, KeepsUnreservedAndEncodesEveryOtherByte) {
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
    for (std::size_t at = 0; at < text.size(); at += 7) pieces.update(std::string_view(text).substr(at, 7));
    EXPECT_EQ(pieces.hex(), sha256_hex(text));
}

}  // namespace
