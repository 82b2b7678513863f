#pragma once
// HMAC-SHA256 (RFC 2104) and HKDF-SHA256 (RFC 5869). A MAC's input is a list
// of parts joined with no separator or length prefix, as the protocols that
// use them define their messages.
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace trelvin::crypto {

inline constexpr std::size_t kHmacSha256Bytes = 32;

// The 32-byte tag of the joined parts under `key`.
std::string hmac_sha256(std::string_view key, std::span<const std::string_view> parts);
inline std::string hmac_sha256(std::string_view key, std::initializer_list<std::string_view> parts) {
    return hmac_sha256(key, std::span<const std::string_view>(parts.begin(), parts.size()));
}
inline std::string hmac_sha256(std::string_view key, std::string_view data) {
    return hmac_sha256(key, {data});
}

// Whether `tag` is the HMAC-SHA256 of the joined parts; the comparison takes
// the same time wherever the tags differ. A tag of another length is false.
bool hmac_verify(std::string_view key, std::span<const std::string_view> parts, std::string_view tag);
inline bool hmac_verify(std::string_view key, std::initializer_list<std::string_view> parts,
                        std::string_view tag) {
    return hmac_verify(key, std::span<const std::string_view>(parts.begin(), parts.size()), tag);
}

// Whether two byte strings are equal, in time that depends only on their
// lengths.
bool equal_constant_time(std::string_view a, std::string_view b);

// HKDF extract under `salt` (empty: RFC 5869's string of zeros) and expand
// with one `info` to `length` bytes. A length beyond 255 × 32 is a
// programming error and stops the process.
std::string hkdf_sha256(std::string_view salt, std::string_view input, std::string_view info,
                        std::size_t length);

}  // namespace trelvin::crypto
