/*
 * Runs one OpenSSL digest context from start to end: the constructor starts it, update() extends
 * it and hex() finalizes it. Nothing may be added after hex(), so each text needs its own object,
 * as in sha256_hex().
 */
#include "util/sha256.hpp"

#include <openssl/evp.h>

#include "util/hex.hpp"

namespace trelvin::util {

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }

void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()); }

std::string Sha256::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &size);
    return hex_encode(std::string_view(reinterpret_cast<const char*>(digest), size));
}

void Sha256::Free::operator()(evp_md_ctx_st* c) const { EVP_MD_CTX_free(c); }

std::string sha256_hex(std::string_view bytes) {
    Sha256 digest;
    digest.update(bytes);
    return digest.hex();
}

}  // namespace trelvin::util
