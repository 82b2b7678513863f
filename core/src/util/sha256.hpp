#pragma once
// SHA-256 over bytes given in pieces, for digests of downloads and of texts
// built piece by piece.
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace trelvin::util {

class Sha256 {
public:
    Sha256();
    void update(std::string_view bytes);
    // 64 lower-case hexadecimal digits; ends the digest.
    std::string hex();

private:
    struct Free {
        void operator()(evp_md_ctx_st* c) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

// The digest of one text.
std::string sha256_hex(std::string_view bytes);

}  // namespace trelvin::util
