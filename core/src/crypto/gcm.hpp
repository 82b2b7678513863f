#pragma once
// AES-GCM with a 12-byte nonce and a 16-byte tag: AES-256 for the phone's
// frames, AES-128 for Web Push payloads (RFC 8188). The sealed form is the
// ciphertext followed by the tag.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace trelvin::crypto {

inline constexpr std::size_t kGcmNonceBytes = 12;
inline constexpr std::size_t kGcmTagBytes = 16;

// The key's length chooses the cipher: 16 bytes AES-128, 32 bytes AES-256.
// Any other key length, or a nonce not of 12 bytes, is a programming error
// that stops the process.
std::string aes_gcm_seal(std::string_view key, std::string_view nonce, std::string_view plaintext,
                         std::string_view aad = {});
// The same, appended to `out`, which a caller may have filled with a header.
void aes_gcm_seal_append(std::string& out, std::string_view key, std::string_view nonce,
                         std::string_view plaintext, std::string_view aad = {});

// The plaintext, or none when `sealed` is shorter than a tag or does not
// open under this key, nonce and associated data.
std::optional<std::string> aes_gcm_open(std::string_view key, std::string_view nonce, std::string_view sealed,
                                        std::string_view aad = {});

}  // namespace trelvin::crypto
