/*
 * Checks how an account profile is built from a provider's user-information answer and how its
 * picture becomes a data URL. The first two tests call the parsing and encoding functions
 * directly; the others run the whole fetch against local servers. There the issuer's answer is
 * queued first, since it names the picture that the second server then delivers. A bad picture
 * costs only the avatar, while a bad issuer answer or a refused address fails the fetch.
 */
#include "profile/profile.hpp"

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "http/client.hpp"
#include "testing/http_server.hpp"
#include "util/base64.hpp"

namespace trelvin::profile {
namespace {

using async::Runtime;
using json::ordered_json;
using testing::HttpServer;
using testing::ScriptedResponse;

TEST(UserInfo, MembersAsTheProfileReadsThem) {
    struct Case {
        const char* answer;
        // Initialised in the order name, email, avatar, email_verified; the avatar stays empty
        // here because the picture address is returned separately and nothing is downloaded.
        AccountProfile profile;
        std::optional<std::string> picture;
    };
    // The name falls back from name to nickname to email to an empty string, and a member of the
    // wrong type counts as absent, so a name of 7 yields the email. Only a JSON false makes
    // email_verified false: missing, null and the string "false" all read as true. An answer that
    // is an array gives the same defaults as an empty object.
    for (
        const Case& c : std::vector<Case>{
            {R"({"name":"Ada","nickname":"ada","email":"a@x.org","email_verified":false,"picture":"https://p/a.png"})",
             {"Ada", "a@x.org", std::nullopt, false},
             "https://p/a.png"},
            {R"({"nickname":"ada","email":"a@x.org"})", {"ada", "a@x.org", std::nullopt, true}, std::nullopt},
            {R"({"email":"a@x.org","name":7})", {"a@x.org", "a@x.org", std::nullopt, true}, std::nullopt},
            {R"({})", {"", "", std::nullopt, true}, std::nullopt},
            {R"({"email_verified":"false","picture":5})", {"", "", std::nullopt, true}, std::nullopt},
            {R"({"email_verified":null})", {"", "", std::nullopt, true}, std::nullopt},
            {R"(["name","Ada"])", {"", "", std::nullopt, true}, std::nullopt},
        }) {
        UserInfo info = read_userinfo(ordered_json::parse(c.answer));
        EXPECT_EQ(info.profile, c.profile) << c.answer;
        EXPECT_EQ(info.picture, c.picture) << c.answer;
    }
}

TEST(AvatarDataUrl, OnlyImagesUpToTheLimit) {
    // Parameters after the semicolon and surrounding blanks are cut from the type before it goes
    // into the URL.
    EXPECT_EQ(avatar_data_url("image/jpeg; name=photo", "abc"), "data:image/jpeg;base64,YWJj");
    EXPECT_EQ(avatar_data_url("  image/png  ", ""), "data:image/png;base64,");
    // The prefix image/ is all that is checked, so an empty subtype passes, while the match is
    // case-sensitive and refuses Image/png below.
    EXPECT_EQ(avatar_data_url("image/", "x"), "data:image/;base64,eA==");
    for (std::string_view refused : {"text/html", "image", "Image/png", "", "application/octet-stream"})
        EXPECT_EQ(avatar_data_url(refused, "x"), std::nullopt) << refused;
    // The limit counts raw bytes, not the base64 text, which is about a third longer: exactly
    // kMaxAvatarBytes passes and one more is refused.
    std::string largest(kMaxAvatarBytes, 'p');
    EXPECT_TRUE(avatar_data_url("image/png", largest));
    EXPECT_EQ(avatar_data_url("image/png", largest + "p"), std::nullopt);
}

// A user-information endpoint on loopback http and a picture host on https.
struct Harness {
    Runtime rt;
    HttpServer issuer;
    HttpServer pictures{HttpServer::Scheme::Https};

    // The picture server's certificate is accepted only through this extra CA. The setting lives
    // outside the object, so the destructor must clear it, and two harnesses should not overlap.
    Harness() { EXPECT_TRUE(http::set_extra_ca_file(pictures.ca_file())); }
    ~Harness() { (void)http::set_extra_ca_file(std::nullopt); }

    // A path is joined to the picture server's address; a value starting with http is sent
    // unchanged, which lets a test name another host.
    void answer(std::string picture_path) {
        issuer.push(ScriptedResponse::json(
            200, fmt::format(
                     R"({{"name":"Ada","email":"a@x.org","email_verified":true,"picture":"{}"}})",
                     picture_path.starts_with("http") ? picture_path : pictures.base_url() + picture_path)));
    }

    Result<AccountProfile> fetch(std::string issuer_url, std::string token = "tok") {
        return rt.block_on(fetch_profile(std::move(issuer_url), std::move(token)));
    }
};

TEST(FetchProfile, NameAddressAndPictureAsADataUrl) {
    Harness h;
    h.answer("/me.png");
    ScriptedResponse picture = ScriptedResponse::text(200, "\x89PNG\r\n", "image/png");
    h.pictures.push(picture);
    // Both trailing slashes must go before the endpoint path is added, or the target checked below
    // would be ///userinfo.
    auto got = h.fetch(h.issuer.base_url() + "//");
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->name, "Ada");
    EXPECT_EQ(got->email, "a@x.org");
    EXPECT_TRUE(got->email_verified);
    EXPECT_EQ(got->avatar, "data:image/png;base64," + util::base64_encode("\x89PNG\r\n"));

    auto asked = h.issuer.requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].method, "GET");
    EXPECT_EQ(asked[0].target, "/userinfo");
    EXPECT_EQ(asked[0].header("authorization"), "Bearer tok");
    EXPECT_EQ(asked[0].header("user-agent"), http::user_agent());
    auto fetched = h.pictures.requests();
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fetched[0].target, "/me.png");
    EXPECT_EQ(fetched[0].header("authorization"), std::nullopt) << "the token stays with the issuer";
}

TEST(FetchProfile, PicturesThatAreNotKept) {
    // Chunked framing carries no Content-Length, so an oversized body can only be noticed by
    // counting bytes as they arrive.
    auto sized = [](std::size_t size, ScriptedResponse::Framing framing) {
        ScriptedResponse r = ScriptedResponse::text(200, std::string(size, 'p'), "image/png");
        r.framing = framing;
        return r;
    };
    ScriptedResponse declared_too_large = ScriptedResponse::text(200, "tiny", "image/png");
    declared_too_large.declared_length = kMaxAvatarBytes + 1;
    declared_too_large.stall = true;  // its body would never end: it must not be read
    ScriptedResponse untyped = ScriptedResponse::text(200, "p");
    // Clearing the headers removes the content type that text() sets, leaving the client nothing
    // to judge the body by.
    untyped.headers.clear();
    struct Case {
        const char* name;
        std::optional<ScriptedResponse> picture;  // none: not asked for
        std::string path;
    };
    std::vector<Case> cases = {
        {"html", ScriptedResponse::text(200, "<html></html>", "text/html"), "/p"},
        {"too large, undeclared", sized(kMaxAvatarBytes + 1, ScriptedResponse::Framing::Chunked), "/p"},
        {"too large, declared", declared_too_large, "/p"},
        {"no content type", untyped, "/p"},
        {"missing", ScriptedResponse::text(404, "gone", "image/png"), "/p"},
        {"plain http", std::nullopt, "http://127.0.0.1:9/p.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh harness for each case starts the request counts at zero.
        Harness h;
        h.answer(c.path);
        if (c.picture) h.pictures.push(*c.picture);
        auto got = h.fetch(h.issuer.base_url());
        // The fetch still succeeds and keeps the name when the picture is dropped.
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(got->name, "Ada");
        EXPECT_EQ(got->avatar, std::nullopt);
        // The count tells a picture refused after its response from one refused by its address, as
        // plain http is, without a request.
        EXPECT_EQ(h.pictures.requests().size(), c.picture ? 1u : 0u);
    }
    Harness h;
    h.answer("/p");
    h.pictures.push(sized(kMaxAvatarBytes, ScriptedResponse::Framing::Chunked));
    auto largest = h.fetch(h.issuer.base_url());
    ASSERT_TRUE(largest);
    EXPECT_TRUE(largest->avatar) << "exactly the limit is kept";
}

TEST(FetchProfile, Failures) {
    Harness h;
    // The trailing slash is kept on purpose: the error message quotes the issuer as given, not the
    // trimmed form used for the request.
    std::string issuer = h.issuer.base_url() + "/";
    h.issuer.push(ScriptedResponse::json(401, R"({"error":"invalid_token"})"));
    auto refused = h.fetch(issuer);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              fmt::format("provider error: {} refused the profile request (HTTP 401)", issuer));

    // Status 200 is not enough; a body that is not JSON is reported as a provider error.
    h.issuer.push(ScriptedResponse::text(200, "<html>sign in</html>", "text/html"));
    auto garbled = h.fetch(issuer);
    ASSERT_FALSE(garbled);
    EXPECT_EQ(garbled.error().kind(), CoreError::Kind::Provider);
    EXPECT_TRUE(garbled.error().text().starts_with("unexpected profile response: "))
        << garbled.error().text();

    // Plain http to loopback is allowed, so this failure comes from the connection itself, and the
    // text after the prefix varies.
    std::string closed = fmt::format("http://127.0.0.1:{}", testing::closed_port());
    auto unreachable = h.fetch(closed);
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(unreachable.error().text().starts_with("could not reach " + closed + ": "))
        << unreachable.error().text();

    // The token never leaves the machine over plain http.
    auto plain = h.fetch("http://192.0.2.1/");
    ASSERT_FALSE(plain);
    // The whole error is compared, which shows that the scheme rule refused the address rather
    // than a failed connection.
    EXPECT_EQ(
        plain.error(),
        CoreError::provider("could not reach http://192.0.2.1/: the access token is sent over https only"));
    // Read naively, this host is 127.0.0.1 with a path; curl would go to evil.example.
    auto lookalike = h.fetch("http://127.0.0.1.evil.example");
    ASSERT_FALSE(lookalike);
    EXPECT_EQ(lookalike.error(),
              CoreError::provider(
                  "could not reach http://127.0.0.1.evil.example: the access token is sent over https only"));

    // A line break in the token would end the Authorization header and begin another one.
    auto injected = h.fetch(h.issuer.base_url(), "tok\r\nX-Injected: 1");
    ASSERT_FALSE(injected);
    // The error text must not repeat the token.
    EXPECT_EQ(injected.error().text().find("Injected"), std::string::npos);
    // The two requests are the 401 and the HTML answer, so the token with the line break was never
    // sent.
    EXPECT_EQ(h.issuer.requests().size(), 2u);
}

}  // namespace
}  // namespace trelvin::profile
