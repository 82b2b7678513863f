/*
 * Turns raw bytes into the text forms exchanged with a phone and back. Sealing and opening build
 * the same nonce from a direction and a counter and share one key check, so a frame opens only
 * with the key, direction and counter it was sealed under. Bytes go out as unpadded base64url,
 * while reading first strips any padding.
 */
#include "phone/primitives.hpp"

#include <fmt/format.h>

#include "crypto/gcm.hpp"
#include "crypto/p256.hpp"
#include "crypto/random.hpp"
#include "util/base64.hpp"
#include "util/percent.hpp"

namespace trelvin::app::phone {

namespace {

// The decoder is asked for the unpadded form, so every trailing "=" goes first: "QQ==" becomes
// "QQ".
std::string_view without_trailing_padding(std::string_view text) {
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    return text;
}

void require_frame_key(std::string_view key) {
    if (key.size() != 32) crypto::fatal("a 32-byte key");
}

}  // namespace

std::expected<std::string, std::string> b64url_arg(const json::ordered_json& value, std::string_view key) {
    auto missing = [&] { return std::unexpected(fmt::format("`{}` is missing.", key)); };
    if (!value.is_object()) return missing();
    const auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return missing();
    auto bytes = util::base64_decode(without_trailing_padding(it->get_ref<const std::string&>()),
                                     util::Base64::UrlSafeNoPad);
    if (!bytes) return missing();
    return std::move(*bytes);
}

std::string b64url(std::string_view bytes) { return util::base64_encode(bytes, util::Base64::UrlSafeNoPad); }

std::string percent_encode(std::string_view text) { return util::encode_url_component(text); }

// The size test runs before `peer[0]` is read, so an empty `peer` is refused without touching it.
// 0x04 marks an uncompressed point; a point `agree` rejects also ends as none.
std::optional<EphemeralAgreement> ecdh_p256_ephemeral(std::string_view peer) {
    // Checked first so a bad key costs no key generation.
    if (peer.size() != crypto::kP256PointBytes || static_cast<unsigned char>(peer[0]) != 0x04)
        return std::nullopt;
    const auto key = crypto::P256Key::generate();
    auto secret = key.agree(peer);
    if (!secret) return std::nullopt;
    return EphemeralAgreement{key.public_point(), std::move(*secret)};
}

// A direction and counter pair must not repeat under one key, as GCM needs a fresh nonce for each
// message.
std::string phone_nonce(std::uint8_t direction, std::uint64_t counter) {
    std::string nonce(crypto::kGcmNonceBytes, '\0');
    nonce[0] = static_cast<char>(direction);
    // The lowest byte lands last: counter 258 (0x0102) puts 0x02 in byte 11 and 0x01 in byte 10.
    for (int i = 0; i < 8; ++i) nonce[11 - i] = static_cast<char>((counter >> (8 * i)) & 0xFF);
    return nonce;
}

std::string seal_for_phone(std::string_view key, std::uint8_t direction, std::uint64_t counter,
                           std::string_view plaintext) {
    require_frame_key(key);
    return b64url(crypto::aes_gcm_seal(key, phone_nonce(direction, counter), plaintext));
}

std::optional<std::string> open_from_phone(std::string_view key, std::uint8_t direction,
                                           std::uint64_t counter, std::string_view sealed) {
    require_frame_key(key);
    auto bytes = util::base64_decode(without_trailing_padding(sealed), util::Base64::UrlSafeNoPad);
    // A frame of exactly one tag passes, being an empty plaintext.
    if (!bytes || bytes->size() < crypto::kGcmTagBytes) return std::nullopt;
    return crypto::aes_gcm_open(key, phone_nonce(direction, counter), *bytes);
}

}  // namespace trelvin::app::phone
