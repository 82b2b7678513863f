#pragma once
// P-256 keys: ECDH agreement and ES256 signatures. Public keys travel as
// uncompressed points (0x04, X, Y: 65 bytes); private keys are kept only
// inside a P256Key, or as a PKCS#8 document where they must be stored.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct evp_pkey_st;

namespace trelvin::crypto {

inline constexpr std::size_t kP256PointBytes = 65;
inline constexpr std::size_t kP256SecretBytes = 32;
inline constexpr std::size_t kEs256SignatureBytes = 64;

class P256Key {
public:
    // A fresh key whose scalar comes from the random source.
    static P256Key generate();
    // The key in a PKCS#8 document (DER), or none when it is not a P-256
    // private key.
    static std::optional<P256Key> from_pkcs8(std::string_view der);

    // The public key as a 65-byte uncompressed point.
    const std::string& public_point() const { return public_point_; }
    // The 32-byte X of the point agreed with `peer`, or none when `peer` is
    // not a 65-byte uncompressed point on the curve.
    std::optional<std::string> agree(std::string_view peer) const;
    // The private key as PKCS#8 (DER), for the secret store.
    std::string pkcs8() const;
    // An ES256 signature over `data`: r and s, 32 bytes each.
    std::string sign_es256(std::string_view data) const;

    P256Key(P256Key&&) noexcept = default;
    P256Key& operator=(P256Key&&) noexcept = default;

private:
    struct Free {
        void operator()(evp_pkey_st* key) const;
    };
    P256Key(std::unique_ptr<evp_pkey_st, Free> key, std::string public_point)
        : key_(std::move(key)), public_point_(std::move(public_point)) {}
    std::unique_ptr<evp_pkey_st, Free> key_;
    std::string public_point_;
};

// Whether `signature` (r and s, 32 bytes each) is an ES256 signature of
// `data` by the key whose uncompressed point is `public_point`.
bool es256_verify(std::string_view public_point, std::string_view data, std::string_view signature);

}  // namespace trelvin::crypto
