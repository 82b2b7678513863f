/*
 * Checks how the app learns, remembers and changes whether the account's email address is
 * confirmed. The state is an empty marker file that exists while the address is unconfirmed; a
 * recheck asks the issuer and updates it, and a resend asks the account service for another
 * message. Both requests carry the access token and may renew it once. `idp_` answers profile
 * requests and renewals from a single queue, so answers must be pushed in the order in which the
 * requests will arrive.
 */
#include "account/email.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "account_fixture.hpp"
#include "paths/paths.hpp"

namespace trelvin::app::account {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedResponse;

TEST(ConfirmationOutcome, ByStatusAndTheBodysStatus) {
    struct Case {
        std::uint16_t status;
        const char* body;
        const char* outcome;
    };
    // A success status counts only with a body status of `sent` or `already_verified`. 429 wins
    // over whatever the body says, `not_configured` is taken from the body of a 400 or 503, and
    // the rest is `failed`, including empty or malformed bodies.
    for (const Case& c : std::vector<Case>{
             {200, R"({"status":"sent"})", "sent"},
             {204, R"({"status":"already_verified"})", "already_verified"},
             {200, R"({"status":"queued"})", "failed"},
             {200, R"({"status":1})", "failed"},
             {200, "", "failed"},
             {200, "sent", "failed"},
             {429, R"({"status":"sent"})", "too_soon"},
             {429, "", "too_soon"},
             {503, R"({"status":"not_configured"})", "not_configured"},
             {400, R"({"status":"not_configured","why":"x"})", "not_configured"},
             {503, R"({"status":"sent"})", "failed"},
             {404, "", "failed"},
         })
        EXPECT_EQ(confirmation_outcome(c.status, c.body), c.outcome) << c.status << " " << c.body;
}

TEST(EmailMarker, WrittenInTheConfigurationFolderAndRemoved) {
    testing::TestHome home;
    // The folder does not exist yet, so writing the marker has to create it.
    ASSERT_FALSE(std::filesystem::exists(paths::config_dir()));
    EXPECT_FALSE(email_marker_present());
    set_email_confirmed(false);
    EXPECT_TRUE(email_marker_present());
    EXPECT_EQ(email_marker_path(), paths::config_dir() / "email-unconfirmed");
    // Only the file's existence carries meaning; it has no content.
    EXPECT_EQ(std::filesystem::file_size(email_marker_path()), 0u);
    // Setting the same state again must change nothing, in either direction.
    set_email_confirmed(false);
    EXPECT_TRUE(email_marker_present());
    set_email_confirmed(true);
    EXPECT_FALSE(email_marker_present());
    set_email_confirmed(true);  // nothing to remove is no failure
    EXPECT_FALSE(email_marker_present());
}

class Email : public AccountTest {
protected:
    std::expected<bool, std::string> unconfirmed(bool recheck) {
        return testing::finish(rt_, email_unconfirmed(services_, recheck));
    }
    std::expected<std::string, std::string> resend(std::string base, ResendLimits limits = {}) {
        return testing::finish(rt_, resend_confirmation(services_, std::move(base), limits));
    }
};

// The signed-in credential would allow a request, so the empty request list shows that the answer
// came from the file alone.
TEST_F(Email, WithoutRecheckOnlyTheMarkerIsRead) {
    store_credential(kSignedIn);
    EXPECT_EQ(unconfirmed(false), false);
    set_email_confirmed(false);
    EXPECT_EQ(unconfirmed(false), true);
    EXPECT_TRUE(idp_.requests().empty());
}

TEST_F(Email, AnApiKeyCountsAsConfirmedWithoutAsking) {
    ASSERT_TRUE(store_->set("api_key", "sk-1"));
    // A marker can be left over from an earlier sign-in; the recheck with an API key removes it.
    set_email_confirmed(false);
    EXPECT_EQ(unconfirmed(true), false);
    EXPECT_FALSE(email_marker_present());
    EXPECT_TRUE(idp_.requests().empty());
}

// The marker follows the latest answer both ways: it is written on `false` and removed on `true`.
TEST_F(Email, TheIssuerSaysWhetherTheAddressIsConfirmed) {
    store_credential(kSignedIn);
    idp_.push(ScriptedResponse::json(200, R"({"email":"a@x.org","email_verified":false})"));
    EXPECT_EQ(unconfirmed(true), true);
    EXPECT_TRUE(email_marker_present());
    idp_.push(ScriptedResponse::json(200, R"({"email":"a@x.org","email_verified":true})"));
    EXPECT_EQ(unconfirmed(true), false);
    EXPECT_FALSE(email_marker_present());
    for (const auto& r : idp_.requests()) {
        EXPECT_EQ(r.target, "/userinfo");
        EXPECT_EQ(r.header("authorization"), "Bearer tok");
    }
}

// Three requests go to the issuer in turn: the refused profile request, the renewal, and the
// profile request again with the new token.
TEST_F(Email, AFailedProfileRequestIsTriedOnceMoreAfterARenewal) {
    store_credential(kSignedIn);
    idp_.push(ScriptedResponse::json(401, "{}"));
    idp_.push(ScriptedResponse::json(200, R"({"access_token":"new"})"));
    idp_.push(ScriptedResponse::json(200, R"({"email":"a@x.org","email_verified":false})"));
    EXPECT_EQ(unconfirmed(true), true);
    auto requests = idp_.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].target, "/oauth/token");
    EXPECT_EQ(requests[2].target, "/userinfo");
    EXPECT_EQ(requests[2].header("authorization"), "Bearer new");
}

TEST_F(Email, AFailedLookupLeavesTheMarkerAndSaysWhy) {
    // With nobody signed in there is no token to ask with, so this is an error and not a
    // "confirmed".
    EXPECT_EQ(unconfirmed(true), std::unexpected(std::string(kSignInFirst)));
    store_credential(kSignedIn);
    set_email_confirmed(false);
    // A 500 leads to a renewal too, not only a 401. When the renewal is refused, the error
    // returned is that of the first profile request, so the text names HTTP 500 and not the 400.
    idp_.push(ScriptedResponse::json(500, "{}"));
    idp_.push(ScriptedResponse::json(400, R"({"error":"invalid_grant"})"));
    EXPECT_EQ(unconfirmed(true),
              std::unexpected(
                  std::string("provider error: https://idp.test refused the profile request (HTTP 500)")));
    EXPECT_TRUE(email_marker_present());
    EXPECT_EQ(idp_.requests().size(), 2u) << "no second profile request after a failed renewal";
}

TEST_F(Email, ResendOutcomes) {
    store_credential(kSignedIn);
    struct Case {
        ScriptedResponse answer;
        const char* outcome;
    };
    for (const Case& c : std::vector<Case>{
             {ScriptedResponse::json(200, R"({"status":"sent"})"), "sent"},
             {ScriptedResponse::json(200, R"({"status":"already_verified"})"), "already_verified"},
             {ScriptedResponse::text(200, ""), "failed"},
             {ScriptedResponse::text(429, "slow down"), "too_soon"},
             {ScriptedResponse::json(503, R"({"status":"not_configured"})"), "not_configured"},
             {ScriptedResponse::text(404, "no"), "failed"},
         }) {
        service_.push(c.answer);
        EXPECT_EQ(resend(service_.base_url()), c.outcome) << c.outcome;
    }
    auto requests = service_.requests();
    // One request for each of the six answers: none of these statuses is tried again.
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/auth/resend-verification");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer tok");
    // The account is identified by the token alone; the POST has no body.
    EXPECT_EQ(requests[0].body, "");
}

TEST_F(Email, ResendRenewsOnceAfterA401) {
    store_credential(kSignedIn);
    idp_.push(ScriptedResponse::json(200, R"({"access_token":"new"})"));
    service_.push(ScriptedResponse::text(401, ""));
    // The second 401 comes after the renewal and is final: `failed` after two requests, with no
    // further renewal.
    service_.push(ScriptedResponse::text(401, ""));
    EXPECT_EQ(resend(service_.base_url()), "failed");
    auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("authorization"), "Bearer tok");
    EXPECT_EQ(requests[1].header("authorization"), "Bearer new");

    // A renewal that fails goes on with the 401.
    idp_.push(ScriptedResponse::json(400, R"({"error":"invalid_grant"})"));
    // The 401 is kept when the renewal fails, and its body is still read for the outcome. That is
    // why the result is `not_configured` and only one more request is counted.
    service_.push(ScriptedResponse::json(401, R"({"status":"not_configured"})"));
    EXPECT_EQ(resend(service_.base_url()), "not_configured");
    EXPECT_EQ(service_.requests().size(), 3u);
}

TEST_F(Email, ResendAddressAndItsRefusals) {
    EXPECT_EQ(resend(service_.base_url()), std::unexpected(std::string(kSignInFirst)));
    store_credential(kSignedIn);
    service_.push(ScriptedResponse::json(200, R"({"status":"sent"})"));
    // The base is joined as it is given, so a trailing slash leaves two slashes at the front of
    // the target.
    EXPECT_EQ(resend(service_.base_url() + "/"), "sent");
    ASSERT_EQ(service_.requests().size(), 1u);
    EXPECT_EQ(service_.requests()[0].target, "//auth/resend-verification");

    // The token goes over https only (plain http only to this machine).
    EXPECT_EQ(resend("http://example.test"), "failed");
    // The port is that of the running server, so the unchanged request count below shows that the
    // scheme was refused before anything was sent.
    EXPECT_EQ(resend("ftp://127.0.0.1:" + std::to_string(service_.port())), "failed");
    EXPECT_EQ(service_.requests().size(), 1u);

    ScriptedResponse stalled = ScriptedResponse::text(200, "");
    stalled.stall = true;
    stalled.parts = {};
    service_.push(stalled);
    // The service accepts the request and never finishes its answer. The limit of 300 ms ends the
    // wait, and like a closed port this gives the outcome `failed`, not an error.
    EXPECT_EQ(resend(service_.base_url(), {.timeout = 300ms}), "failed");
    EXPECT_EQ(resend("http://127.0.0.1:" + std::to_string(testing::closed_port())), "failed");
}

}  // namespace
}  // namespace trelvin::app::account
