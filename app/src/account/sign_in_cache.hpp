#pragma once
// The process-wide sign-in caches: the credential, read from the secret
// store once per sign-in state rather than at every use, and the account
// profile once it was fetched. Each has its own read-write lock ("credentials
// cache", "profile cache"); the two are never held together, and neither is
// held while the secret store is read.
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>

#include "account/services.hpp"
#include "auth/credential.hpp"
#include "profile/profile.hpp"

namespace trelvin::app::account {

// The credential (null: nobody is signed in). The first call reads the store;
// later calls answer from the cache until clear_sign_in_cache. A store that
// cannot be read gives null with one "warning: " line, and nothing is cached,
// so the next call tries again. The handle stays valid after a clear.
boost::asio::awaitable<std::shared_ptr<auth::AccountCredential>> cached_credentials(
    const AccountServices& services);

// Replaces the cached profile.
boost::asio::awaitable<void> cache_profile(profile::AccountProfile profile);
boost::asio::awaitable<std::optional<profile::AccountProfile>> cached_profile();

// At sign-in and sign-out: the next cached_credentials reads the store again,
// and the profile is forgotten.
boost::asio::awaitable<void> clear_sign_in_cache();

}  // namespace trelvin::app::account
