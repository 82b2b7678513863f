/*
 * Gives each account test its own runtime, servers, keyring and event recorder, and points the
 * HTTP client at them while the test runs. SetUp installs the extra CA file and the route and
 * empties the sign-in cache; TearDown clears all three again, so the next test does not inherit
 * them.
 */
#pragma once
// The account commands' surroundings: the real secret store in a home of the
// test's own, a loopback account service (plain http on 127.0.0.1), and the
// identity provider at its https name "idp.test" reached through a test route.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "account/services.hpp"
#include "account/sign_in_cache.hpp"
#include "async/runtime.hpp"
#include "auth/credential.hpp"
#include "events/event_sink.hpp"
#include "http/client.hpp"
#include "testing/async_run.hpp"
#include "testing/http_server.hpp"
#include "testing/keyring_store.hpp"
#include "testing/test_home.hpp"

namespace trelvin::app::account {

// Both methods take the mutex, so events may be emitted on another thread while a test looks at
// them.
class RecordingEvents final : public events::EventSink {
public:
    void emit(const std::string& event, const json::ordered_json& payload) override {
        std::lock_guard lock(mutex_);
        heard_.push_back({event, payload});
    }
    // Returns a copy made under the lock, so the caller can walk it while more events arrive.
    std::vector<std::pair<std::string, json::ordered_json>> heard() {
        std::lock_guard lock(mutex_);
        return heard_;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, json::ordered_json>> heard_;
};

class AccountTest : public testing::HomeTest {
protected:
    void SetUp() override {
        // The skip returns from SetUp at once and GoogleTest still calls TearDown, which therefore
        // must not use keyring_ or store_.
        if (!testing::KeyringStore::available())
            GTEST_SKIP() << "no Secret Service: run under scripts/test, which starts a keyring";
        keyring_.emplace();
        store_ = keyring_->store();
        // Filled only after store_ is set, since the services take the pointer as it is now.
        services_ = {&rt_, store_, events_};
        ASSERT_TRUE(http::set_extra_ca_file(idp_.ca_file()));
        http::set_test_routes({{"idp.test", idp_.port()}});
        testing::finish(rt_, clear_sign_in_cache());
    }
    void TearDown() override {
        testing::finish(rt_, clear_sign_in_cache());
        http::set_test_routes({});
        (void)http::set_extra_ca_file(std::nullopt);
    }

    // A failed assertion here leaves only this helper; the calling test goes on.
    void store_credential(const auth::StoredCredential& stored) {
        ASSERT_TRUE(store_->set("credential", auth::write_stored_credential(stored)));
        // As a sign-in does: the next use reads the store again.
        testing::finish(rt_, clear_sign_in_cache());
    }
    // A failed read and a missing entry both come back as nullopt.
    std::optional<std::string> entry(const std::string& name) {
        auto got = store_->get(name);
        return got ? *got : std::nullopt;
    }
    std::size_t requests_to(const testing::HttpServer& server, std::string_view target) {
        std::size_t n = 0;
        // The comparison is exact and adds 1 or 0 for each request.
        for (const auto& r : server.requests()) n += r.target == target;
        return n;
    }

    // Declared first and so destroyed last, after services_, which points to it.
    async::Runtime rt_;
    testing::HttpServer service_;
    testing::HttpServer idp_{testing::HttpServer::Scheme::Https, {"idp.test"}};
    std::optional<testing::KeyringStore> keyring_;
    std::shared_ptr<secrets::SecretStore> store_;
    std::shared_ptr<RecordingEvents> events_ = std::make_shared<RecordingEvents>();
    AccountServices services_;
};

// Names the same host as the route and the certificate name of idp_, so requests to its issuer
// reach that server.
inline const auth::StoredCredential kSignedIn{"tok", "r1", "https://idp.test", "c1"};

}  // namespace trelvin::app::account
