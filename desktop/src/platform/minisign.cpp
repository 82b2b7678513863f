/*
 * Reads minisign key and signature files and checks a message against them with libsodium. The
 * parse functions cut a file into lines, decode the Base64 and split it at fixed offsets, refusing
 * whatever has the wrong shape. verify_minisign then compares the key ids, checks the signature
 * over the message, and checks the second signature over the first one and the trusted comment.
 * verify_minisign_base64 runs these steps in order and stops at the first error.
 */
#include "platform/minisign.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "error/try.hpp"
#include "util/base64.hpp"

namespace trelvin::desktop {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kLegacyAlgorithm = "Ed";
constexpr std::string_view kPrehashedAlgorithm = "ED";

// The lines of a file, without line ends; trailing empty lines dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into the given text, which must outlive them. An empty line in front or in
    // between is kept and counts as a line, which makes the parsers' line counts fail.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

std::expected<std::string, std::string> decode_line(std::string_view line, std::size_t size,
                                                    std::string_view what) {
    auto bytes = util::base64_decode(line);
    if (!bytes) return std::unexpected(fmt::format("the {} is not valid Base64: {}", what, bytes.error()));
    // With the exact size settled here, callers can cut the bytes at fixed offsets without further
    // tests.
    if (bytes->size() != size)
        return std::unexpected(
            fmt::format("the {} has {} bytes where {} are expected", what, bytes->size(), size));
    return std::move(*bytes);
}

// Copies N bytes whatever the length of `from`, so the caller must pass at least that many.
template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& out, std::string_view from) {
    std::memcpy(out.data(), from.data(), N);
}

bool sodium_ready() {
    // sodium_init returns 1 when the library was already started, which is fine too; only a
    // negative result is a failure. The static runs it once and keeps the answer, a failure
    // included.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

bool ed25519_verifies(const std::array<std::uint8_t, 64>& signature, std::string_view message,
                      const std::array<std::uint8_t, 32>& key) {
    return crypto_sign_verify_detached(signature.data(),
                                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                       key.data()) == 0;
}

}  // namespace

std::string minisign_key_id_text(const MinisignKeyId& id) {
    // Stored little-endian, printed as the number the way minisign prints
    // it (no leading zeros), so that it reads the same as minisign's output.
    std::uint64_t number = 0;
    // Starts from the last byte, the most significant: the bytes 01 02 and six zeros give 0x0201,
    // printed as "201".
    for (auto it = id.rbegin(); it != id.rend(); ++it) number = (number << 8) | *it;
    return fmt::format("{:X}", number);
}

std::expected<MinisignKey, std::string> parse_minisign_key(std::string_view file_text) {
    auto lines = lines_of(file_text);
    if (!lines.empty() && lines.front().starts_with(kUntrustedPrefix)) lines.erase(lines.begin());
    // One line must remain once the comment is gone, so an empty text is refused here too.
    if (lines.size() != 1) return std::unexpected(std::string("the public key is not a minisign public key"));
    auto bytes = TRY(decode_line(lines.front(), 2 + 8 + 32, "public key"));
    const std::string_view raw = bytes;
    if (raw.substr(0, 2) != kLegacyAlgorithm)
        return std::unexpected(std::string("the public key is not an Ed25519 minisign key"));
    MinisignKey key;
    // After the two algorithm bytes, the id fills bytes 2 to 9 and the key bytes 10 to 41.
    copy_bytes(key.key_id, raw.substr(2, 8));
    copy_bytes(key.key, raw.substr(10, 32));
    return key;
}

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view file_text) {
    const auto lines = lines_of(file_text);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix))
        return std::unexpected(std::string("the signature is not a minisign signature file"));
    // Unwrapped by hand: through TRY, g++ 12 -O3 warns (wrongly) that the
    // bytes compared below may be uninitialized.
    auto line = decode_line(lines[1], 2 + 8 + 64, "signature");
    if (!line) return std::unexpected(line.error());
    const std::string_view raw = *line;
    MinisignSignature sig;
    // The two algorithm words differ only in the case of their second letter, so the comparison
    // must stay case-sensitive; the flag decides which bytes verify_minisign checks.
    if (raw.substr(0, 2) == kPrehashedAlgorithm)
        sig.prehashed = true;
    else if (raw.substr(0, 2) == kLegacyAlgorithm)
        sig.prehashed = false;
    else
        return std::unexpected(std::string("the signature uses an algorithm other than Ed25519"));
    copy_bytes(sig.key_id, raw.substr(2, 8));
    copy_bytes(sig.signature, raw.substr(10, 64));
    // Kept as it stands after the prefix: the global signature covers this text, so trimming it
    // would make that check fail.
    sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    auto global = TRY(decode_line(lines[3], 64, "trusted comment's signature"));
    copy_bytes(sig.global_signature, global);
    return sig;
}

std::expected<void, std::string> verify_minisign(const MinisignKey& key, const MinisignSignature& sig,
                                                 std::string_view message) {
    if (!sodium_ready()) return std::unexpected(std::string("the signature library could not start"));
    // A different id gives an error naming both keys. Equal ids prove nothing yet; the checks with
    // key.key below do.
    if (sig.key_id != key.key_id)
        return std::unexpected(fmt::format("the signature was made with key {}, not with the trusted key {}",
                                           minisign_key_id_text(sig.key_id),
                                           minisign_key_id_text(key.key_id)));
    // Declared outside the block because `message` may become a view of it and is read after the
    // block ends.
    std::string digest;
    if (sig.prehashed) {
        digest.resize(crypto_generichash_BYTES_MAX);
        crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                           reinterpret_cast<const unsigned char*>(message.data()), message.size(), nullptr,
                           0);
        message = digest;
    }
    if (!ed25519_verifies(sig.signature, message, key.key))
        return std::unexpected(std::string("the signature does not match the file"));
    // The length is given because the raw signature bytes may contain zeros. The comment follows
    // them with no separator, which ties it to this signature: a comment taken from another
    // signature file fails the check.
    std::string signed_comment(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
    signed_comment += sig.trusted_comment;
    if (!ed25519_verifies(sig.global_signature, signed_comment, key.key))
        return std::unexpected(std::string("the trusted comment's signature does not verify"));
    return {};
}

std::expected<void, std::string> verify_minisign_base64(std::string_view key_base64,
                                                        std::string_view signature_base64,
                                                        std::string_view message) {
    // Base64 is undone twice: here around the whole file's text, then by the parsers on single
    // lines.
    auto key_text = util::base64_decode(key_base64);
    if (!key_text) return std::unexpected("the public key is not valid Base64: " + key_text.error());
    auto key = TRY(parse_minisign_key(*key_text));
    auto sig_text = util::base64_decode(signature_base64);
    if (!sig_text) return std::unexpected("the signature is not valid Base64: " + sig_text.error());
    auto sig = TRY(parse_minisign_signature(*sig_text));
    return verify_minisign(key, sig, message);
}

}  // namespace trelvin::desktop
