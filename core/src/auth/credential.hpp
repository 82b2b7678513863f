#pragma once
// The person's account credential: the tokens of the browser sign-in, kept
// in the secret store entry "credential", or a service API key found in the
// entry "api_key". One AccountCredential per signed-in person, shared by
// reference counting; renewal changes it in place, so every holder sees the
// renewed token.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "async/runtime.hpp"
#include "async/rwlock.hpp"
#include "error/error.hpp"
#include "http/client.hpp"
#include "json/read_error.hpp"
#include "provider/credential.hpp"
#include "secrets/backend.hpp"

namespace trelvin::auth {

inline constexpr std::string_view kCredentialEntry = "credential";
inline constexpr std::string_view kApiKeyEntry = "api_key";

struct StoredCredential {
    std::string access_token;
    // None: the sign-in gave none, and the credential cannot be renewed.
    std::optional<std::string> refresh_token;
    // "https://" and the identity provider's host, no trailing slash.
    std::optional<std::string> issuer;
    std::optional<std::string> client_id;
    bool operator==(const StoredCredential&) const = default;
};

// Compact JSON, all four keys in this order, null for none.
std::string write_stored_credential(const StoredCredential& credential);

// "access_token" (a string) is required; the other three may be absent or
// null; other keys are skipped; a key given twice or a value of the wrong
// type is refused. Refusals name the kind of fault and its place, never a
// value found in the text: the text holds tokens.
json::ReadResult<StoredCredential> read_stored_credential(std::string_view text);

enum class CredentialKind { BrowserSignIn, ApiKey };

// The renewal request's bounds: it runs under the write lock that every
// token reader waits on, so it must not hang.
struct RenewalLimits {
    std::chrono::milliseconds connect = std::chrono::seconds(30);
    std::chrono::milliseconds total = std::chrono::seconds(60);
};

// The display texts are RenewError's: SignInAgain, NoRefreshToken (not
// renewable), Failed (renewal failed) and Revoked.
using SignInError = provider::RenewError;

class AccountCredential final : public provider::CredentialSource {
public:
    // `store` is where the state came from: renewal re-reads and rewrites
    // "credential" there. The runtime runs the store's blocking calls and
    // must outlive the credential.
    AccountCredential(async::Runtime& rt, std::shared_ptr<secrets::SecretBackend> store,
                      StoredCredential state, CredentialKind kind, RenewalLimits limits = {});

    // The access token in memory (for an API key: the key), expired or not;
    // never fails. Waits while a renewal runs, then gives the renewed token.
    boost::asio::awaitable<Result<std::string>> current_key() override;
    // Gets a new access token with the refresh token and stores it; see
    // auth/renewal.cpp.
    boost::asio::awaitable<std::expected<void, SignInError>> renew() override;
    // By the kind alone.
    boost::asio::awaitable<bool> is_api_key() override;

    boost::asio::awaitable<std::optional<std::string>> credential_issuer();

    CredentialKind kind() const { return kind_; }

private:
    async::Runtime& rt_;
    const std::shared_ptr<secrets::SecretBackend> store_;
    const std::shared_ptr<http::Client> client_;
    const CredentialKind kind_;
    const RenewalLimits limits_;
    async::RwLock lock_;
    StoredCredential state_;  // guarded by lock_
};

// The stored credential: "credential" when present (an unreadable one is a
// secret-store error "stored credential is unreadable: …", and "api_key" is
// then not consulted), else "api_key" as the whole untrimmed text, else none
// (null: nobody is signed in). Blocking, like the store.
Result<std::shared_ptr<AccountCredential>> read_account_credential(
    async::Runtime& rt, std::shared_ptr<secrets::SecretBackend> store, RenewalLimits limits = {});

}  // namespace trelvin::auth
