#include "secrets/secret_map.hpp"

#include <sys/stat.h>

#include <mutex>

#include "error/try.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "paths/paths.hpp"
#include "secrets/sealed_file.hpp"

namespace trelvin::secrets {
namespace {

namespace fs = std::filesystem;

// Shared by every SecretStore of the process. Lock order: the sealed-file
// lock first, then this mutex.
struct SecretCache {
    std::mutex mutex;
    bool filled = false;
    fs::path path;
    std::optional<FileStamp> stamp;
    SecretMap entries;

    bool valid_for(const fs::path& p, const std::optional<FileStamp>& now) const {
        return filled && path == p && stamp == now;
    }
    void store(fs::path p, std::optional<FileStamp> now, SecretMap map) {
        filled = true;
        path = std::move(p);
        stamp = now;
        entries = std::move(map);
    }
};

SecretCache& cache() {
    static SecretCache c;
    return c;
}

std::optional<FileStamp> stamp_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

Result<SecretMap> parse_entries(std::string_view plaintext) {
    auto entries = json::from_text<SecretMap>(plaintext, {.duplicates = json::Duplicates::KeepLast});
    if (!entries)
        return std::unexpected(
            CoreError::secrets("the stored secrets are unreadable: " + entries.error().message()));
    return std::move(*entries);
}

}  // namespace

fs::path secrets_file() { return paths::config_dir() / "secrets.enc"; }

std::optional<FileStamp> secrets_file_mtime() { return stamp_of(secrets_file()); }

Result<SecretMap> load_secret_map(SecretBackend& inner) {
    const fs::path path = secrets_file();
    SecretCache& c = cache();
    {
        std::lock_guard guard(c.mutex);
        if (c.valid_for(path, stamp_of(path))) return c.entries;
    }
    // Reading the file may make master.key, so it runs under the sealed-file
    // lock; the check is repeated because another thread may have read it.
    auto sealed = lock_sealed_files();
    std::lock_guard guard(c.mutex);
    const std::optional<FileStamp> now = stamp_of(path);
    if (c.valid_for(path, now)) return c.entries;
    std::optional<std::string> plaintext = TRY(open_sealed_file(inner, path, kMasterKeyEntry));
    SecretMap entries;
    if (plaintext) entries = TRY(parse_entries(*plaintext));
    c.store(path, now, entries);
    return entries;
}

Result<void> save_secret_map(SecretBackend& inner, const SecretMap& entries) {
    json::ordered_json object = json::ordered_json::object();
    for (const auto& [name, value] : entries) object[name] = value;
    auto text = json::write_compact(object);
    if (!text)
        return std::unexpected(CoreError::secrets("could not encode the secrets: " + text.error().message()));

    const fs::path path = secrets_file();
    auto sealed = lock_sealed_files();
    TRY_VOID(seal_file(inner, path, kMasterKeyEntry, *text));
    SecretCache& c = cache();
    std::lock_guard guard(c.mutex);
    c.store(path, stamp_of(path), entries);
    return {};
}

}  // namespace trelvin::secrets
