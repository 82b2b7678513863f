/*
 * Runs the GitHub request functions against a scripted HTTP server and checks both ends: the
 * request the server recorded, and the JSON or error message the caller got back. Answers are
 * pushed before the call that will use them, and finish then drives the coroutine to its result.
 * github_client turns a token into a client or a config error; github_get needs that client and
 * the words to open a refusal with, while github_oauth_post takes only a site, a path and a body.
 * The closing tests check the clock and site helpers without a request.
 */
#include "github/client.hpp"

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "testing/async_run.hpp"
#include "testing/http_server.hpp"
#include "util/clock.hpp"

namespace trelvin::github {
namespace {

using json::ordered_json;
using testing::HttpServer;
using testing::ScriptedResponse;

TEST(GithubClient, SendsTheTokenAndGithubHeaders) {
    async::Runtime rt;
    HttpServer api;
    api.push(ScriptedResponse::json(200, R"({"ok":true})"));
    // The escape is a tab, so the token reads tok, tab, ab. A tab is allowed inside a header value
    // and has to arrive unchanged.
    auto client = github_client("tok\tab");
    ASSERT_TRUE(client);
    auto answer =
        testing::finish(rt, github_get(*client, api.base_url() + "/user", "GitHub refused that token"));
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(*answer, ordered_json::parse(R"({"ok":true})"));
    const auto seen = api.requests().at(0);
    EXPECT_EQ(seen.header("Authorization"), "Bearer tok\tab");
    EXPECT_EQ(seen.header("Accept"), "application/vnd.github+json");
    EXPECT_EQ(seen.header("x-github-api-version"), "2022-11-28");
    EXPECT_EQ(seen.header("User-Agent"), "trelvin/0.14.20");
}

TEST(GithubClient, RefusesTokensThatWouldSplitTheHeader) {
    // The NUL case needs its length of 3 spelled out; as a plain literal it would shrink to "a", a
    // valid token. The last case ends in DEL, a control character outside the line breaks.
    for (std::string_view token :
         std::vector<std::string_view>{"a\nb", "a\rb", std::string_view("a\0b", 3), "a\x7f"}) {
        auto client = github_client(token);
        ASSERT_FALSE(client);
        EXPECT_EQ(client.error().message(), "config error: That token holds characters a header cannot.");
    }
    // An empty token still makes a client, and so do bytes above 0x7f, here the UTF-8 form of an
    // accented letter.
    EXPECT_TRUE(github_client(""));
    EXPECT_TRUE(github_client("caf\xc3\xa9"));
}

TEST(GithubErrorText, ReadsTheRefusal) {
    struct Case {
        ScriptedResponse answer;
        std::string text;
    };
    // Two spaces and the six characters of the tag make 8, and the filler brings the page to 5000.
    // The expected text is substr(2, 200), so the body is trimmed first and cut to 200 afterwards;
    // the other order would leave 198.
    const std::string page = "  <html>" + std::string(5000 - 8, 'x');
    // Longer than the 200 kept of a raw body, to show that a message field is passed on whole.
    const std::string long_message(300, 'm');
    // The message field is used only when it is a string. With the number 5 in it, the body itself
    // becomes the text.
    std::vector<Case> cases{
        {ScriptedResponse::json(404, R"({"message":"Not Found","documentation_url":"x"})"),
         "provider error: GitHub refused that token (HTTP 404): Not Found"},
        {ScriptedResponse::text(502, page, "text/html"),
         "provider error: GitHub refused that token (HTTP 502): " + page.substr(2, 200)},
        {ScriptedResponse::json(422, R"({"message":5})"),
         R"(provider error: GitHub refused that token (HTTP 422): {"message":5})"},
        {ScriptedResponse::json(403, R"({"message":")" + long_message + R"("})"),
         "provider error: GitHub refused that token (HTTP 403): " + long_message},
    };
    // A body that breaks off cannot be read: the message is empty.
    ScriptedResponse broken = ScriptedResponse::text(500, "partial");
    broken.framing = ScriptedResponse::Framing::Close;
    // The header promises 100 bytes, but the connection closes after the 7 of "partial".
    broken.headers.emplace_back("Content-Length", "100");
    cases.push_back({broken, "provider error: GitHub refused that token (HTTP 500): "});
    for (const auto& c : cases) {
        async::Runtime rt;
        HttpServer api;
        api.push(c.answer);
        auto answer = testing::finish(
            rt, github_get(*github_client("t"), api.base_url() + "/user", "GitHub refused that token"));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().message(), c.text);
    }
}

TEST(GithubClient, FailureForms) {
    async::Runtime rt;
    HttpServer api;
    // The status is a success, so this failure comes from parsing and the caller's refusal wording
    // "w" does not appear. The tests compare only the start of the message because the rest is the
    // detail of the underlying error.
    api.push(ScriptedResponse::text(200, "not json"));
    auto client = github_client("t");
    auto unreadable = testing::finish(rt, github_get(*client, api.base_url() + "/user", "w"));
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().message().starts_with("provider error: unexpected GitHub response: "))
        << unreadable.error().message();
    auto unreachable = testing::finish(
        rt, github_get(*client, "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/user", "w"));
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(unreachable.error().message().starts_with("provider error: could not reach GitHub: "));
}

TEST(GithubClient, TheTokenNeverTravelsToAnotherOrigin) {
    async::Runtime rt;
    HttpServer api;
    HttpServer elsewhere;
    // A valid answer waits at the other server, so a client that followed the redirect would
    // succeed and fail the test. The 302 is instead reported like any refusal, with its own
    // message.
    elsewhere.push(ScriptedResponse::json(200, R"({"login":"stolen"})"));
    ScriptedResponse moved = ScriptedResponse::json(302, R"({"message":"Moved"})");
    moved.headers.emplace_back("Location", elsewhere.base_url() + "/user");
    api.push(moved);
    auto answer = testing::finish(
        rt, github_get(*github_client("secret"), api.base_url() + "/user", "GitHub refused that token"));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), "provider error: GitHub refused that token (HTTP 302): Moved");
    EXPECT_TRUE(elsewhere.requests().empty());

    // Plain http off the machine is refused before anything is sent.
    auto plain = testing::finish(rt, github_get(*github_client("secret"), "http://192.0.2.1/user", "w"));
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().message(),
              "provider error: could not reach GitHub: a token is sent over https only");
    // No client or token is passed here, yet the same https rule and wording apply.
    auto post =
        testing::finish(rt, github_oauth_post("http://192.0.2.1", "/login/oauth/access_token", {{"a", 1}}));
    ASSERT_FALSE(post);
    EXPECT_EQ(post.error().message(),
              "provider error: could not reach GitHub: a token is sent over https only");
}

TEST(GithubOauthPost, PostsJsonAndReturnsAnyAnswer) {
    async::Runtime rt;
    HttpServer web;
    // Answers are used in the order they are pushed: the array goes to the first post, the 401 to
    // the second. An array shows that the result need not be an object.
    web.push(ScriptedResponse::json(200, "[1,2]"));
    web.push(ScriptedResponse::json(401, R"({"message":"bad client"})"));
    // ordered_json keeps the keys as inserted, which lets the sent body be compared as exact text
    // below.
    ordered_json body{{"client_id", "c"}, {"scope", "repo"}};
    auto answer = testing::finish(rt, github_oauth_post(web.base_url(), "/login/device/code", body));
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, ordered_json::parse("[1,2]"));
    auto refused = testing::finish(rt, github_oauth_post(web.base_url(), "/login/device/code", body));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "provider error: GitHub refused the sign-in (HTTP 401): bad client");
    const auto seen = web.requests().at(0);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/login/device/code");
    EXPECT_EQ(seen.body, R"({"client_id":"c","scope":"repo"})");
    EXPECT_EQ(seen.header("Accept"), "application/json");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_EQ(seen.header("Authorization"), std::nullopt);
}

TEST(UnixNowSecs, WholeSecondsAndNeverNegative) {
    // The clock counts milliseconds: 1'700'000'000'999 gives 1'700'000'000 because the fraction is
    // cut, not rounded. The later -5000 would be -5 seconds and is raised to 0.
    util::TestClock clock(1'700'000'000'999);
    util::ScopedClockOverride over(clock);
    EXPECT_EQ(unix_now_secs(), 1'700'000'000);
    clock.set_wall_ms(-5000);
    EXPECT_EQ(unix_now_secs(), 0);
}

TEST(GithubSite, SettingsWithoutTrailingSlash) {
    config::GithubConfig config;
    EXPECT_EQ(site_of(config).api_base, "https://api.github.com");
    EXPECT_EQ(site_of(config).web_base, "https://github.com");
    // Paths such as /user begin with a slash, so a base that kept its own would yield a double
    // one.
    config.github_api_base = "http://127.0.0.1:9/";
    EXPECT_EQ(site_of(config).api_base, "http://127.0.0.1:9");
}

}  // namespace
}  // namespace trelvin::github
