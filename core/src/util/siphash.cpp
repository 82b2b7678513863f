/*
 * Wraps an OpenSSL MAC context that create() sets up, the update calls feed and finish() or
 * finish_bytes() ends. Both finishers take an rvalue, since a finished context accepts no more
 * input. Numbers go in and come out low byte first, so the result does not depend on the host's
 * byte order.
 */
#include "util/siphash.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace trelvin::util {

namespace {

CoreError openssl_error(const char* what) {
    return CoreError::io(IoError::other(std::string("SipHash: ") + what));
}

}  // namespace

void SipHasher13::FreeCtx::operator()(evp_mac_ctx_st* ctx) const { EVP_MAC_CTX_free(ctx); }

Result<SipHasher13> SipHasher13::create(const Key& key) {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
    if (!mac) return std::unexpected(openssl_error("not available"));
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    // The context keeps its own reference to the algorithm, so this one goes before either
    // outcome.
    EVP_MAC_free(mac);
    if (!ctx) return std::unexpected(openssl_error("out of memory"));
    // Owns the context from here on, so the failure return below frees it too.
    SipHasher13 hasher(ctx);
    // The size must stay 8 to match the array finish_bytes() fills.
    unsigned int c_rounds = 1, d_rounds = 3, size = 8;
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_SIZE, &size),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_MAC_init(ctx, key.data(), key.size(), params) != 1)
        return std::unexpected(openssl_error("cannot set its rounds"));
    return hasher;
}

void SipHasher13::update(std::string_view bytes) {
    // Updating a context set up by create() cannot fail.
    (void)EVP_MAC_update(ctx_.get(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

void SipHasher13::update_u64_le(std::uint64_t value) {
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    (void)EVP_MAC_update(ctx_.get(), bytes, sizeof bytes);
}

std::array<unsigned char, 8> SipHasher13::finish_bytes() && {
    std::array<unsigned char, 8> out{};
    std::size_t written = 0;
    (void)EVP_MAC_final(ctx_.get(), out.data(), &written, out.size());
    return out;
}

std::uint64_t SipHasher13::finish() && {
    const auto bytes = std::move(*this).finish_bytes();
    std::uint64_t value = 0;
    // Takes the highest byte first: 02 01 and six zeros give 0x0102.
    for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[static_cast<std::size_t>(i)];
    return value;
}

}  // namespace trelvin::util
