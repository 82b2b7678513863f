/*
 * Checks the stored sign-in record, the token lookup built on it, and the connecting of a pasted
 * token. Tests place a record as text with put, run an operation, and read with entry what it left
 * behind. The lookup uses the stored token until shortly before its expiry, then trades the
 * refresh token for a new one, and turns to the gh program when the record cannot serve. The clock
 * stands still, so expiry times compare exactly, and the fake GitHub's request log shows when
 * nothing was sent.
 */
#include "github/credentials.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <vector>

#include "github_fixture.hpp"
#include "json/reader.hpp"

namespace trelvin::github {
namespace {

using json::ordered_json;

TEST(StoredText, JsonAndTheOlderLineForm) {
    struct Case {
        std::string text;
        Stored record;
    };
    // In the line form the login ends at the first line feed and all that follows is the token,
    // further line feeds included; without a line feed the whole text is the token. JSON counts
    // only if it holds both login and token, so an object with a login alone becomes a token as it
    // stands. Unknown keys such as "other" are ignored.
    const std::vector<Case> cases{
        {"ada\ntok\nmore", {"ada", "tok\nmore", {}, {}, {}}},
        {"tok", {"", "tok", {}, {}, {}}},
        {"\ntok", {"", "tok", {}, {}, {}}},
        {R"({"login":"ada"})", {"", R"({"login":"ada"})", {}, {}, {}}},
        {R"({"login":"ada","token":"t","refresh":"r","expires_at":5,"client_id":"c","other":1})",
         {"ada", "t", "r", 5, "c"}},
        {R"({"login":"ada","token":"t","refresh":null})", {"ada", "t", {}, {}, {}}},
        // A repeated key, a fractional expiry or text after the object: the line form.
        {R"({"login":"ada","token":"t","token":"u"})",
         {"", R"({"login":"ada","token":"t","token":"u"})", {}, {}, {}}},
        {R"({"login":"ada","token":"t","expires_at":1.5})",
         {"", R"({"login":"ada","token":"t","expires_at":1.5})", {}, {}, {}}},
        {R"({"login":"a","token":"t"} x)", {"", R"({"login":"a","token":"t"} x)", {}, {}, {}}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_stored_text(c.text), c.record) << c.text;
}

TEST(StoredText, WrittenWithAllFiveKeys) {
    // Absent values are written as null, so the five keys are present in every record, in this
    // order.
    EXPECT_EQ(write_stored_text({"ada", "t", {}, {}, {}}),
              R"({"login":"ada","token":"t","refresh":null,"expires_at":null,"client_id":null})");
    // A negative expiry must survive the round trip too; it is a plain signed number here.
    const Stored full{"ada", "t", "r", -3, "c"};
    EXPECT_EQ(read_stored_text(write_stored_text(full)), full);
}

using Credentials = GithubTest;

TEST_F(Credentials, RefreshedOnlyInsideTheMargin) {
    struct Case {
        std::int64_t expires_at;
        bool refreshed;
    };
    // The margin is 60 seconds and includes its edge: a token with 60 seconds left is refreshed,
    // one with 61 is not. One that ran out 10 seconds ago is still refreshed.
    for (const Case c : {Case{kNow + 60, true}, Case{kNow + 61, false}, Case{kNow - 10, true}}) {
        // Each case gets its own server, since the 61 second case leaves its queued answer unused
        // and would pass it on to the next. The site has to be pointed at the new server before
        // the lookup.
        testing::FakeGithub fake;
        access_.site = {fake.base_url(), fake.base_url()};
        put(write_stored_text({"ada", "old", "r1", c.expires_at, "cid"}));
        fake.push_token_answer({{"access_token", "new"}, {"refresh_token", "r2"}, {"expires_in", 28800}});
        auto token = run(current_github_token(access_));
        ASSERT_TRUE(token) << token.error().message();
        EXPECT_EQ(*token, c.refreshed ? "new" : "old") << c.expires_at;
        const auto posts = fake.requests_to("/login/oauth/access_token");
        ASSERT_EQ(posts.size(), c.refreshed ? 1u : 0u);
        if (!c.refreshed) continue;
        EXPECT_EQ(posts[0].body, R"({"client_id":"cid","grant_type":"refresh_token","refresh_token":"r1"})");
        // The new expiry is the present time plus expires_in. Login and client id carry over from
        // the old record.
        EXPECT_EQ(read_stored_text(*entry()), (Stored{"ada", "new", "r2", kNow + 28800, "cid"}));
    }
}

TEST_F(Credentials, WhatARefreshAnswerLeavesInTheRecord) {
    struct Case {
        ordered_json answer;
        Stored stored;
    };
    // An expires_in of 28800.0 is not an integer, so the record ends up without an expiry. A
    // missing refresh token, or one that is not a string such as 7, leaves r1 in place.
    const std::vector<Case> cases{
        {{{"access_token", "new"}, {"expires_in", 28800.0}}, {"ada", "new", "r1", {}, "cid"}},
        {{{"access_token", "new"}}, {"ada", "new", "r1", {}, "cid"}},
        {{{"access_token", "new"}, {"refresh_token", 7}, {"expires_in", 100}},
         {"ada", "new", "r1", kNow + 100, "cid"}},
    };
    for (const auto& c : cases) {
        // An expiry of exactly now is inside the margin, so every round sends one refresh and uses
        // up the one answer queued for it.
        put(write_stored_text({"ada", "old", "r1", kNow, "cid"}));
        fake_.push_token_answer(c.answer);
        auto token = run(current_github_token(access_));
        ASSERT_TRUE(token) << token.error().message();
        EXPECT_EQ(*token, "new");
        EXPECT_EQ(read_stored_text(*entry()), c.stored) << c.answer.dump();
    }
}

TEST_F(Credentials, WithoutARefreshTheTokenOfGh) {
    gh_signed_in("gh-token");
    // No record at all, and an expired one without a client id: no refresh is sent.
    EXPECT_EQ(run(current_github_token(access_)).value(), "gh-token");
    // The refresh token is there, but the request also has to name the client it was issued to.
    const std::string expired = write_stored_text({"ada", "old", "r1", kNow, {}});
    put(expired);
    EXPECT_EQ(run(current_github_token(access_)).value(), "gh-token");
    EXPECT_TRUE(fake_.requests().empty());
    // The token of gh is only handed out; it does not replace the stored record.
    EXPECT_EQ(entry(), expired);
}

TEST_F(Credentials, AFailedRefreshLeavesTheRecord) {
    // With gh signed out there is nothing to fall back on, so the error of the refresh reaches the
    // caller.
    gh_signed_in(std::nullopt);
    const std::string expired = write_stored_text({"ada", "old", "r1", kNow, "cid"});
    put(expired);
    // An answer that carries an error in place of a token gives the fixed advice to connect again.
    // The 400 further down keeps GitHub's own message instead.
    fake_.push_token_answer({{"error", "bad_refresh_token"}});
    auto token = run(current_github_token(access_));
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().message(),
              "provider error: The GitHub sign-in expired. Connect GitHub again in Settings.");
    // The record must stay byte for byte the same: the second lookup starts its refresh from it.
    EXPECT_EQ(entry(), expired);

    fake_.push_token_answer({{"message", "The refresh token was used"}}, 400);
    token = run(current_github_token(access_));
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().message(),
              "provider error: GitHub refused the sign-in (HTTP 400): The refresh token was used");
    EXPECT_EQ(entry(), expired);
}

TEST_F(Credentials, ConcurrentLookupsSendOneRefresh) {
    put(write_stored_text({"ada", "old", "r1", kNow + 10, "cid"}));
    // Only one answer is queued, so the lookup that comes second has to end up with the first
    // one's result instead of spending r1 again.
    fake_.push_token_answer({{"access_token", "new"}, {"refresh_token", "r2"}, {"expires_in", 28800}});
    // A coroutine lambda reaches its captures through the closure object, so the lambda is kept in
    // a variable that outlives the run.
    auto both = [this]() -> boost::asio::awaitable<std::vector<std::string>> {
        using namespace boost::asio::experimental::awaitable_operators;
        // The && operator starts both lookups together and resumes when both are done.
        auto [a, b] = co_await (current_github_token(access_) && current_github_token(access_));
        co_return std::vector<std::string>{a.value().value_or("?"), b.value().value_or("?")};
    };
    EXPECT_EQ(run(both()), (std::vector<std::string>{"new", "new"}));
    EXPECT_EQ(fake_.requests_to("/login/oauth/access_token").size(), 1u);
}

TEST_F(Credentials, GhTokenTrimmedOrNone) {
    // The fixture only names a path for gh; the program exists once gh_signed_in has written it.
    EXPECT_EQ(run(gh_cli_token(access_.gh_program)), std::nullopt);  // no such program
    gh_signed_in(std::nullopt);
    EXPECT_EQ(run(gh_cli_token(access_.gh_program)), std::nullopt);
    // The script prints the token with its spaces and a line feed, and all of them have to go.
    gh_signed_in("  tok ");
    EXPECT_EQ(run(gh_cli_token(access_.gh_program)), "tok");
}

TEST_F(Credentials, APastedTokenIsTrimmedCheckedAndStored) {
    fake_.add_account("pat", "ada");
    auto blank = run(connect_github_token(access_, " \n\t "));
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().message(), "config error: Paste your GitHub token.");
    // The token is tried at GitHub before it is stored, so a refused one leaves no entry.
    auto refused = run(connect_github_token(access_, "wrong"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "provider error: GitHub refused that token (HTTP 401): Bad credentials");
    EXPECT_EQ(entry(), std::nullopt);

    // The login returned and stored is the one GitHub names for the token. A pasted token comes
    // with no refresh token, expiry or client id, so those fields stay empty.
    EXPECT_EQ(run(connect_github_token(access_, "  pat\r\n")).value(), "ada");
    EXPECT_EQ(fake_.requests_to("/user").back().header("Authorization"), "Bearer pat");
    EXPECT_EQ(read_stored_text(*entry()), (Stored{"ada", "pat", {}, {}, {}}));
}

TEST_F(Credentials, AccountStatus) {
    gh_signed_in(std::nullopt);
    EXPECT_EQ(run(github_account_status(access_)).value(), (GithubStatus{false, ""}));
    // A bare token in the line form has no login. The status is connected with an empty name, and
    // GitHub is not asked for it: the single /user request counted at the end belongs to the token
    // of gh.
    put("just-a-token");
    EXPECT_EQ(run(github_account_status(access_)).value(), (GithubStatus{true, ""}));
    // The stored record goes before gh, so it has to be removed for the next part to reach gh at
    // all.
    ASSERT_TRUE(store_->remove(kTokenEntry));

    // The account of gh, asked of GitHub once and then kept.
    gh_signed_in("gh-token");
    fake_.add_account("gh-token", "octo");
    EXPECT_EQ(run(github_account_status(access_)).value(), (GithubStatus{true, "octo"}));
    gh_signed_in(std::nullopt);
    EXPECT_EQ(run(github_account_status(access_)).value(), (GithubStatus{true, "octo"}));
    EXPECT_EQ(fake_.requests_to("/user").size(), 1u);
}

}  // namespace
}  // namespace trelvin::github
