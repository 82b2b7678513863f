#pragma once
// SipHash-1-3 over bytes fed in pieces: a fast keyed 64-bit fingerprint of
// content that may be large (a diff and the files beside it). From
// OpenSSL's SIPHASH MAC with one compression and three finalization rounds.
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "error/error.hpp"

struct evp_mac_ctx_st;

namespace trelvin::util {

class SipHasher13 {
public:
    using Key = std::array<unsigned char, 16>;

    // Fails only when OpenSSL offers no SipHash.
    static Result<SipHasher13> create(const Key& key = {});

    void update(std::string_view bytes);
    void update_u64_le(std::uint64_t value);
    // The eight output bytes, as SipHash's reference writes them.
    std::array<unsigned char, 8> finish_bytes() &&;
    // The output bytes read as a little-endian number.
    std::uint64_t finish() &&;

private:
    struct FreeCtx {
        void operator()(evp_mac_ctx_st* ctx) const;
    };
    explicit SipHasher13(evp_mac_ctx_st* ctx) : ctx_(ctx) {}
    std::unique_ptr<evp_mac_ctx_st, FreeCtx> ctx_;
};

}  // namespace trelvin::util
