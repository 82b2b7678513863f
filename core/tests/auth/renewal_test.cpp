/*
 * Drives the renewal of a stored sign-in from end to end, against a scripted HTTPS server and a
 * real keyring. A typical test stores a credential, reads it back as an AccountCredential, queues
 * an answer or sets a handler on the server, and runs renew(). It then compares three places that
 * can disagree: the token the credential hands out, the record in the store, and the requests the
 * server saw. The fixture's SetUp has to route idp.test to the local server before a renewal is
 * sent.
 */
#include "auth/renewal.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <future>

#include "async/runtime.hpp"
#include "auth/credential.hpp"
#include "auth/oauth_error.hpp"
#include "http/client.hpp"
#include "testing/async_run.hpp"
#include "testing/http_server.hpp"
#include "testing/keyring_store.hpp"
#include "testing/test_home.hpp"

namespace trelvin::auth {
namespace {

using namespace std::chrono_literals;
using testing::HttpServer;
using testing::KeyringStore;
using testing::ScriptedResponse;

TEST(OauthErrorText, MembersOrTheTrimmedBody) {
    // The three leading whitespace characters are trimmed before the cut to 200, so the expected
    // text is substr(3, 200): the six characters of the html tag and 194 of the x's.
    const std::string long_page = "  \n<html>" + std::string(300, 'x') + "</html>";
    // String members are joined by a dash, and a member of another type counts as absent: a
    // description of 7 leaves just the error code. With no usable member the body itself is shown,
    // trimmed and cut to 200 characters.
    for (auto [body, text] : std::vector<std::pair<std::string, std::string>>{
             {R"({"error":"invalid_grant","error_description":"Token expired"})",
              "invalid_grant — Token expired"},
             {R"({"error":"invalid_grant","error_description":7})", "invalid_grant"},
             {R"({"error_description":"Token expired"})", "Token expired"},
             {R"({"error":5})", R"({"error":5})"},
             {R"(["invalid_grant"])", R"(["invalid_grant"])"},
             {"\t bad gateway \n", "bad gateway"},
             {long_page, long_page.substr(3, 200)},
             // Characters, not bytes.
             {std::string(201, 'x') + "", std::string(200, 'x')},
             {"\u00e9" + std::string(250, 'y'), "\u00e9" + std::string(199, 'y')},
             {"", ""},
         })
        EXPECT_EQ(oauth_error_text(body), text) << body;
}

TEST(RenewalRequestBody, MembersInOrder) {
    EXPECT_EQ(renewal_request_body("c1", "r\"1"),
              R"({"grant_type":"refresh_token","client_id":"c1","refresh_token":"r\"1"})");
}

// In order: access token, refresh token, issuer, client id. The expected records in the tables
// below use the same order.
const StoredCredential kSignedIn{"old", "r1", "https://idp.test", "c1"};

// The identity provider at its https name, reached through a test route, and
// the real secret store in a home of the test's own.
class Renewal : public testing::HomeTest {
protected:
    // The availability check comes first because the rest needs a working keyring. GoogleTest
    // skips the test body after a skip or a fatal failure here, so the tests may rely on store_
    // being set.
    void SetUp() override {
        if (!KeyringStore::available())
            GTEST_SKIP() << "no Secret Service: run under scripts/test, which starts a keyring";
        // The keyring is an optional member so that it is constructed after the check above and
        // not together with the fixture.
        keyring_.emplace();
        store_ = keyring_->store();
        ASSERT_TRUE(http::set_extra_ca_file(idp_.ca_file()));
        http::set_test_routes({{"idp.test", idp_.port()}});
    }
    // Routes and the extra CA file are set through free functions, not on an object the fixture
    // owns, so they are put back here lest they reach later tests. This also runs after SetUp
    // skipped or failed, when there may be nothing to undo.
    void TearDown() override {
        http::set_test_routes({});
        (void)http::set_extra_ca_file(std::nullopt);
    }

    // Stores the credential and reads it back as the application does.
    std::shared_ptr<AccountCredential> signed_in(const StoredCredential& stored = kSignedIn) {
        EXPECT_TRUE(store_->set("credential", write_stored_credential(stored)));
        auto read = read_account_credential(rt_, keyring_->store(), limits_);
        EXPECT_TRUE(read && *read);
        return read ? *read : nullptr;
    }
    // Folds the outcome into one string, "ok" or the error message, so that tables can compare
    // success and failure alike.
    std::string renew_text(AccountCredential& credential) {
        auto renewed = testing::finish(rt_, credential.renew());
        return renewed ? std::string("ok") : renewed.error().message();
    }
    std::string token(AccountCredential& credential) {
        return *testing::finish(rt_, credential.current_key());
    }
    // Reads the store directly, not through the credential, so a test can tell what was written
    // from what is held in memory. A failed read, a missing entry and text that does not parse all
    // come back as nullopt.
    std::optional<StoredCredential> stored() {
        auto text = store_->get("credential");
        if (!text || !*text) return std::nullopt;
        auto read = read_stored_credential(**text);
        return read ? std::optional(*read) : std::nullopt;
    }

    // Declared first and so destroyed last, after the server and the keyring. The tests'
    // credentials are built on it and are locals of the test bodies, which end before the fixture
    // does.
    async::Runtime rt_;
    HttpServer idp_{HttpServer::Scheme::Https, {"idp.test"}};
    // Two seconds is well below the 10 s for which the blocking handlers wait, so a stalled
    // request ends by this limit and not by the server's answer.
    RenewalLimits limits_{.connect = 2s, .total = 2s};
    std::optional<KeyringStore> keyring_;
    std::shared_ptr<secrets::SecretStore> store_;
};

TEST_F(Renewal, SendsTheRefreshGrantToTheIssuerAndStoresWhatComesBack) {
    struct Case {
        const char* answer;
        StoredCredential after;
    };
    // An answer without a refresh token, or with null for it, keeps r1, while r2 replaces it. An
    // empty access token is still a string and is taken as it is.
    for (const Case& c : std::vector<Case>{
             {R"({"access_token":"new","expires_in":3600,"token_type":"Bearer"})",
              {"new", "r1", "https://idp.test", "c1"}},
             {R"({"access_token":"new","refresh_token":"r2"})", {"new", "r2", "https://idp.test", "c1"}},
             {R"({"access_token":"","refresh_token":null})", {"", "r1", "https://idp.test", "c1"}},
         }) {
        // Signing in anew overwrites what the previous round stored, so each case starts from
        // "old" and r1.
        auto credential = signed_in();
        idp_.push(ScriptedResponse::json(200, c.answer));
        EXPECT_EQ(renew_text(*credential), "ok") << c.answer;
        EXPECT_EQ(token(*credential), c.after.access_token) << c.answer;
        EXPECT_EQ(stored(), c.after) << c.answer;
    }
    auto requests = idp_.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/oauth/token");
    // The test route changes where the connection goes, not the name: the Host header has neither
    // the local address nor its port.
    EXPECT_EQ(requests[0].header("host"), "idp.test");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[0].body, R"({"grant_type":"refresh_token","client_id":"c1","refresh_token":"r1"})");
}

TEST_F(Renewal, RefusalsAndOddAnswersChangeNothing) {
    const std::string page = "\n  <html>" + std::string(992, 'p') + "</html>";
    ScriptedResponse redirect = ScriptedResponse::text(302, "");
    redirect.headers.push_back({"Location", "https://elsewhere.test/oauth/token"});
    struct Case {
        ScriptedResponse answer;
        std::string shown;
    };
    // Status and error code decide together. invalid_grant with 400, 401 or 403 means a revoked
    // sign-in; the same code with 402, or invalid_request with 400, is a plain refusal that names
    // the issuer and status. A 200 fails too unless it carries a string access_token.
    for (const Case& c : std::vector<Case>{
             {ScriptedResponse::json(400, R"({"error":"invalid_grant","error_description":"Token expired"})"),
              "the sign-in was revoked: invalid_grant — Token expired. Sign in again"},
             {ScriptedResponse::json(401, R"({"error":"invalid_grant"})"),
              "the sign-in was revoked: invalid_grant. Sign in again"},
             {ScriptedResponse::json(403, R"({"error":"invalid_grant","error_description":"gone"})"),
              "the sign-in was revoked: invalid_grant — gone. Sign in again"},
             {ScriptedResponse::json(402, R"({"error":"invalid_grant"})"),
              "renewing it failed: https://idp.test refused the renewal (HTTP 402): invalid_grant"},
             {ScriptedResponse::json(400, R"({"error":"invalid_request","error_description":"no"})"),
              "renewing it failed: https://idp.test refused the renewal (HTTP 400): invalid_request — no"},
             {ScriptedResponse::text(500, page, "text/html"),
              "renewing it failed: https://idp.test refused the renewal (HTTP 500): " + page.substr(3, 200)},
             // A redirect is not followed: the refresh token reaches the issuer only.
             {redirect, "renewing it failed: https://idp.test refused the renewal (HTTP 302): "},
             {ScriptedResponse::json(200, R"({"token_type":"Bearer"})"),
              "renewing it failed: the renewal response carried no access token"},
             {ScriptedResponse::json(200, R"({"access_token":7})"),
              "renewing it failed: the renewal response carried no access token"},
             {ScriptedResponse::text(200, "<html>"),
              "renewing it failed: unexpected renewal response: expected value at line 1 column 1"},
         }) {
        auto credential = signed_in();
        idp_.push(c.answer);
        EXPECT_EQ(renew_text(*credential), c.shown);
        // After a failure both copies must be untouched, the token in memory as well as the record
        // in the store.
        EXPECT_EQ(token(*credential), "old") << c.shown;
        EXPECT_EQ(stored(), kSignedIn) << c.shown;
    }
    // Ten cases and ten requests: one each, so no refusal or unreadable answer is retried.
    EXPECT_EQ(idp_.requests().size(), 10u);
}

TEST_F(Renewal, WhatCannotBeRenewedSendsNothing) {
    struct Case {
        StoredCredential stored;
        std::string shown;
    };
    // Each row lacks one thing a renewal needs: a refresh token, a client id, an issuer, or an
    // https issuer. The missing client id and the missing issuer share one message.
    for (const Case& c : std::vector<Case>{
             {{"old", std::nullopt, "https://idp.test", "c1"},
              "this sign-in cannot be renewed — it was stored without a refresh token, so it expires for "
              "good. "
              "Sign in again; if it keeps happening, the sign-in itself is at fault, not the session"},
             {{"old", "r1", "https://idp.test", std::nullopt},
              "renewing it failed: the sign-in did not record which identity provider issued it"},
             {{"old", "r1", std::nullopt, "c1"},
              "renewing it failed: the sign-in did not record which identity provider issued it"},
             {{"old", "r1", "http://idp.test", "c1"},
              "renewing it failed: could not reach http://idp.test: the sign-in is renewed over https only"},
         }) {
        auto credential = signed_in(c.stored);
        EXPECT_EQ(renew_text(*credential), c.shown);
        EXPECT_EQ(token(*credential), "old");
    }

    // With the credential gone and an API key stored, reading still yields a credential object,
    // but its renew() refuses. The request check at the end covers this case and the table above.
    ASSERT_TRUE(store_->remove("credential"));
    ASSERT_TRUE(store_->set("api_key", "sk-key"));
    auto key = read_account_credential(rt_, store_);
    ASSERT_TRUE(key && *key);
    EXPECT_EQ(renew_text(**key), "sign in again");
    EXPECT_TRUE(idp_.requests().empty());
}

TEST_F(Renewal, AStoredTokenThatDiffersIsTakenOverWithoutARequest) {
    auto credential = signed_in();
    const StoredCredential elsewhere{"newer", "r9", "https://idp.test", "c1"};
    // Changes the store behind the credential's back, which still holds "old" and r1.
    ASSERT_TRUE(store_->set("credential", write_stored_credential(elsewhere)));
    // The stored access token differs from the held one, so the renewal adopts the stored record
    // and is done without asking the provider.
    EXPECT_EQ(renew_text(*credential), "ok");
    EXPECT_EQ(token(*credential), "newer");
    EXPECT_TRUE(idp_.requests().empty());

    // Equal tokens: the provider is asked, with the refresh token taken over.
    idp_.push(ScriptedResponse::json(200, R"({"access_token":"newest"})"));
    EXPECT_EQ(renew_text(*credential), "ok");
    // One request in total: the takeover sent none and the second renewal sent this one. Its body
    // carries r9, which shows that the refresh token was adopted along with the access token.
    ASSERT_EQ(idp_.requests().size(), 1u);
    EXPECT_NE(idp_.requests()[0].body.find(R"("refresh_token":"r9")"), std::string::npos);
}

TEST_F(Renewal, AfterAFailedRewriteTheNextRenewalTakesTheStoredTokenBack) {
    auto credential = signed_in();
    idp_.push(ScriptedResponse::json(200, R"({"access_token":"new"})"));
    // Broken after signing in, which needs a working store, and before the renewal tries to write.
    keyring_->break_file();
    EXPECT_EQ(renew_text(*credential), "ok") << "a failed rewrite is ignored";
    EXPECT_EQ(token(*credential), "new");
    // Mended before stored() reads the record, which must still be the one from before the
    // renewal.
    keyring_->mend();
    EXPECT_EQ(stored(), kSignedIn);

    // Memory holds "new" and the store "old". The comparison looks for a difference, not for the
    // later token, so the stored one is taken back and the request count stays at one.
    EXPECT_EQ(renew_text(*credential), "ok");
    EXPECT_EQ(token(*credential), "old");
    EXPECT_EQ(idp_.requests().size(), 1u);
}

TEST_F(Renewal, AStalledProviderFailsWithinTheLimit) {
    std::promise<void> release;
    // A shared future can be copied into the handler and waited on there more than once.
    auto released = release.get_future().share();
    idp_.set_handler([released](const testing::RecordedRequest&) {
        released.wait_for(10s);
        return ScriptedResponse::json(200, R"({"access_token":"late"})");
    });
    auto credential = signed_in();
    const std::string shown = renew_text(*credential);
    // Frees the handler as soon as the client has given up; otherwise it would sit out its 10 s.
    // Releasing before renew_text returns would let the answer through and defeat the test.
    release.set_value();
    EXPECT_TRUE(shown.starts_with("renewing it failed: could not reach https://idp.test: ")) << shown;
    EXPECT_EQ(token(*credential), "old");
}

TEST_F(Renewal, ATokenAskedForDuringARenewalIsTheRenewedOne) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> asked{false};
    idp_.set_handler([&asked, released](const testing::RecordedRequest&) {
        asked = true;
        released.wait_for(10s);
        return ScriptedResponse::json(200, R"({"access_token":"renewed"})");
    });
    auto credential = signed_in();
    auto renewal = boost::asio::co_spawn(rt_.make_strand(), credential->renew(), boost::asio::use_future);
    // Once the server has the request, the renewal is surely under way and cannot finish until the
    // release, so the reader below is started in the middle of it.
    ASSERT_TRUE(testing::eventually([&] { return asked.load(); }));
    auto reader =
        boost::asio::co_spawn(rt_.make_strand(), credential->current_key(), boost::asio::use_future);
    release.set_value();
    ASSERT_EQ(renewal.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(renewal.get());
    // The waits are bounded so that a reader or renewal stuck on the other fails the test instead
    // of hanging it.
    ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(*reader.get(), "renewed");
}

}  // namespace
}  // namespace trelvin::auth
