#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "crypto/gcm.hpp"
#include "util/hex.hpp"

namespace {

using namespace trelvin;

std::string hex(std::string_view text) { return util::hex_decode(text).value(); }

// Test cases 4 and 16 of the GCM specification's vectors (NIST's GCM test
// vectors): one per key size, with associated data and a plaintext that
// ends inside a block.
struct Vector {
    const char* name;
    std::string key, nonce, plain, aad, cipher, tag;
};
const std::string kPlain =
    hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16a"
        "edf5aa0de6"
        "57ba637b39");
const Vector kVectors[] = {
    {"AES-128", hex("feffe9928665731c6d6a8f9467308308"), hex("cafebabefacedbaddecaf888"), kPlain,
     hex("feedfacedeadbeeffeedfacedeadbeefabaddad2"),
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b3"
     "96a0aa"
     "c973d58e091",
     "5bc94fbc3221a5db94fae95ae7121a47"},
    {"AES-256", hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308"),
     hex("cafebabefacedbaddecaf888"), kPlain, hex("feedfacedeadbeeffeedfacedeadbeefabaddad2"),
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6"
     "393ba7"
     "a0abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

TEST(CryptoGcm, SealsAndOpensTheKnownVectors) {
    for (const auto& v : kVectors) {
        SCOPED_TRACE(v.name);
        const std::string sealed = crypto::aes_gcm_seal(v.key, v.nonce, v.plain, v.aad);
        EXPECT_EQ(util::hex_encode(sealed), v.cipher + v.tag);
        EXPECT_EQ(crypto::aes_gcm_open(v.key, v.nonce, sealed, v.aad), v.plain);
        std::string headed = "header";
        crypto::aes_gcm_seal_append(headed, v.key, v.nonce, v.plain, v.aad);
        EXPECT_EQ(headed, "header" + sealed);
    }
}

TEST(CryptoGcm, AnythingChangedDoesNotOpen) {
    const auto& v = kVectors[1];
    const std::string sealed = crypto::aes_gcm_seal(v.key, v.nonce, v.plain, v.aad);
    for (std::size_t at : {std::size_t{0}, v.plain.size() - 1, v.plain.size(), sealed.size() - 1}) {
        std::string changed = sealed;
        changed[at] = static_cast<char>(changed[at] ^ 0x80);
        EXPECT_EQ(crypto::aes_gcm_open(v.key, v.nonce, changed, v.aad), std::nullopt) << at;
    }
    std::string other_nonce = v.nonce;
    other_nonce[11] ^= 1;
    EXPECT_EQ(crypto::aes_gcm_open(v.key, other_nonce, sealed, v.aad), std::nullopt);
    EXPECT_EQ(crypto::aes_gcm_open(v.key, v.nonce, sealed, ""), std::nullopt);
    EXPECT_EQ(crypto::aes_gcm_open(v.key, v.nonce, sealed.substr(0, sealed.size() - 1), v.aad), std::nullopt);
    EXPECT_EQ(crypto::aes_gcm_open(v.key, v.nonce, sealed.substr(0, 15), v.aad), std::nullopt);
    EXPECT_EQ(crypto::aes_gcm_open(v.key, v.nonce, "", v.aad), std::nullopt);
}

TEST(CryptoGcm, EmptyPlaintextIsTheTagAlone) {
    const std::string key(32, '\x07'), nonce(12, '\x01');
    const std::string sealed = crypto::aes_gcm_seal(key, nonce, "");
    EXPECT_EQ(sealed.size(), crypto::kGcmTagBytes);
    EXPECT_EQ(crypto::aes_gcm_open(key, nonce, sealed), "");
}

TEST(CryptoGcmDeathTest, KeyAndNonceSizesAreTheCallersFault) {
    EXPECT_DEATH(crypto::aes_gcm_seal(std::string(24, 'k'), std::string(12, 'n'), "x"),
                 ::testing::HasSubstr("a 16- or 32-byte key"));
    EXPECT_DEATH(crypto::aes_gcm_seal(std::string(32, 'k'), std::string(16, 'n'), "x"),
                 ::testing::HasSubstr("a 12-byte nonce"));
}

}  // namespace
