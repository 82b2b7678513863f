/*
 * Checks who counts as signed in and when the account's profile is fetched, kept or given up.
 * Profile requests and pictures are both answered by `idp_`, so its request count shows whether an
 * answer came from the issuer or from the cache.
 */
#include "account/profile.hpp"

#include <gtest/gtest.h>

#include "account_fixture.hpp"

namespace trelvin::app::account {
namespace {

using testing::ScriptedResponse;

class Profile : public AccountTest {
protected:
    std::optional<profile::AccountProfile> profile() {
        return testing::finish(rt_, account_profile(services_));
    }
    bool signed_in_now() { return testing::finish(rt_, signed_in(services_)); }
};

TEST_F(Profile, SignedInForEitherKindOfCredential) {
    EXPECT_FALSE(signed_in_now());
    ASSERT_TRUE(store_->set("api_key", "sk-1"));
    // The check above has cached that nobody is signed in, and writing to the store directly does
    // not change that. Without clearing, the key would go unnoticed.
    testing::finish(rt_, clear_sign_in_cache());
    EXPECT_TRUE(signed_in_now());
    // An API key names no issuer: no profile, and nobody is asked.
    EXPECT_EQ(profile(), std::nullopt);
    store_credential(kSignedIn);
    EXPECT_TRUE(signed_in_now());
    EXPECT_TRUE(idp_.requests().empty());
}

TEST_F(Profile, OnlyAProfileWithAPictureIsKept) {
    store_credential(kSignedIn);
    const std::string plain = R"({"name":"Ada","email":"a@x.org","email_verified":false})";
    idp_.push(ScriptedResponse::json(200, plain));
    idp_.push(ScriptedResponse::json(200, plain));
    const profile::AccountProfile ada{"Ada", "a@x.org", std::nullopt, false};
    EXPECT_EQ(profile(), ada);
    EXPECT_EQ(profile(), ada);
    // A profile without a picture is not cached, so each of the two calls sends its own request.
    EXPECT_EQ(idp_.requests().size(), 2u) << "asked on every call";
    EXPECT_EQ(profile_json(ada).dump(),
              R"({"name":"Ada","email":"a@x.org","avatar":null,"email_verified":false})");

    idp_.push(ScriptedResponse::json(
        200,
        R"({"name":"Ada","email":"a@x.org","picture":"https://idp.test/me.png","email_verified":true})"));
    idp_.push(ScriptedResponse::text(200, "PNG", "image/png"));
    auto pictured = profile();
    ASSERT_TRUE(pictured && pictured->avatar);
    // The picture is embedded as a data URL: the three bytes `PNG` become `UE5H` in base64.
    EXPECT_EQ(*pictured->avatar, "data:image/png;base64,UE5H");
    EXPECT_EQ(profile(), pictured);
    // Two plain profiles, one with a picture and the picture itself make four; the last call adds
    // none.
    EXPECT_EQ(idp_.requests().size(), 4u) << "the kept profile answers";
}

TEST_F(Profile, AFailedRequestIsNotedAndGivesNull) {
    store_credential(kSignedIn);
    idp_.push(ScriptedResponse::json(401, "{}"));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(profile(), std::nullopt);
    const std::string noted = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(
        noted,
        "note: could not read the account profile: provider error: https://idp.test refused the profile "
        "request (HTTP 401)\n");
    // Unlike the email recheck, a 401 here neither renews the token nor tries again.
    EXPECT_EQ(idp_.requests().size(), 1u) << "no renewal here";
}

}  // namespace
}  // namespace trelvin::app::account
