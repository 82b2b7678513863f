#include "provider/credential.hpp"

#include <fmt/format.h>

namespace trelvin::provider {

namespace {

// The vendor's published prefix, and the account service's of the same shape.
constexpr std::string_view kVendorKeyPrefix = "sk-ant-api";
constexpr std::string_view kServiceKeyPrefix = "sk-trelvin-api";

}  // namespace

std::string RenewError::message() const {
    switch (kind_) {
        case Kind::SignInAgain:
            return "sign in again";
        case Kind::NoRefreshToken:
            return "this sign-in cannot be renewed — it was stored without a refresh token, so it expires "
                   "for "
                   "good. Sign in again; if it keeps happening, the sign-in itself is at fault, not the "
                   "session";
        case Kind::Failed:
            return fmt::format("renewing it failed: {}", text_);
        case Kind::Revoked:
            return fmt::format("the sign-in was revoked: {}. Sign in again", text_);
    }
    return {};
}

bool is_api_key_text(std::string_view key) {
    return key.starts_with(kVendorKeyPrefix) || key.starts_with(kServiceKeyPrefix);
}

boost::asio::awaitable<Result<std::string>> FixedKey::current_key() { co_return key_; }

boost::asio::awaitable<std::expected<void, RenewError>> FixedKey::renew() {
    co_return std::unexpected(RenewError::sign_in_again());
}

boost::asio::awaitable<bool> FixedKey::is_api_key() {
    auto key = co_await current_key();
    co_return key&& is_api_key_text(*key);
}

}  // namespace trelvin::provider
