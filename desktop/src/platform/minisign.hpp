#pragma once
// Verification of minisign signatures (Ed25519), as releases are signed: a
// public-key file (a comment line, then "Ed", the 8-byte key id and the
// 32-byte key in Base64) and a signature file (an untrusted comment, the
// signature line, a trusted comment, and the global signature over the
// signature and the trusted comment). Both the prehashed form ("ED",
// BLAKE2b-512 of the file) and the legacy one ("Ed", the file itself) are
// accepted.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace trelvin::desktop {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignKey {
    MinisignKeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = true;
    MinisignKeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment{};  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// The key id as minisign prints it: upper-case hex, without leading zeros.
std::string minisign_key_id_text(const MinisignKeyId& id);

// The text of a public-key file (its comment line may be left out).
std::expected<MinisignKey, std::string> parse_minisign_key(std::string_view file_text);
// The text of a .minisig file.
std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view file_text);

// Succeeds only when the signature was made by this key over exactly these
// bytes and its trusted comment is the signed one.
std::expected<void, std::string> verify_minisign(const MinisignKey& key, const MinisignSignature& signature,
                                                 std::string_view message);

// The same, with the key file and the signature file each given as Base64
// of their text, the form the updater setting and release manifests use.
std::expected<void, std::string> verify_minisign_base64(std::string_view key_base64,
                                                        std::string_view signature_base64,
                                                        std::string_view message);

}  // namespace trelvin::desktop
