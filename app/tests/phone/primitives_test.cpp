/*
 * Pins the byte layout of the helpers behind phone frames: base64url arguments, percent-encoding,
 * AES-GCM sealing under a nonce built from direction and counter, and one-time P-256 key
 * agreement. Fixed cases hold each helper to known bytes. Where node is installed, the same
 * operations also run through a WebCrypto peer, so both ends have to agree on every frame and
 * derived key. A frame opens only with the key, direction and counter it was sealed with.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "crypto/gcm.hpp"
#include "crypto/mac.hpp"
#include "json/value.hpp"
#include "phone/primitives.hpp"
#include "testing/phone_peer.hpp"
#include "util/hex.hpp"

namespace {

using namespace trelvin;
using namespace trelvin::app::phone;
using json::ordered_json;

std::string hex(std::string_view text) { return util::hex_decode(text).value(); }
// Takes its text by value, so the caller's bytes stay as they were. `at` must lie inside the text.
std::string flipped(std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
}

TEST(PhonePrimitives, B64urlArgReadsTheBytesOrNamesTheKey) {
    // "+/8" in base64url is "-_8": bytes fb ff.
    struct Case {
        const char* name;
        ordered_json value;
        std::optional<std::string> bytes;
    };
    // Three characters carry 18 bits, of which 16 make the two bytes and the last 2 must be zero.
    // `8` is 60 (111100) and passes; `9` is 61 (111101) leaves a set bit and is refused. Five
    // characters fail because the fifth brings only 6 bits, less than a byte.
    const Case cases[] = {
        {"no padding", {{"k", "-_8"}}, hex("fbff")},
        {"one =", {{"k", "-_8="}}, hex("fbff")},
        {"several =", {{"k", "-_8==="}}, hex("fbff")},
        {"empty text", {{"k", ""}}, ""},
        {"full groups", {{"k", "AAECAwQF"}}, hex("000102030405")},
        {"standard alphabet +", {{"k", "+_8"}}, std::nullopt},
        {"standard alphabet /", {{"k", "-/8"}}, std::nullopt},
        {"bits left over", {{"k", "-_9"}}, std::nullopt},
        {"impossible length", {{"k", "AAAAA"}}, std::nullopt},
        {"= inside", {{"k", "-_=8"}}, std::nullopt},
        {"white space", {{"k", " -_8"}}, std::nullopt},
        {"a number", {{"k", 12}}, std::nullopt},
        {"null", {{"k", nullptr}}, std::nullopt},
        {"key absent", {{"other", "-_8"}}, std::nullopt},
        {"not an object", ordered_json::array({"-_8"}), std::nullopt},
        {"a bare text", "-_8", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = b64url_arg(c.value, "k");
        // A malformed value and an absent key give the same message, so a caller cannot tell them
        // apart by the error.
        if (c.bytes) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(*got, *c.bytes);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), "`k` is missing.");
        }
    }
    EXPECT_EQ(b64url_arg(ordered_json::object(), "p256dh").error(), "`p256dh` is missing.");
}

TEST(PhonePrimitives, PercentEncodeKeepsOnlyTheUnreservedBytes) {
    // Escaping goes byte by byte with upper-case hex, so the two bytes of é become two escapes.
    // The apostrophe is escaped as well, which JavaScript's encodeURIComponent would leave alone.
    // The NUL row passes its length so that the text does not end after `a`.
    const std::pair<std::string, std::string> cases[] = {
        {" ", "%20"},
        {"/", "%2F"},
        {"\xc3\xa9", "%C3%A9"},
        {"-._~", "-._~"},
        {"AZaz09", "AZaz09"},
        {"", ""},
        {"Jo's Mac#1&x=y", "Jo%27s%20Mac%231%26x%3Dy"},
        {std::string("a\0b", 3), "a%00b"},
    };
    for (const auto& [text, escaped] : cases) EXPECT_EQ(percent_encode(text), escaped) << text;
}

const std::string kKey = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

TEST(PhonePrimitives, SealForPhoneLaysOutTheNonce) {
    // The nonce is 12 bytes: the direction, three zero bytes, then the counter as eight bytes with
    // the highest first. Having the direction in it keeps the two sides from using one nonce twice
    // under a shared key, which GCM does not survive.
    EXPECT_EQ(util::hex_encode(phone_nonce(kToPhone, 1)), "020000000000000000000001");
    EXPECT_EQ(util::hex_encode(phone_nonce(kFromPhone, 0x0102030405060708)), "010000000102030405060708");
    const std::string sealed = seal_for_phone(kKey, kToPhone, 1, "{\"ok\":true}");
    // The text holds only the ciphertext and its tag. Direction and counter are not sent along in
    // it, so the opener has to know both.
    EXPECT_EQ(sealed, b64url(crypto::aes_gcm_seal(kKey, hex("020000000000000000000001"), "{\"ok\":true}")));
    EXPECT_EQ(sealed.find('='), std::string::npos);
    // The tag alone: 16 bytes are 22 characters unpadded.
    EXPECT_EQ(seal_for_phone(kKey, kToPhone, 1, "").size(), 22u);
    // An opened empty message is an empty string, while a refusal is `nullopt`; callers must test
    // the optional and not the text.
    EXPECT_EQ(open_from_phone(kKey, kToPhone, 1, seal_for_phone(kKey, kToPhone, 1, "")), "");
}

TEST(PhonePrimitives, AFrameOpensOnlyAsSealed) {
    const std::string sealed = seal_for_phone(kKey, kFromPhone, 7, "{\"name\":\"state\"}");
    EXPECT_EQ(open_from_phone(kKey, kFromPhone, 7, sealed), "{\"name\":\"state\"}");
    // Extra padding is tolerated. The 16 bytes of plaintext and the 16 of the tag make 43
    // characters, where a single `=` would fill the last group.
    EXPECT_EQ(open_from_phone(kKey, kFromPhone, 7, sealed + "=="), "{\"name\":\"state\"}");
    // Decoded first so that the changes below hit exact bytes and are encoded again as valid
    // base64url. Those rows then fail in the tag check and not in the decoding.
    const auto bytes = b64url_arg({{"c", sealed}}, "c").value();
    const std::string other_key = flipped(kKey, 0);
    const struct {
        const char* name;
        std::string key;
        std::uint8_t direction;
        std::uint64_t counter;
        std::string text;
    } refused[] = {
        {"first ciphertext byte", kKey, kFromPhone, 7, b64url(flipped(bytes, 0))},
        {"last tag byte", kKey, kFromPhone, 7, b64url(flipped(bytes, bytes.size() - 1))},
        {"other counter", kKey, kFromPhone, 8, sealed},
        {"other direction", kKey, kToPhone, 7, sealed},
        {"other key", other_key, kFromPhone, 7, sealed},
        {"shorter than a tag", kKey, kFromPhone, 7, b64url(bytes.substr(bytes.size() - 15))},
        {"not base64url", kKey, kFromPhone, 7, "+AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
        {"empty", kKey, kFromPhone, 7, ""},
    };
    // Each kind of failure gives the same `nullopt`, whether the text cannot be decoded, is too
    // short or does not authenticate.
    for (const auto& r : refused)
        EXPECT_EQ(open_from_phone(r.key, r.direction, r.counter, r.text), std::nullopt) << r.name;
}

TEST(PhonePrimitives, FramesOpenOnBothSidesOfWebCrypto) {
    if (!trelvin::testing::phone_peer_ready()) GTEST_SKIP() << "node is not installed";
    const std::string ours = seal_for_phone(kKey, kToPhone, 1, "{\"answer\":\"hello\"}");
    // Answers come back in the order of the requests. `dir` 2 is towards the phone and 1 is from
    // it, matching the first nonce byte. The second counter needs more than 32 bits but stays
    // below 2^53, so a JavaScript number holds it exactly. The last request opens our frame with
    // counter 2 although it was sealed with 1.
    const auto answers = trelvin::testing::run_phone_peer(ordered_json::array({
        {{"op", "open"}, {"key", b64url(kKey)}, {"dir", 2}, {"n", 1}, {"c", ours}},
        {{"op", "seal"},
         {"key", b64url(kKey)},
         {"dir", 1},
         {"n", 0x0102030405ULL},
         {"plain", b64url("{\"name\":\"x\"}")}},
        {{"op", "seal"},
         {"key", b64url(kKey)},
         {"dir", 2},
         {"n", 1},
         {"plain", b64url("{\"answer\":\"hello\"}")}},
        {{"op", "open"}, {"key", b64url(kKey)}, {"dir", 2}, {"n", 2}, {"c", ours}},
    }));
    ASSERT_TRUE(answers.is_array() && answers.size() == 4) << answers.dump();
    EXPECT_EQ(answers[0].value("plain", ""), b64url("{\"answer\":\"hello\"}")) << answers.dump();
    // A counter of five bytes lands in the same places on both sides.
    EXPECT_EQ(open_from_phone(kKey, kFromPhone, 0x0102030405ULL, answers[1].value("c", "")),
              "{\"name\":\"x\"}")
        << answers.dump();
    // GCM is deterministic for a given key, nonce and plaintext, so the peer's frame must equal
    // ours character for character.
    EXPECT_EQ(answers[2].value("c", ""), ours);
    EXPECT_TRUE(answers[3]["plain"].is_null()) << answers.dump();
}

// A key of the wrong size ends the process instead of returning `nullopt`: it is a mistake of the
// caller, not bad input from the phone. Both 31 and 33 bytes are tried.
TEST(PhonePrimitivesDeathTest, AFrameKeyIsThirtyTwoBytes) {
    EXPECT_DEATH(seal_for_phone(kKey.substr(0, 31), kToPhone, 1, "{}"),
                 ::testing::HasSubstr("a 32-byte key"));
    EXPECT_DEATH(open_from_phone(kKey + "x", kFromPhone, 1, "AAAAAAAAAAAAAAAAAAAAAA"),
                 ::testing::HasSubstr("a 32-byte key"));
}

// An uncompressed point of 65 bytes: 0x04, then X at 1 to 32 and Y at 33 to 64.
const std::string kG =
    hex("046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c2964fe342e2fe1a7f9b8ee7eb4a7c0f9e162b"
        "ce33576b3"
        "15ececbb6406837bf51f5");

TEST(PhonePrimitives, EphemeralAgreementTakesOnlyAnUncompressedPoint) {
    // Changes the last byte of Y and leaves X alone, so the form is still right and only the curve
    // equation fails.
    const std::string off_curve = flipped(kG, 64);
    // The compressed row is a valid point: Y ends in f5 and is odd, which is what the prefix 0x03
    // says. It is refused for its form alone.
    const std::pair<const char*, std::string> refused[] = {
        {"64 bytes, no 0x04", kG.substr(1)},
        {"33-byte compressed", '\x03' + kG.substr(1, 32)},
        {"off the curve", off_curve},
        {"empty", ""},
    };
    for (const auto& [name, key] : refused) EXPECT_EQ(ecdh_p256_ephemeral(key), std::nullopt) << name;

    // Both calls get the same peer key, so the differences checked below can only come from a new
    // private key in each call.
    const auto a = ecdh_p256_ephemeral(kG), b = ecdh_p256_ephemeral(kG);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->public_key.size(), 65u);
    EXPECT_EQ(a->public_key[0], '\x04');
    EXPECT_EQ(a->secret.size(), 32u);
    EXPECT_NE(a->public_key, b->public_key);
    EXPECT_NE(a->secret, b->secret);
    // Agreed with the generator, the secret is the X of our own public key.
    EXPECT_EQ(a->secret, a->public_key.substr(1, 32));
}

TEST(PhonePrimitives, WebCryptoDerivesTheSameSecret) {
    if (!trelvin::testing::phone_peer_ready()) GTEST_SKIP() << "node is not installed";
    // Two rounds are needed: the phone's public key must exist before ours can be agreed with it.
    // Its `jwk` is then handed back so that the peer can derive with the same key pair.
    const auto phone = trelvin::testing::run_phone_peer(ordered_json::array({{{"op", "ecdh_key"}}}));
    ASSERT_TRUE(phone.is_array()) << phone.dump();
    const auto phone_key = b64url_arg(phone[0], "epk");
    ASSERT_TRUE(phone_key) << phone.dump();
    const auto ours = ecdh_p256_ephemeral(*phone_key);
    ASSERT_TRUE(ours);
    // The 64 bytes asked of HKDF are more than one SHA-256 output of 32, so the second expansion
    // block is compared too. The empty middle part must leave the HMAC the same as that of "abc".
    const auto derived = trelvin::testing::run_phone_peer(ordered_json::array(
        {{{"op", "ecdh_derive"}, {"jwk", phone[0]["jwk"]}, {"peer", b64url(ours->public_key)}},
         {{"op", "hkdf"},
          {"salt", b64url("salt")},
          {"ikm", b64url(ours->secret)},
          {"info", b64url("info")},
          {"len", 64}},
         {{"op", "hmac"},
          {"key", b64url(ours->secret)},
          {"parts", {b64url("a"), b64url(""), b64url("bc")}}}}));
    ASSERT_TRUE(derived.is_array() && derived.size() == 3) << derived.dump();
    EXPECT_EQ(derived[0].value("secret", ""), b64url(ours->secret)) << derived.dump();
    EXPECT_EQ(derived[1].value("okm", ""), b64url(crypto::hkdf_sha256("salt", ours->secret, "info", 64)));
    EXPECT_EQ(derived[2].value("tag", ""), b64url(crypto::hmac_sha256(ours->secret, {"a", "", "bc"})));
}

}  // namespace
