#pragma once
// The byte-level conventions the phone page must match: base64url without
// padding, the 12-byte nonce of a sealed frame, the ephemeral key agreement
// and the escaping of pairing-link parameters.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace trelvin::app::phone {

// Who a sealed frame goes to: the byte that leads its nonce.
inline constexpr std::uint8_t kFromPhone = 1;  // commands a phone sends
inline constexpr std::uint8_t kToPhone = 2;    // answers and events
inline constexpr std::uint8_t kPushPayload = 3;

// The bytes of the text at `key` in the object `value`, base64url with any
// trailing "=" removed; "`key` is missing." when the value is not an object,
// the key is absent or not a text, or the text does not decode.
std::expected<std::string, std::string> b64url_arg(const json::ordered_json& value, std::string_view key);

// Base64url without padding, as every value the phone reads is written.
std::string b64url(std::string_view bytes);

// Letters, digits and - . _ ~ stay; every other byte becomes "%XX".
std::string percent_encode(std::string_view text);

struct EphemeralAgreement {
    std::string public_key;  // ours: 65-byte uncompressed point
    std::string secret;      // the 32-byte X of the agreed point
};
// Agrees with `peer` (a 65-byte uncompressed P-256 point) under a fresh key
// that is dropped on return; none when `peer` is not such a point on the
// curve.
std::optional<EphemeralAgreement> ecdh_p256_ephemeral(std::string_view peer);

// The frame's nonce: the direction, three zero bytes, the counter
// big-endian.
std::string phone_nonce(std::uint8_t direction, std::uint64_t counter);

// Base64url (no padding) of the AES-256-GCM ciphertext of `plaintext`
// followed by its tag. A key not of 32 bytes stops the process.
std::string seal_for_phone(std::string_view key, std::uint8_t direction, std::uint64_t counter,
                           std::string_view plaintext);
// The plaintext of a frame sealed that way (trailing "=" allowed), or none
// when it does not decode, is shorter than a tag or does not open.
std::optional<std::string> open_from_phone(std::string_view key, std::uint8_t direction,
                                           std::uint64_t counter, std::string_view sealed);

}  // namespace trelvin::app::phone
