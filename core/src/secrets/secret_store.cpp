#include "secrets/secret_store.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "error/try.hpp"
#include "secrets/keychain.hpp"
#include "secrets/sealed_file.hpp"
#include "secrets/secret_map.hpp"
#include "util/text.hpp"

namespace trelvin::secrets {
namespace {

namespace fs = std::filesystem;

Result<void> refuse_master_key(std::string_view name) {
    if (name == kMasterKeyEntry)
        return std::unexpected(CoreError::secrets("master.key is kept in the system keyring only"));
    return {};
}

}  // namespace

SecretStore::SecretStore() : inner_(std::make_unique<KeychainBackend>()) {}

SecretStore::SecretStore(std::unique_ptr<SecretBackend> inner) : inner_(std::move(inner)) {}

Result<std::optional<std::string>> SecretStore::get(std::string_view name) {
    TRY_VOID(refuse_master_key(name));
    {
        SecretMap entries = TRY(load_secret_map(*inner_));
        if (auto it = entries.find(std::string(name)); it != entries.end()) return it->second;
    }
    // A keyring call out holds the lock for up to its bound: the file has
    // answered, and an entry older versions left in the keyring is copied
    // on a later read.
    if (keyring_call_out()) return std::nullopt;
    // Not in the file: look in the keyring under the lock, so that a remove
    // running meanwhile cannot be undone by this copy.
    auto lock = lock_sealed_files();
    SecretMap entries = TRY(load_secret_map(*inner_));
    if (auto it = entries.find(std::string(name)); it != entries.end()) return it->second;
    auto found = inner_->get(name);
    if (!found) {
        // A store kept on secrets.key began where the keyring could not take
        // a key, so what was stored since is in the file: a keyring out of
        // reach has nothing to add this run.
        std::error_code ec;
        if (keyring_unreachable(found.error()) && fs::exists(secrets_key_file(), ec)) return std::nullopt;
        // The keyring is busy with another call: an entry older versions
        // left there is copied on a later read.
        if (keyring_busy(found.error())) return std::nullopt;
        return std::unexpected(std::move(found).error());
    }
    std::optional<std::string> value = std::move(*found);
    if (!value) return std::nullopt;

    entries.insert_or_assign(std::string(name), *value);
    TRY_VOID(save_secret_map(*inner_, entries));
    // The file's copy is the one read from now on; the keyring keeps
    // master.key alone.
    if (auto removed = inner_->remove(name); !removed)
        fmt::print(stderr, "warning: could not remove the keyring copy of {}: {}\n", name,
                   removed.error().message());
    return value;
}

Result<void> SecretStore::set(std::string_view name, std::string_view value) {
    TRY_VOID(refuse_master_key(name));
    auto lock = lock_sealed_files();
    SecretMap entries = TRY(load_secret_map(*inner_));
    entries.insert_or_assign(std::string(name), std::string(value));
    return save_secret_map(*inner_, entries);
}

Result<void> SecretStore::remove(std::string_view name) {
    TRY_VOID(refuse_master_key(name));
    auto lock = lock_sealed_files();
    SecretMap entries = TRY(load_secret_map(*inner_));
    if (auto it = entries.find(std::string(name)); it != entries.end()) entries.erase(it);
    TRY_VOID(save_secret_map(*inner_, entries));
    return inner_->remove(name);
}

Result<bool> SecretStore::remove_if_present(std::string_view name) {
    TRY_VOID(refuse_master_key(name));
    auto lock = lock_sealed_files();
    SecretMap entries = TRY(load_secret_map(*inner_));
    bool removed = false;
    if (auto it = entries.find(std::string(name)); it != entries.end()) {
        entries.erase(it);
        TRY_VOID(save_secret_map(*inner_, entries));
        removed = true;
    }
    std::optional<std::string> in_keyring = TRY(inner_->get(name));
    if (!in_keyring) return removed;
    TRY_VOID(inner_->remove(name));
    return true;
}

std::string ssh_password_entry(std::string_view host) {
    return "ssh.password." + std::string(util::trim(host));
}

std::optional<std::string> ssh_password(SecretBackend& store, std::string_view host) {
    auto saved = store.get(ssh_password_entry(host));
    if (!saved) return std::nullopt;
    return std::move(*saved);
}

void warm_secret_store(SecretStore& store, std::span<const std::string> hosts,
                       std::span<const std::string> further_names) {
    std::vector<std::string> names = {"credential", "api_key", "github_token", "connections.key"};
    for (const std::string& host : hosts) names.push_back(ssh_password_entry(host));
    names.insert(names.end(), further_names.begin(), further_names.end());
    for (const std::string& name : names) {
        // Every further read would wait out the keyring's bound again, and
        // hold up the other users of the store meanwhile.
        if (auto read = store.get(name); !read && keyring_unreachable(read.error())) return;
    }
    (void)store.remove_if_present("anthropic_key");
}

}  // namespace trelvin::secrets
