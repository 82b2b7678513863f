/*
 * Answers through the shared sign-in caches whether someone is signed in and who it is, asks the
 * identity provider only when no profile is kept, and shapes the profile as JSON.
 */
#include "account/profile.hpp"

#include <cstdio>

#include "account/sign_in_cache.hpp"

namespace trelvin::app::account {

boost::asio::awaitable<bool> signed_in(const AccountServices& services) {
    auto credential = co_await cached_credentials(services);
    co_return credential != nullptr;
}

boost::asio::awaitable<std::optional<profile::AccountProfile>> account_profile(
    const AccountServices& services) {
    if (auto kept = co_await cached_profile()) co_return kept;
    auto credential = co_await cached_credentials(services);
    if (!credential) co_return std::nullopt;
    auto issuer = co_await credential->credential_issuer();
    if (!issuer) co_return std::nullopt;
    // Without a token the request still goes out, with an empty one.
    auto token = co_await credential->current_key();
    // Named: g++ 12 destroys a temporary inside a co_await expression twice.
    std::string bearer = token ? std::move(*token) : std::string();
    auto fetched = co_await profile::fetch_profile(std::move(*issuer), std::move(bearer));
    if (!fetched) {
        std::fprintf(stderr, "note: could not read the account profile: %s\n",
                     fetched.error().message().c_str());
        co_return std::nullopt;
    }
    // A copy is cached because the profile is returned next. One without a picture is fetched
    // again at the next call.
    if (fetched->avatar) co_await cache_profile(*fetched);
    co_return std::move(*fetched);
}

json::ordered_json profile_json(const profile::AccountProfile& profile) {
    json::ordered_json out = json::ordered_json::object();
    out["name"] = profile.name;
    out["email"] = profile.email;
    // An explicit null keeps the key present when there is no picture.
    out["avatar"] = profile.avatar ? json::ordered_json(*profile.avatar) : json::ordered_json(nullptr);
    out["email_verified"] = profile.email_verified;
    return out;
}

}  // namespace trelvin::app::account
