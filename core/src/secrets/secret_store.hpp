#pragma once
// The secret store: named text entries (sign-in records, tokens, passwords,
// keys) kept together in the sealed file secrets.enc, whose key is the entry
// master.key of the inner backend (the system keyring). Earlier versions
// kept entries one by one in the keyring: a name the file lacks is looked up
// there, copied into the file, and then removed from the keyring, so that in
// the end the keyring holds master.key alone.
//
// While the store is kept on secrets.key (see secrets/secret_map.hpp), a
// name the file lacks reads as none when the keyring cannot be reached,
// rather than as that failure.
//
// Making a SecretStore does no input or output; callers make one wherever
// they need it. All SecretStores of a process share one cache (see
// secrets/secret_map.hpp) and one lock around every change, so concurrent
// set and remove calls never lose one another.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "secrets/backend.hpp"

namespace trelvin::secrets {

class SecretStore final : public SecretBackend {
public:
    // Over the system keyring (KeychainBackend with its usual service).
    SecretStore();
    explicit SecretStore(std::unique_ptr<SecretBackend> inner);

    // master.key is refused by all three: it lives in the keyring alone, and
    // removing it would make every entry unreadable.
    Result<std::optional<std::string>> get(std::string_view name) override;
    Result<void> set(std::string_view name, std::string_view value) override;
    // Removes the entry from the file (writing the file even when the entry
    // was not there), then from the inner backend.
    Result<void> remove(std::string_view name) override;

    // Removes the entry from the file and the inner backend where it is:
    // nothing is written where it is absent (no file, no master.key made).
    // True when it was somewhere.
    Result<bool> remove_if_present(std::string_view name);

    SecretBackend& inner() { return *inner_; }

private:
    std::unique_ptr<SecretBackend> inner_;
};

// The entry of the SSH password saved for a host: "ssh.password." and the
// host trimmed of white space, so " db1 " and "db1" share one entry.
std::string ssh_password_entry(std::string_view host);

// The password saved for the host; none when there is none or the store
// fails. Blocking, like the store.
std::optional<std::string> ssh_password(SecretBackend& store, std::string_view host);

// The start-up step: reads the well-known entries (credential, api_key,
// github_token, connections.key), then "ssh.password.<host>" for each host
// (trimmed, in the order given, repeats kept), then each further name, so
// that entries still only in the keyring move into the file; then removes
// the retired anthropic_key where it still is, so that a start with nothing
// to remove writes nothing (no secrets.enc, no master.key, no keyring
// prompt to make a collection). Errors are dropped; once the keyring cannot
// be reached, nothing more is asked of it.
void warm_secret_store(SecretStore& store, std::span<const std::string> hosts,
                       std::span<const std::string> further_names);

}  // namespace trelvin::secrets
