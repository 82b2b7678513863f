#pragma once
// The entries of secrets.enc and the process-wide cache in front of them.
// The file is a sealed file keyed by master.key in the secret store's inner
// backend (the system keyring); its plaintext is one compact JSON object of
// name to value, names in byte order.
//
// When the keyring cannot take a new master.key (it does not answer within
// its bound, cannot be reached, or has no collection to store into) and no
// secrets.enc exists yet, the key is kept in secrets.key beside it instead
// (0600, the Base64 text and a line end), and the person is told once. A
// secrets.key that exists holds the key for every later run, whether or not
// the keyring answers then: the keyring is not asked for master.key while
// it exists, so nothing sealed under it is lost.
//
// The cache holds the last map read or written together with the file's
// identity (device, inode, size, modification time), so an unchanged file
// costs one stat: no keyring request, no decryption, no JSON reading. A file
// replaced by another process has a new inode even within one tick of the
// clock, so it is read again.
#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "secrets/backend.hpp"
#include "util/fs.hpp"

namespace trelvin::secrets {

inline constexpr std::string_view kMasterKeyEntry = "master.key";

using SecretMap = std::map<std::string, std::string>;

// secrets.enc in the configuration folder, resolved afresh at every call.
std::filesystem::path secrets_file();
// secrets.key beside it.
std::filesystem::path secrets_key_file();

using FileStamp = util::FileStamp;

// The identity of secrets.enc now, or none when it cannot be read (absent
// file included).
std::optional<FileStamp> secrets_file_mtime();

// The entries of the file through the cache. A missing file, or one just
// moved aside because master.key was lost, is the empty map. On failure the
// cache stays as it was.
Result<SecretMap> load_secret_map(SecretBackend& inner);

// Writes all entries and remembers them in the cache. On failure the file
// and the cache stay as they were.
Result<void> save_secret_map(SecretBackend& inner, const SecretMap& entries);

}  // namespace trelvin::secrets
