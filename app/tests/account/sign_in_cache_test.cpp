/*
 * Checks when the cached sign-in is read from the secret store, how long it is kept and what
 * happens to it on failure. The cache is shared by the whole process and does not notice changes
 * in the store, so code that changes an entry has to clear it afterwards. `CountedStore` sits
 * between the cache and the real keyring, and its count tells a cached answer from a fresh read.
 */
#include "account/sign_in_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "testing/async_run.hpp"
#include "testing/keyring_store.hpp"
#include "testing/test_home.hpp"

namespace trelvin::app::account {
namespace {

using testing::KeyringStore;

// The real store, with the reads that reach it counted.
class CountedStore final : public secrets::SecretBackend {
public:
    explicit CountedStore(std::shared_ptr<secrets::SecretStore> store) : store_(std::move(store)) {}
    Result<std::optional<std::string>> get(std::string_view name) override {
        // Counted before the store is asked, so failed reads count too.
        ++gets;
        return store_->get(name);
    }
    Result<void> set(std::string_view name, std::string_view value) override {
        return store_->set(name, value);
    }
    Result<void> remove(std::string_view name) override { return store_->remove(name); }

    // Atomic because reads may run on the runtime's threads while the test thread looks at the
    // count.
    std::atomic<int> gets{0};

private:
    std::shared_ptr<secrets::SecretStore> store_;
};

class SignInCache : public testing::HomeTest {
protected:
    void SetUp() override {
        if (!KeyringStore::available())
            GTEST_SKIP() << "no Secret Service: run under scripts/test, which starts a keyring";
        keyring_.emplace();
        counted_ = std::make_shared<CountedStore>(keyring_->store());
        services_ = {&rt_, counted_};
        // The cache outlives a single test, so it is emptied on both sides of each one.
        testing::finish(rt_, clear_sign_in_cache());
    }
    // This also runs after a skipped `SetUp()`, so it must not touch `keyring_` or `counted_`,
    // which are empty then.
    void TearDown() override { testing::finish(rt_, clear_sign_in_cache()); }

    std::shared_ptr<auth::AccountCredential> cached() {
        return testing::finish(rt_, cached_credentials(services_));
    }
    std::string token(auth::AccountCredential& credential) {
        return *testing::finish(rt_, credential.current_key());
    }
    // Only writes the entry. The cache is left as it is, and the tests rely on that to see old and
    // new tokens side by side.
    void sign_in(std::string_view access_token) {
        ASSERT_TRUE(counted_->set("credential", auth::write_stored_credential({std::string(access_token), "r",
                                                                               "https://idp.test", "c"})));
    }

    // Declared first and so destroyed last; `services_` holds a pointer to it.
    async::Runtime rt_;
    std::optional<KeyringStore> keyring_;
    std::shared_ptr<CountedStore> counted_;
    AccountServices services_;
};

TEST_F(SignInCache, NobodySignedInIsReadOnceAndKept) {
    EXPECT_EQ(cached(), nullptr);
    const int reads = counted_->gets;
    // The second entry is read because the first one is missing. That nobody is signed in is then
    // kept like any other result, and the next call reads nothing.
    EXPECT_EQ(reads, 2) << "credential, then api_key";
    EXPECT_EQ(cached(), nullptr);
    EXPECT_EQ(counted_->gets, reads);
}

TEST_F(SignInCache, AFailedReadIsWarnedOfAndNotKept) {
    sign_in("tok-stored");
    keyring_->break_file();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(cached(), nullptr);
    const std::string warned = ::testing::internal::GetCapturedStderr();
    // Mended before the next call, which must read again: a failure is not remembered as "nobody
    // signed in".
    keyring_->mend();
    EXPECT_NE(warned.find("warning: could not read the Trelvin sign-in: "), std::string::npos) << warned;

    auto credential = cached();
    ASSERT_NE(credential, nullptr);
    EXPECT_EQ(token(*credential), "tok-stored");
}

TEST_F(SignInCache, TheWarningOfAnUnreadableEntryNamesNoToken) {
    // Valid JSON but a bare string instead of an object. The warning gives only the type and the
    // position, column 17 for 15 characters and two quotes, and leaves out the text, which could
    // be a token.
    ASSERT_TRUE(counted_->set("credential", R"("tok-bare-secret")"));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(cached(), nullptr);
    const std::string warned = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(
        warned,
        "warning: could not read the Trelvin sign-in: secret store error: stored credential is unreadable: "
        "invalid type: string, expected struct StoredCredential at line 1 column 17\n");
    const int reads = counted_->gets;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(cached(), nullptr);
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_GT(counted_->gets, reads) << "the failure was not kept";
}

TEST_F(SignInCache, SignInAndSignOutReplaceWhatIsCachedWhileOldHandlesLive) {
    sign_in("first");
    auto before = cached();
    ASSERT_NE(before, nullptr);
    // Compares pointers: callers share one credential object, not equal copies.
    EXPECT_EQ(cached(), before) << "one object for every caller";
    testing::finish(rt_, cache_profile({"Ada", "a@x.org", std::nullopt, true}));
    EXPECT_EQ(testing::finish(rt_, cached_profile()),
              (profile::AccountProfile{"Ada", "a@x.org", std::nullopt, true}));

    // A new sign-in: stored, then the cache cleared and loaded again.
    sign_in("second");
    EXPECT_EQ(token(*cached()), "first") << "the cache answers until it is cleared";
    testing::finish(rt_, clear_sign_in_cache());
    // Clearing drops the kept profile together with the credential, so one account's profile is
    // not shown for the next.
    EXPECT_EQ(testing::finish(rt_, cached_profile()), std::nullopt);
    auto after = cached();
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(token(*after), "second");
    // The old handle is a shared pointer that keeps its object and token alive; clearing the cache
    // only lets go of the cache's own reference.
    EXPECT_EQ(token(*before), "first");

    // Sign-out: the entries deleted, then the cache cleared.
    ASSERT_TRUE(counted_->remove("credential"));
    // Both entries have to go, because a load that finds no `credential` falls back to `api_key`.
    ASSERT_TRUE(counted_->remove("api_key"));
    testing::finish(rt_, clear_sign_in_cache());
    EXPECT_EQ(cached(), nullptr);
    EXPECT_EQ(testing::finish(rt_, cached_profile()), std::nullopt);
    EXPECT_EQ(token(*after), "second");
}

}  // namespace
}  // namespace trelvin::app::account
