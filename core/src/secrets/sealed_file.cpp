/*
 * Seals and opens small files with libsodium's XChaCha20-Poly1305, under a key that a separate
 * holder keeps as Base64 text. Opening checks the header, gets the key, then decrypts and
 * authenticates; sealing gets the same key, builds header, ciphertext and tag in one buffer, and
 * replaces the file atomically. Both get the key from one lookup, which makes and stores a key
 * when the holder has none. A flag on the key tells opening whether it is new, and that decides
 * whether a file that fails to decrypt is set aside or reported as an error.
 */
#include "secrets/sealed_file.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "error/try.hpp"
#include "paths/paths.hpp"
#include "util/base64.hpp"
#include "util/fs.hpp"
#include "util/notices.hpp"
#include "util/text.hpp"

namespace trelvin::secrets {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// The version byte and the nonce make 25 bytes, so a sealed empty plaintext is 25 + 16 = 41 bytes
// long.
constexpr std::size_t kHeaderBytes = 1 + kNonceBytes;
// The cipher's limit: 64 bytes times 2^32 − 1 blocks.
constexpr std::uint64_t kMaxPlaintext = (std::uint64_t{1} << 38) - 64;

// These sizes are part of the format on disk: with other values, files already written could no
// longer be split into nonce, ciphertext and tag.
static_assert(kNonceBytes == 24 && kTagBytes == 16);
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == kSealedKeyBytes);

// The static runs sodium_init once, even with several threads, and a failure is remembered for the
// rest of the process. A return of 1 means it was already initialised, hence the test for >= 0.
Result<void> ensure_sodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) return std::unexpected(CoreError::secrets("the cryptography library could not start"));
    return {};
}

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes_of(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

Result<SealedKey> decode_key(std::string_view text) {
    // Trimming lets a key pass that was stored with a line end, as secrets.key is.
    auto decoded = util::base64_decode(util::trim(text), util::Base64::Standard);
    // The texts name the connections key whichever entry was read.
    if (!decoded)
        return std::unexpected(CoreError::secrets("the connections key is unreadable: " + decoded.error()));
    // Must come before the copy below, which would otherwise run past the fixed 32-byte array.
    if (decoded->size() != kSealedKeyBytes)
        return std::unexpected(CoreError::secrets("the connections key is the wrong length"));
    SealedKey key;
    std::copy(decoded->begin(), decoded->end(), key.bytes.begin());
    sodium_memzero(decoded->data(), decoded->size());
    return key;
}

// The key was just made, so whatever sealed this file is gone: keep the file
// for the old key under another name, and start afresh.
Result<std::optional<std::string>> move_aside(const fs::path& path) {
    const fs::path target = path_with_suffix(path, "unreadable");
    if (::rename(path.c_str(), target.c_str()) != 0) {
        // Giving none here would let the next write replace the file.
        return std::unexpected(CoreError::io_errno(errno));
    }
    fmt::print(stderr, "note: {} was written under a key this keychain no longer holds; moved aside to {}.\n",
               path.string(), target.string());
    util::tell_person("sealed-aside:" + path.string(),
                      fmt::format("{} was written under a key this keyring no longer holds, so it was set aside "
                                  "as {} and what it held is not in use.",
                                  path.filename().string(), target.filename().string()),
                      path.string());
    // None looks the same to the caller as an absent file, so the next save starts a new one.
    return std::nullopt;
}

}  // namespace

std::unique_lock<std::recursive_mutex> lock_sealed_files() {
    static std::recursive_mutex mutex;
    return std::unique_lock(mutex);
}

// The suffix goes after the whole name, extension included: "secrets.enc" with "unreadable" gives
// "secrets.enc.unreadable".
fs::path path_with_suffix(const fs::path& path, std::string_view suffix) {
    fs::path out = path;
    out.replace_filename(fmt::format("{}.{}", path.filename().string(), suffix));
    return out;
}

Result<SealedKey> sealed_file_key(SecretBackend& holder, std::string_view key_entry) {
    auto lock = lock_sealed_files();
    TRY_VOID(ensure_sodium());
    std::optional<std::string> text = TRY(holder.get(key_entry));
    if (text) return decode_key(*text);

    SealedKey key;
    randombytes_buf(key.bytes.data(), key.bytes.size());
    std::string encoded = util::base64_encode(
        std::string_view(reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size()));
    // The result is held back rather than returned at once, so that the encoded key is wiped on
    // failure too.
    auto stored = holder.set(key_entry, encoded);
    sodium_memzero(encoded.data(), encoded.size());
    TRY_VOID(std::move(stored));
    // Reached only once the holder has stored the key; a key read from the holder leaves this
    // false.
    key.created = true;
    return key;
}

Result<std::optional<std::string>> open_sealed_file(SecretBackend& holder, const fs::path& path,
                                                    std::string_view key_entry) {
    auto lock = lock_sealed_files();
    auto read = util::read_regular_file(path, util::kMaxStateFileBytes, util::FinalLink::Follow);
    if (!read) {
        // Only a missing file reads as none. Any other failure, such as denied permission, stays
        // an error, so it is not mistaken for an empty store.
        if (read.error().kind() == CoreError::Kind::Io && read.error().io_error().errnum == ENOENT)
            return std::nullopt;
        return std::unexpected(std::move(read).error());
    }
    const std::string& file = *read;
    // Every write is whole and flushed, so an empty or short file is damage,
    // never "no store yet": refusing keeps it from being overwritten.
    if (file.size() < kHeaderBytes)
        return std::unexpected(CoreError::config(path.string() + " is truncated"));
    if (static_cast<std::uint8_t>(file[0]) != kSealedVersion)
        return std::unexpected(
            CoreError::config(path.string() + " was written by a newer version of Trelvin"));

    // Asked for only after the header has passed, so a missing, short or newer file never causes a
    // key to be made.
    SealedKey key = TRY(sealed_file_key(holder, key_entry));
    const std::string_view nonce = std::string_view(file).substr(1, kNonceBytes);
    const std::string_view body = std::string_view(file).substr(kHeaderBytes);
    std::string plain;
    bool opened = false;
    // Without this test the subtraction would wrap for a body shorter than the tag. Such a body
    // stays unopened and takes the failure paths below. A 45-byte file has a 20-byte body and so 4
    // bytes of plaintext.
    if (body.size() >= kTagBytes) {
        plain.resize(body.size() - kTagBytes);
        unsigned long long plain_len = 0;
        opened = crypto_aead_xchacha20poly1305_ietf_decrypt(bytes_of(plain), &plain_len, nullptr,
                                                            bytes_of(body), body.size(), nullptr, 0,
                                                            bytes_of(nonce), key.bytes.data()) == 0;
    }
    // Wiped before the outcomes part, so that each return below leaves no key in this variable.
    sodium_memzero(key.bytes.data(), key.bytes.size());
    if (opened) return plain;
    if (key.created) return move_aside(path);
    return std::unexpected(CoreError::config(
        path.string() + " could not be decrypted \u2014 it is corrupt, or it belongs to another machine"));
}

Result<void> seal_file(SecretBackend& holder, const fs::path& path, std::string_view key_entry,
                       std::string_view plaintext) {
    auto lock = lock_sealed_files();
    // A bare file name has an empty parent, and there is no folder to make.
    if (path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec) return std::unexpected(CoreError::io(ec));
    }
    SealedKey key = TRY(sealed_file_key(holder, key_entry));
    if (plaintext.size() >= kMaxPlaintext) return std::unexpected(CoreError::config("could not encrypt"));

    // Sized exactly: 10 bytes of plaintext give 25 + 10 + 16 = 51.
    std::string file(kHeaderBytes + plaintext.size() + kTagBytes, '\0');
    file[0] = static_cast<char>(kSealedVersion);
    randombytes_buf(file.data() + 1, kNonceBytes);
    unsigned long long sealed_len = 0;
    // Writes the ciphertext from byte 25 on with the tag right after it, the layout
    // open_sealed_file passes to decrypt as one body.
    const int rc = crypto_aead_xchacha20poly1305_ietf_encrypt(
        bytes_of(file) + kHeaderBytes, &sealed_len, bytes_of(plaintext), plaintext.size(), nullptr, 0,
        nullptr, bytes_of(file) + 1, key.bytes.data());
    sodium_memzero(key.bytes.data(), key.bytes.size());
    if (rc != 0) return std::unexpected(CoreError::config("could not encrypt"));

    // Created 0600, so the file is never readable by others, not even
    // between the write and the chmod below.
    TRY_VOID(util::write_atomic_with_mode(path, file, 0600));
    paths::restrict_to_owner(path);
    return {};
}

}  // namespace trelvin::secrets
