#pragma once
// The system keyring, reached through the Secret Service over D-Bus
// (libsecret). One item per entry: attribute "service" is the service name,
// attribute "username" the entry name; the item's secret is the value as
// UTF-8 text. Items are matched on those two attributes alone, whatever
// schema wrote them, so entries that earlier versions or other tools stored
// are found.
//
// A locked collection never reads as "no entry": the search asks the
// keyring to unlock what it finds, and an item that stays locked (the
// prompt was dismissed, or no prompt could be shown) is an error. Otherwise
// a dismissed unlock prompt would make a new master.key and set the secret
// store aside.
//
// Every call blocks on D-Bus; see secrets/async.hpp for callers on the
// async runtime.
#include <string>
#include <string_view>

#include "secrets/backend.hpp"

namespace trelvin::secrets {

inline constexpr std::string_view kKeychainService = "io.trelvin.cli";

class KeychainBackend final : public SecretBackend {
public:
    // The system always uses kKeychainService; tests give a service of their
    // own so that they can share one keyring.
    explicit KeychainBackend(std::string service = std::string(kKeychainService));

    Result<std::optional<std::string>> get(std::string_view name) override;
    Result<void> set(std::string_view name, std::string_view value) override;
    Result<void> remove(std::string_view name) override;

    const std::string& service() const { return service_; }

private:
    std::string service_;
};

// CoreError::secrets "<context>: <message>", the message chosen from the
// keyring client's description of the failure.
CoreError keychain_error(std::string_view context, std::string_view description);

}  // namespace trelvin::secrets
