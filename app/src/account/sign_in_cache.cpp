#include "account/sign_in_cache.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <utility>

#include "async/rwlock.hpp"

namespace trelvin::app::account {

namespace {

struct Caches {
    async::RwLock credentials_lock;  // "credentials cache"
    // None: not loaded; a null handle: loaded, nobody signed in.
    std::optional<std::shared_ptr<auth::AccountCredential>> credentials;
    async::RwLock profile_lock;  // "profile cache"
    std::optional<profile::AccountProfile> profile;
};

// Never destroyed: a credential still cached at exit holds an HTTP client
// that must not be torn down after the runtime it ran on.
Caches& caches() {
    static Caches* const instance = new Caches();
    return *instance;
}

}  // namespace

boost::asio::awaitable<std::shared_ptr<auth::AccountCredential>> cached_credentials(
    const AccountServices& services) {
    Caches& c = caches();
    {
        auto shared = co_await c.credentials_lock.read();
        if (c.credentials) co_return *c.credentials;
    }
    // Outside the lock: a slow keyring must not hold up the cache's readers.
    async::Runtime* rt = services.runtime;
    auto job = [rt, store = services.secrets] { return auth::read_account_credential(*rt, store); };
    auto read = co_await rt->run_blocking(std::move(job));
    if (!read) {
        std::fprintf(stderr, "warning: could not read the Trelvin sign-in: %s\n",
                     read.error().message().c_str());
        co_return nullptr;
    }
    auto exclusive = co_await c.credentials_lock.write();
    c.credentials = *read;
    co_return *read;
}

boost::asio::awaitable<void> cache_profile(profile::AccountProfile profile) {
    Caches& c = caches();
    auto exclusive = co_await c.profile_lock.write();
    c.profile = std::move(profile);
}

boost::asio::awaitable<std::optional<profile::AccountProfile>> cached_profile() {
    Caches& c = caches();
    auto shared = co_await c.profile_lock.read();
    co_return c.profile;
}

boost::asio::awaitable<void> clear_sign_in_cache() {
    Caches& c = caches();
    // Let go of after the lock: the last holder's drop may close connections.
    std::optional<std::shared_ptr<auth::AccountCredential>> dropped;
    {
        auto exclusive = co_await c.credentials_lock.write();
        dropped = std::exchange(c.credentials, std::nullopt);
    }
    {
        auto exclusive = co_await c.profile_lock.write();
        c.profile.reset();
    }
}

}  // namespace trelvin::app::account
