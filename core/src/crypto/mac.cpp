/*
 * Computes and checks HMAC-SHA256 tags and derives keys with HKDF-SHA256, both through OpenSSL's
 * provider interface. The algorithm objects are fetched on first use and kept for the life of the
 * process, while each call makes and frees its own context, so calls share no changing state. An
 * OpenSSL failure is fatal; only a tag that does not match is an ordinary false.
 */
#include "crypto/mac.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>

#include "crypto/random.hpp"

namespace trelvin::crypto {

namespace {

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Fetched once: a fetch walks the provider tables, and the objects are
// safe to share between threads.
EVP_MAC* hmac_algorithm() {
    static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!mac) fatal("OpenSSL offers no HMAC");
    return mac;
}

EVP_KDF* hkdf_algorithm() {
    static EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (!kdf) fatal("OpenSSL offers no HKDF");
    return kdf;
}

struct FreeMacCtx {
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};
struct FreeKdfCtx {
    void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};

// Not const, because OpenSSL's parameter constructor takes a `char*`; the length 0 passed with it
// makes OpenSSL measure the string.
char kSha256[] = "SHA256";

}  // namespace

// The parts are hashed as one run of bytes and their boundaries leave no trace: "ab", "c" gives
// the same tag as "a", "bc". Callers that need them told apart must encode the lengths or a
// separator.
std::string hmac_sha256(std::string_view key, std::span<const std::string_view> parts) {
    std::unique_ptr<EVP_MAC_CTX, FreeMacCtx> ctx(EVP_MAC_CTX_new(hmac_algorithm()));
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, kSha256, 0),
                           OSSL_PARAM_construct_end()};
    // An empty key is a valid HMAC key; OpenSSL wants a non-null pointer.
    static const unsigned char kNoKey = 0;
    if (!ctx || EVP_MAC_init(ctx.get(), key.empty() ? &kNoKey : bytes_of(key), key.size(), params) != 1)
        fatal("OpenSSL could not start an HMAC");
    for (std::string_view part : parts)
        if (!part.empty() && EVP_MAC_update(ctx.get(), bytes_of(part), part.size()) != 1)
            fatal("OpenSSL could not compute an HMAC");
    std::string tag(kHmacSha256Bytes, '\0');
    std::size_t written = 0;
    if (EVP_MAC_final(ctx.get(), reinterpret_cast<unsigned char*>(tag.data()), &written, tag.size()) != 1 ||
        written != kHmacSha256Bytes)
        fatal("OpenSSL could not compute an HMAC");
    return tag;
}

// Only the contents are compared in constant time; differing lengths return at once.
bool equal_constant_time(std::string_view a, std::string_view b) {
    return a.size() == b.size() && (a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0);
}

// A shortened tag is refused, never matched as a prefix, and the HMAC is not computed for it.
bool hmac_verify(std::string_view key, std::span<const std::string_view> parts, std::string_view tag) {
    if (tag.size() != kHmacSha256Bytes) return false;
    return equal_constant_time(hmac_sha256(key, parts), tag);
}

std::string hkdf_sha256(std::string_view salt, std::string_view input, std::string_view info,
                        std::size_t length) {
    // HKDF numbers its output blocks with a single byte from 1, so 255 blocks of 32 bytes, 8160 in
    // all, is the most it can give.
    if (length == 0 || length > 255 * kHmacSha256Bytes) fatal("an HKDF length of 1 to 8160 bytes");
    std::unique_ptr<EVP_KDF_CTX, FreeKdfCtx> ctx(EVP_KDF_CTX_new(hkdf_algorithm()));
    if (!ctx) fatal("OpenSSL could not start HKDF");
    // Room for digest, key, salt, info and the end marker. Without a salt the later entries move
    // up one, so the marker directly follows the info. The entries point at the caller's bytes,
    // which must live until the derive call.
    OSSL_PARAM params[5];
    OSSL_PARAM* p = params;
    *p++ = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, kSha256, 0);
    *p++ =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(input.data()), input.size());
    // Without a salt OpenSSL takes HashLen zero bytes, which is RFC 5869's default.
    if (!salt.empty())
        *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()),
                                                 salt.size());
    *p++ =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size());
    *p = OSSL_PARAM_construct_end();
    std::string out(length, '\0');
    if (EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), out.size(), params) != 1)
        fatal("OpenSSL could not derive with HKDF");
    return out;
}

}  // namespace trelvin::crypto
