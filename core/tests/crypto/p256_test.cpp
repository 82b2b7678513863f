/*
 * Checks P-256 key generation, key agreement, ES256 signatures and PKCS#8 storage. Known answers
 * come from the curve's generator with a scripted random source; other tests use fresh keys and
 * check that operations agree with each other. Two tests exchange keys and signatures with a Node
 * peer as base64url inside JSON, and are skipped when it is not ready.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/p256.hpp"
#include "crypto/random.hpp"
#include "json/value.hpp"
#include "testing/phone_peer.hpp"
#include "util/base64.hpp"
#include "util/hex.hpp"

namespace {

using namespace trelvin;

std::string hex(std::string_view text) { return util::hex_decode(text).value(); }
std::string b64(std::string_view bytes) { return util::base64_encode(bytes, util::Base64::UrlSafeNoPad); }

// The curve's generator: the public key of the scalar 1.
const std::string kGx = hex("6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296");
const std::string kGy = hex("4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5");
// 65 bytes: the 0x04 prefix, then X and Y of 32 bytes each. It must stay below kGx and kGy, as
// globals in one source file are initialised in order.
const std::string kG = '\x04' + kGx + kGy;

// Gives the queued draws in order.
class Draws {
public:
    explicit Draws(std::vector<std::string> draws)
        : draws_(std::move(draws)), source_([this](unsigned char* out, std::size_t n) {
              // A draw of another size than the queued one fails instead of being cut or padded,
              // as does a draw past the end of the queue.
              if (next_ >= draws_.size() || draws_[next_].size() != n) return false;
              std::memcpy(out, draws_[next_++].data(), n);
              return true;
          }) {}
    std::size_t used() const { return next_; }

private:
    std::vector<std::string> draws_;
    std::size_t next_ = 0;
    // Declared last so that it is installed after the queue and index exist and removed before
    // they go. Its callback holds `this`, so a Draws must stay where it was built.
    crypto::ScopedRandomSource source_;
};

TEST(CryptoP256, TheScalarComesFromTheRandomSource) {
    // Draws outside [1, n-1] are drawn again.
    Draws draws({std::string(32, '\xff'), std::string(32, '\0'), std::string(31, '\0') + '\x01'});
    const auto key = crypto::P256Key::generate();
    EXPECT_EQ(draws.used(), 3u);
    EXPECT_EQ(key.public_point(), kG);
    // 1 × G agreed with G is G itself: the secret is its X.
    EXPECT_EQ(key.agree(kG), kGx);
}

TEST(CryptoP256, RefusesEveryPeerKeyButAnUncompressedPointOnTheCurve) {
    std::string off_curve = kG;
    // For one X only Y and p - Y are on the curve, so changing Y's lowest bit leaves it.
    off_curve.back() = static_cast<char>(off_curve.back() ^ 0x01);
    // G's Y ends in 0xf5 and is odd, so 0x03 and 0x07 are the right prefixes for its compressed
    // and hybrid forms: those rows are refused for their form, not for a wrong parity.
    const struct {
        const char* name;
        std::string key;
    } cases[] = {
        {"no leading 0x04 (64 bytes)", kGx + kGy},
        {"compressed (33 bytes)", '\x03' + kGx},
        {"hybrid prefix", '\x07' + kGx + kGy},
        {"off the curve", off_curve},
        {"all zeros", '\x04' + std::string(64, '\0')},
        {"one byte short", kG.substr(0, 64)},
        {"empty", ""},
    };
    const auto key = crypto::P256Key::generate();
    for (const auto& c : cases) EXPECT_EQ(key.agree(c.key), std::nullopt) << c.name;
    // Picks the compressed key by its position, so that row must stay second.
    EXPECT_FALSE(crypto::es256_verify(cases[1].key, "data", std::string(64, '\x01')));
}

TEST(CryptoP256, AgreesWithWebCrypto) {
    if (!trelvin::testing::phone_peer_ready()) GTEST_SKIP() << "node is not installed";
    const auto peer = trelvin::testing::run_phone_peer(json::ordered_json::array({{{"op", "ecdh_key"}}}));
    ASSERT_TRUE(peer.is_array()) << peer.dump();
    const auto node_point =
        util::base64_decode(peer[0]["epk"].get<std::string>(), util::Base64::UrlSafeNoPad);
    ASSERT_TRUE(node_point && node_point->size() == 65) << peer.dump();
    const auto key = crypto::P256Key::generate();
    const auto secret = key.agree(*node_point);
    ASSERT_TRUE(secret);
    // The peer gets its own private key back as the JWK along with our public point, so each side
    // combines its private key with the other's public one and must reach the same secret.
    const auto derived = trelvin::testing::run_phone_peer(json::ordered_json::array(
        {{{"op", "ecdh_derive"}, {"jwk", peer[0]["jwk"]}, {"peer", b64(key.public_point())}}}));
    EXPECT_EQ(derived[0].value("secret", ""), b64(*secret)) << derived.dump();
}

TEST(CryptoP256, Es256SignaturesAreRAndSAndVerify) {
    const auto key = crypto::P256Key::generate();
    const std::string sig = key.sign_es256("header.payload");
    ASSERT_EQ(sig.size(), crypto::kEs256SignatureBytes);
    EXPECT_TRUE(crypto::es256_verify(key.public_point(), "header.payload", sig));
    EXPECT_FALSE(crypto::es256_verify(key.public_point(), "header.payloaD", sig));
    std::string changed = sig;
    // R fills bytes 0 to 31 and S bytes 32 to 63, so byte 40 changes S alone.
    changed[40] = static_cast<char>(changed[40] ^ 0x04);
    EXPECT_FALSE(crypto::es256_verify(key.public_point(), "header.payload", changed));
    EXPECT_FALSE(crypto::es256_verify(key.public_point(), "header.payload", sig.substr(0, 63)));
    // R and S must both be at least 1, so zeros are no signature for whatever key or data.
    EXPECT_FALSE(crypto::es256_verify(key.public_point(), "header.payload", std::string(64, '\0')));
    EXPECT_FALSE(crypto::es256_verify(crypto::P256Key::generate().public_point(), "header.payload", sig));
}

TEST(CryptoP256, APkcs8DocumentKeepsTheKey) {
    const auto key = crypto::P256Key::generate();
    const std::string der = key.pkcs8();
    const auto back = crypto::P256Key::from_pkcs8(der);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->public_point(), key.public_point());
    // The signature is verified, not compared with one by the first key, so this holds even if
    // signing is randomised.
    EXPECT_TRUE(crypto::es256_verify(key.public_point(), "m", back->sign_es256("m")));
    EXPECT_EQ(back->agree(kG), key.agree(kG));

    EXPECT_FALSE(crypto::P256Key::from_pkcs8(""));
    EXPECT_FALSE(crypto::P256Key::from_pkcs8("not a key"));
    EXPECT_FALSE(crypto::P256Key::from_pkcs8(der.substr(0, der.size() - 1)));
    // A byte after the end of the document must be refused too, not ignored.
    EXPECT_FALSE(crypto::P256Key::from_pkcs8(der + '\0'));
}

TEST(CryptoP256, WebCryptoVerifiesOurSignatures) {
    if (!trelvin::testing::phone_peer_ready()) GTEST_SKIP() << "node is not installed";
    const auto key = crypto::P256Key::generate();
    const std::string data = "eyJ0eXAiOiJKV1QiLCJhbGciOiJFUzI1NiJ9.eyJhdWQiOiJodHRwczovL3B1c2gifQ";
    std::string sig = key.sign_es256(data);
    std::string changed = sig;
    changed[0] = static_cast<char>(changed[0] ^ 0x01);
    json::ordered_json steps = json::ordered_json::array();
    // This order fixes the answers: the first is for the good signature, the second for the one
    // with R changed.
    for (const auto& s : {sig, changed})
        steps.push_back(
            {{"op", "verify_es256"}, {"pub", b64(key.public_point())}, {"data", b64(data)}, {"sig", b64(s)}});
    const auto answers = trelvin::testing::run_phone_peer(steps);
    ASSERT_TRUE(answers.is_array()) << answers.dump();
    // The defaults are the opposite of what is expected, so an answer without "ok" fails both
    // checks.
    EXPECT_EQ(answers[0].value("ok", false), true) << answers.dump();
    EXPECT_EQ(answers[1].value("ok", true), false) << answers.dump();
}

}  // namespace
