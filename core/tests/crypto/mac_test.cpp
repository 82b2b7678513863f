/*
 * Checks HMAC-SHA-256 and HKDF-SHA-256 against published vectors, then against inputs they must
 * refuse. The tables hold raw input bytes and the expected result in hex; a loop computes, encodes
 * and compares, with the row's name in the trace. Messages go in whole or as lists of pieces, and
 * both must give the same tag. The last test expects the process to die, not an error to come
 * back.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/mac.hpp"
#include "util/hex.hpp"

namespace {

using namespace trelvin;

std::string hex(std::string_view text) { return util::hex_decode(text).value(); }
// Both ends are included: run(0x01, 0x19) gives 25 bytes. The counter is an int because an
// unsigned char can never pass a `to` of 0xff, and run(0xb0, 0xff) would not end.
std::string run(unsigned char from, unsigned char to) {
    std::string out;
    for (int c = from; c <= to; ++c) out += static_cast<char>(c);
    return out;
}

TEST(CryptoMac, HmacSha256MatchesRfc4231) {
    struct Case {
        const char* name;
        std::string key, data, tag;
    };
    const Case cases[] = {
        {"1", std::string(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"2", "Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"3", std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"4", run(0x01, 0x19), std::string(50, '\xcd'),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"6", std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(util::hex_encode(crypto::hmac_sha256(c.key, c.data)), c.tag);
        // The same message in pieces, empty ones included, is the same message.
        const std::string_view d = c.data;
        // "Hi There" goes in as "Hi ", "" and "There". substr(3) needs at least three bytes of
        // data, which these rows have.
        EXPECT_EQ(util::hex_encode(crypto::hmac_sha256(c.key, {d.substr(0, 3), "", d.substr(3)})), c.tag);
        EXPECT_TRUE(crypto::hmac_verify(c.key, {d}, hex(c.tag)));
    }
}

TEST(CryptoMac, HmacVerifyRefusesAnyOtherTag) {
    const std::string key = "Jefe";
    const std::string tag = crypto::hmac_sha256(key, {"what do ya ", "want for nothing?"});
    ASSERT_TRUE(crypto::hmac_verify(key, {"what do ya want", " for nothing?"}, tag));
    // The first, an inner and the last byte of the 32: a comparison that stops early or skips an
    // end would accept one of these.
    for (std::size_t at : {std::size_t{0}, std::size_t{17}, std::size_t{31}}) {
        std::string changed = tag;
        changed[at] = static_cast<char>(changed[at] ^ 0x01);
        EXPECT_FALSE(crypto::hmac_verify(key, {"what do ya want for nothing?"}, changed)) << at;
    }
    EXPECT_FALSE(crypto::hmac_verify(key, {"what do ya want for nothing?"}, tag.substr(0, 31)));
    // A longer tag must fail even though its first 32 bytes match; the line above is the opposite
    // case, a correct prefix of 31 bytes.
    EXPECT_FALSE(crypto::hmac_verify(key, {"what do ya want for nothing?"}, tag + '\0'));
    EXPECT_FALSE(crypto::hmac_verify(key, {"what do ya want for nothing?"}, ""));
    EXPECT_FALSE(crypto::hmac_verify("jefe", {"what do ya want for nothing?"}, tag));
}

TEST(CryptoMac, HkdfSha256MatchesRfc5869) {
    struct Case {
        const char* name;
        std::string salt, ikm, info;
        std::size_t length;
        std::string okm;
    };
    // The lengths are not multiples of the 32-byte hash: 42 takes one whole block and 10 bytes of
    // the next, 82 takes two and 18 bytes of a third, so the cut of the last block is covered too.
    const Case cases[] = {
        {"A.1", run(0x00, 0x0c), std::string(22, '\x0b'), run(0xf0, 0xf9), 42,
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {"A.2", run(0x60, 0xaf), run(0x00, 0x4f), run(0xb0, 0xff), 82,
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3"
         "27560"
         "0c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        // No salt: RFC 5869's default of HashLen zeros.
        {"A.3", "", std::string(22, '\x0b'), "", 42,
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(util::hex_encode(crypto::hkdf_sha256(c.salt, c.ikm, c.info, c.length)), c.okm);
    }
    EXPECT_EQ(crypto::hkdf_sha256("", std::string(22, '\x0b'), "", 42),
              crypto::hkdf_sha256(std::string(32, '\0'), std::string(22, '\x0b'), "", 42));
}

TEST(CryptoMacDeathTest, HkdfLengthBeyondWhatItAllowsStops) {
    // HKDF numbers its blocks with one byte, so 255 * 32 = 8160 bytes is the most it can give;
    // this asks for 8161.
    EXPECT_DEATH(crypto::hkdf_sha256("s", "k", "i", 255 * 32 + 1), ::testing::HasSubstr("an HKDF length"));
}

}  // namespace
