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
// async runtime. Each call is bounded: a keyring that does not answer (a
// bus with a Secret Service that hangs, an unlock prompt nobody answers) is
// let go after the bound, the prompt dismissed, and the call fails with
// "the system keyring cannot be reached", as it does at once without a
// session bus or a Secret Service. The call runs on a thread of its own, so
// that one libsecret does not let go of even once cancelled is left behind
// on that thread. From then on, and once no keyring can be reached at all,
// every call of the process fails at once the same way: the keyring is not
// waited on twice in one run.
#include <chrono>
#include <string>
#include <string_view>

#include "secrets/backend.hpp"

namespace trelvin::secrets {

inline constexpr std::string_view kKeychainService = "io.trelvin.cli";

inline constexpr std::string_view kKeyringUnreachable = "the system keyring cannot be reached";
// The keyring answers but has no collection to store into (its default
// alias names one that does not exist).
inline constexpr std::string_view kKeyringCannotStore = "the system keyring has no collection to store into";

// Asked while another keyring call of the process is still out: one call
// at a time, so that a keyring that hangs holds one thread, not every
// reader of a secret.
inline constexpr std::string_view kKeyringBusy =
    "the system keyring is still answering another request; try again in a moment";

// How long one keyring operation may take, unlock prompt included: a few
// seconds, so that a keyring that hangs costs a store or a read that long
// once (every later call then fails at once) rather than D-Bus's own 25 s.
inline constexpr std::chrono::milliseconds kDefaultKeyringBound{3'000};

// The bound of keychains made without one of their own (every SecretStore
// over the system keyring). Process-wide; for tests of the whole program.
std::chrono::milliseconds keyring_bound();
void set_keyring_bound(std::chrono::milliseconds bound);

class KeychainBackend final : public SecretBackend {
public:
    // The system always uses kKeychainService; tests give a service of their
    // own so that they can share one keyring, and a bound of their own.
    explicit KeychainBackend(std::string service = std::string(kKeychainService));
    KeychainBackend(std::string service, std::chrono::milliseconds bound);

    Result<std::optional<std::string>> get(std::string_view name) override;
    Result<void> set(std::string_view name, std::string_view value) override;
    Result<void> remove(std::string_view name) override;

    const std::string& service() const { return service_; }

private:
    std::string service_;
    std::chrono::milliseconds bound_;
};

// CoreError::secrets "<context>: <message>", the message chosen from the
// keyring client's description of the failure.
CoreError keychain_error(std::string_view context, std::string_view description);

// Whether the error says the keyring cannot be reached (and so every
// further call would fail the same way, each after its bound).
bool keyring_unreachable(const CoreError& error);

// Whether the error says another keyring call was still out.
bool keyring_busy(const CoreError& error);

// Whether the error says nothing can be stored in the keyring now: it
// cannot be reached, or it has no collection to store into.
bool keyring_cannot_store(const CoreError& error);

// Whether a keyring call of this process is out now.
bool keyring_call_out();

// Whether a keyring call of this process ran past its bound or found no
// keyring, so that every later one fails at once.
bool keyring_given_up();
// Forgets that verdict: for tests that reach several buses in one process.
void forget_keyring_verdict();

}  // namespace trelvin::secrets
