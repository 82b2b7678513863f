#include "secrets/secret_map.hpp"

#include <sys/stat.h>

#include <mutex>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>

#include "error/try.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "paths/paths.hpp"
#include "secrets/keychain.hpp"
#include "secrets/sealed_file.hpp"
#include "util/fs.hpp"
#include "util/notices.hpp"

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

std::optional<FileStamp> stamp_of(const fs::path& path) { return util::file_stamp(path); }

bool file_exists(const fs::path& path) {
    std::error_code ec;
    // A status that cannot be read counts as a file: never seal over it under a new key.
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// A Base64 key and a line end; anything longer is not ours.
constexpr std::size_t kMaxKeyFileBytes = 4096;

// The holder of master.key: the keyring, unless the key file exists, which
// then holds it and the keyring is not asked. The key file is made only
// when the keyring cannot take a new key (it does not answer, cannot be
// reached, or has nowhere to store it) and nothing is sealed yet, so no
// entry is ever sealed under a key the file does not hold.
class MasterKeyHolder final : public SecretBackend {
public:
    explicit MasterKeyHolder(SecretBackend& keyring) : keyring_(keyring) {}

    Result<std::optional<std::string>> get(std::string_view name) override {
        const fs::path path = secrets_key_file();
        auto read = util::read_regular_file(path, kMaxKeyFileBytes, util::FinalLink::Refuse);
        if (read) return std::move(*read);
        if (read.error().kind() != CoreError::Kind::Io || read.error().io_error().errnum != ENOENT)
            return std::unexpected(std::move(read).error());
        auto got = keyring_.get(name);
        // Nothing sealed yet: the new key goes wherever it can be kept.
        if (!got && keyring_cannot_store(got.error()) && !file_exists(secrets_file())) return std::nullopt;
        return got;
    }

    Result<void> set(std::string_view name, std::string_view value) override {
        auto stored = keyring_.set(name, value);
        if (stored || !keyring_cannot_store(stored.error())) return stored;
        const fs::path path = secrets_key_file();
        TRY_VOID(util::write_atomic_with_mode(path, std::string(value) + "\n", 0600));
        paths::restrict_to_owner(path);
        fmt::print(stderr,
                   "warning: the system keyring could not keep the key of {} ({}); it is kept in {}\n",
                   secrets_file().string(), stored.error().message(), path.string());
        util::tell_person("secrets.key-file",
                          "The system keyring did not take the key of your stored secrets, so they are kept "
                          "in an encrypted file whose key is in secrets.key beside it, readable only by you.",
                          path.string());
        return {};
    }

    Result<void> remove(std::string_view name) override { return keyring_.remove(name); }

private:
    SecretBackend& keyring_;
};

Result<SecretMap> parse_entries(std::string_view plaintext) {
    auto entries = json::from_text<SecretMap>(plaintext, {.duplicates = json::Duplicates::KeepLast});
    if (!entries)
        return std::unexpected(
            CoreError::secrets("the stored secrets are unreadable: " + entries.error().message()));
    return std::move(*entries);
}

// A damaged file is kept as it is (a save is refused) and said once in the
// run; a keyring that does not answer is said where it is met.
void say_secrets_unavailable(const fs::path& path, const CoreError& error) {
    if (keyring_unreachable(error)) return;
    const std::string key = "secrets-unavailable:" + path.string();
    if (util::notice_told(key)) return;
    // The line before the notice: whoever hears the notice finds the line
    // written.
    fmt::print(stderr, "warning: {}: the stored secrets are not available: {}\n", path.string(),
               error.message());
    util::tell_person(key,
                      fmt::format("The secrets stored in {} are not available in this run ({}); the file is "
                                  "kept as it is.",
                                  path.filename().string(), error.message()),
                      path.string());
}

}  // namespace

fs::path secrets_file() { return paths::config_dir() / "secrets.enc"; }

fs::path secrets_key_file() { return paths::config_dir() / "secrets.key"; }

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
    const std::optional<FileStamp> now = stamp_of(path);
    {
        std::lock_guard guard(c.mutex);
        if (c.valid_for(path, now)) return c.entries;
    }
    // The cache's lock is not held while the keyring is asked for the key:
    // reads the cache answers never wait on the keyring. Writers of the
    // file are kept out by the sealed-file lock.
    MasterKeyHolder holder(inner);
    auto opened = open_sealed_file(holder, path, kMasterKeyEntry);
    SecretMap entries;
    if (opened && *opened) {
        auto parsed = parse_entries(**opened);
        if (parsed) entries = std::move(*parsed);
        else opened = std::unexpected(std::move(parsed).error());
    }
    if (!opened) {
        say_secrets_unavailable(path, opened.error());
        return std::unexpected(std::move(opened).error());
    }
    std::lock_guard guard(c.mutex);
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
    MasterKeyHolder holder(inner);
    TRY_VOID(seal_file(holder, path, kMasterKeyEntry, *text));
    SecretCache& c = cache();
    std::lock_guard guard(c.mutex);
    c.store(path, stamp_of(path), entries);
    return {};
}

}  // namespace trelvin::secrets
