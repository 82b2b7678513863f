#pragma once
// Sealed files: one small document kept encrypted and authenticated on disk.
//
//   byte 0       format version, 1
//   bytes 1–24   nonce, fresh for every write
//   then         XChaCha20-Poly1305 ciphertext (as long as the plaintext)
//                and its 16-byte tag; no associated data
//
// The 32-byte key never lies beside the file: it is kept as standard Base64
// text under a named entry of a secret holder, made on first use and never
// changed afterwards. A file whose key was lost (the holder had no entry, so
// a fresh one was just made) is moved aside to "<name>.unreadable" rather
// than overwritten, so the old key could still open it if it turns up.
//
// Locking: every routine here runs under lock_sealed_files(), and the stores
// built on sealed files hold it across each load-change-save, so two first
// uses never each make a key and two changes never lose one another.
#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "secrets/backend.hpp"

namespace trelvin::secrets {

inline constexpr std::size_t kSealedKeyBytes = 32;
inline constexpr std::uint8_t kSealedVersion = 1;

struct SealedKey {
    std::array<std::uint8_t, kSealedKeyBytes> bytes{};
    // Whether this call made the key (the holder had no entry).
    bool created = false;
};

// The one process-wide lock of the sealed stores. Recursive, because a store
// change holds it while the key lookup beneath (itself a store operation for
// connections.key) takes it again. Lock order: this lock before the secret
// cache's mutex; never held together with the config.toml edit lock.
[[nodiscard]] std::unique_lock<std::recursive_mutex> lock_sealed_files();

// The file name of `path`, a dot and `suffix`, in the same folder.
std::filesystem::path path_with_suffix(const std::filesystem::path& path, std::string_view suffix);

// The key kept under `key_entry`, made (32 random bytes, stored as Base64)
// when the holder has none. Errors of the holder pass through unchanged; a
// stored text that is not canonical Base64 of 32 bytes is CoreError::secrets.
Result<SealedKey> sealed_file_key(SecretBackend& holder, std::string_view key_entry);

// The plaintext, or none when there is nothing to read: no file, or a file
// just moved aside because its key was lost (with a "note: " line on
// stderr). An empty or short file, another version, or a failed check under
// a key that existed before is an error, and the file stays as it is.
Result<std::optional<std::string>> open_sealed_file(SecretBackend& holder, const std::filesystem::path& path,
                                                    std::string_view key_entry);

// Replaces the file with a sealed file of `plaintext` under a fresh nonce:
// written 0600 to a temporary sibling, flushed to disk, renamed over it. On
// failure the old file stays.
Result<void> seal_file(SecretBackend& holder, const std::filesystem::path& path, std::string_view key_entry,
                       std::string_view plaintext);

}  // namespace trelvin::secrets
