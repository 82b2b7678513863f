/*
 * Seals and opens byte strings with AES-GCM through OpenSSL's EVP interface. Both directions take
 * the cipher from one chooser, which ends the process on a wrong key or nonce length, then feed
 * the associated data, then the text, and finish with the tag. Sealing treats an OpenSSL failure
 * as fatal, while opening reports it as none, just like a tag that does not match. The caller
 * supplies the nonce, and must never use one twice for sealing under the same key.
 */
#include "crypto/gcm.hpp"

#include <openssl/evp.h>

#include <climits>
#include <memory>

#include "crypto/random.hpp"

namespace trelvin::crypto {

namespace {

struct FreeCipherCtx {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Fetched once: an implicit fetch at every init costs more than sealing a
// small frame.
const EVP_CIPHER* cipher_for(std::string_view key, std::string_view nonce) {
    static EVP_CIPHER* aes128 = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
    static EVP_CIPHER* aes256 = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    if (nonce.size() != kGcmNonceBytes) fatal("a 12-byte nonce");
    // A null here means either a bad key length or a failed fetch; the length is checked first, so
    // the last message speaks only of OpenSSL.
    const EVP_CIPHER* cipher = key.size() == 16 ? aes128 : key.size() == 32 ? aes256 : nullptr;
    if (key.size() != 16 && key.size() != 32) fatal("a 16- or 32-byte key");
    if (!cipher) fatal("OpenSSL offers no AES-GCM");
    return cipher;
}

// OpenSSL counts lengths in int; a larger frame is fed in pieces.
bool update(EVP_CIPHER_CTX* ctx, unsigned char* out, std::string_view in) {
    // GCM writes as many bytes as it reads, so `out` and `in` advance together. With a 32-bit int,
    // 3 GiB goes in as three chunks of 1073741823 bytes and a last one of 3.
    while (!in.empty()) {
        const int chunk = in.size() > (INT_MAX / 2) ? INT_MAX / 2 : static_cast<int>(in.size());
        int written = 0;
        if (EVP_CipherUpdate(ctx, out, &written, bytes_of(in), chunk) != 1) return false;
        out += written;
        in.remove_prefix(static_cast<std::size_t>(chunk));
    }
    return true;
}

// A null output pointer tells OpenSSL that the bytes are authenticated only, so this must run
// before the first `update`.
bool add_aad(EVP_CIPHER_CTX* ctx, std::string_view aad) {
    int ignored = 0;
    return aad.empty() ||
           EVP_CipherUpdate(ctx, nullptr, &ignored, bytes_of(aad), static_cast<int>(aad.size())) == 1;
}

}  // namespace

// None of the views may point into `out`, since growing it can move its buffer. With a 5-byte
// header in `out` and 100 bytes of plaintext, the size becomes 121: ciphertext from offset 5, tag
// from 105.
void aes_gcm_seal_append(std::string& out, std::string_view key, std::string_view nonce,
                         std::string_view plaintext, std::string_view aad) {
    const EVP_CIPHER* cipher = cipher_for(key, nonce);
    std::unique_ptr<EVP_CIPHER_CTX, FreeCipherCtx> ctx(EVP_CIPHER_CTX_new());
    const std::size_t start = out.size();
    // Resized without a fill the caller pays for: every byte is written
    // below. The size is captured: g++ 12's library passes the capacity.
    const std::size_t size = start + plaintext.size() + kGcmTagBytes;
    out.resize_and_overwrite(size, [size](char*, std::size_t) { return size; });
    auto* body = reinterpret_cast<unsigned char*>(out.data() + start);
    // GCM has no padding, so the final call writes nothing and leaves `tail` at 0; it completes
    // the tag, which can be fetched only afterwards.
    int tail = 0;
    if (!ctx || EVP_EncryptInit_ex2(ctx.get(), cipher, bytes_of(key), bytes_of(nonce), nullptr) != 1 ||
        !add_aad(ctx.get(), aad) || !update(ctx.get(), body, plaintext) ||
        EVP_EncryptFinal_ex(ctx.get(), body + plaintext.size(), &tail) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagBytes, body + plaintext.size()) != 1)
        fatal("OpenSSL could not seal with AES-GCM");
}

std::string aes_gcm_seal(std::string_view key, std::string_view nonce, std::string_view plaintext,
                         std::string_view aad) {
    std::string out;
    aes_gcm_seal_append(out, key, nonce, plaintext, aad);
    return out;
}

std::optional<std::string> aes_gcm_open(std::string_view key, std::string_view nonce, std::string_view sealed,
                                        std::string_view aad) {
    const EVP_CIPHER* cipher = cipher_for(key, nonce);
    // Exactly 16 bytes is a sealed empty plaintext, and its tag is still checked.
    if (sealed.size() < kGcmTagBytes) return std::nullopt;
    const std::string_view body = sealed.substr(0, sealed.size() - kGcmTagBytes);
    std::string tag(sealed.substr(body.size()));
    std::unique_ptr<EVP_CIPHER_CTX, FreeCipherCtx> ctx(EVP_CIPHER_CTX_new());
    std::string out;
    const std::size_t size = body.size();
    out.resize_and_overwrite(size, [size](char*, std::size_t) { return size; });
    auto* plain = reinterpret_cast<unsigned char*>(out.data());
    int tail = 0;
    if (!ctx || EVP_DecryptInit_ex2(ctx.get(), cipher, bytes_of(key), bytes_of(nonce), nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagBytes, tag.data()) != 1 ||
        !add_aad(ctx.get(), aad) || !update(ctx.get(), plain, body))
        return std::nullopt;
    // The tag is compared here. Until this succeeds `out` holds unauthenticated bytes, so it is
    // dropped on failure.
    if (EVP_DecryptFinal_ex(ctx.get(), plain + body.size(), &tail) != 1) return std::nullopt;
    return out;
}

}  // namespace trelvin::crypto
