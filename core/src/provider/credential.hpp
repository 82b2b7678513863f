#pragma once
// Where the model client's key comes from, and the one source the system
// has: a fixed key. The refusal of a renewal belongs to the account sign-in;
// it lives here until that part of the system is built.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace trelvin::provider {

class RenewError {
public:
    enum class Kind { SignInAgain, NoRefreshToken, Failed, Revoked };

    static RenewError sign_in_again() { return RenewError(Kind::SignInAgain, {}); }
    static RenewError no_refresh_token() { return RenewError(Kind::NoRefreshToken, {}); }
    static RenewError failed(std::string text) { return RenewError(Kind::Failed, std::move(text)); }
    static RenewError revoked(std::string text) { return RenewError(Kind::Revoked, std::move(text)); }

    Kind kind() const { return kind_; }
    // The text of Failed and Revoked.
    const std::string& text() const { return text_; }
    // The sentence shown to people.
    std::string message() const;

    bool operator==(const RenewError&) const = default;

private:
    RenewError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

// Shared by reference counting; its operations may run for several calls at
// once.
class CredentialSource {
public:
    virtual ~CredentialSource() = default;
    // The key for the next attempt; asked again before every attempt.
    virtual boost::asio::awaitable<Result<std::string>> current_key() = 0;
    // Tries to get a fresh credential after the server refused the key.
    virtual boost::asio::awaitable<std::expected<void, RenewError>> renew() = 0;
    // Whether the key goes in "x-api-key" (true) or as a bearer token.
    virtual boost::asio::awaitable<bool> is_api_key() = 0;
};

// Whether a key travels in "x-api-key": the vendor's API keys and the account
// service's own, by their prefixes (exact, case-sensitive, untrimmed).
bool is_api_key_text(std::string_view key);

class FixedKey final : public CredentialSource {
public:
    explicit FixedKey(std::string key) : key_(std::move(key)) {}

    boost::asio::awaitable<Result<std::string>> current_key() override;
    // A fixed key cannot be renewed: always SignInAgain.
    boost::asio::awaitable<std::expected<void, RenewError>> renew() override;
    boost::asio::awaitable<bool> is_api_key() override;

private:
    const std::string key_;
};

}  // namespace trelvin::provider
