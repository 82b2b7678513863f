// The account rows on the state the running application builds: the browser
// sign-in against a loopback account service and the identity provider at
// "idp.test", with an opener that visits the sign-in page as a browser would.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>

#include "account/email.hpp"
#include "account/link_opener.hpp"
#include "account/sign_in_cache.hpp"
#include "auth/pkce.hpp"
#include "http/client.hpp"
#include "paths/paths.hpp"
#include "support/app_commands.hpp"
#include "testing/async_run.hpp"
#include "testing/http_server.hpp"

namespace trelvin::desktop {
namespace {

using namespace std::chrono_literals;
using json::ordered_json;
using trelvin::testing::HttpServer;
using trelvin::testing::RecordedRequest;
using trelvin::testing::ScriptedResponse;
using trelvin::testing::shown;

// Plays the person's browser. It loads the link before open_link returns, so by then the identity
// provider's handler has set finished_ and the next token request can succeed. The visit runs on
// the opener's own runtime, not on that of the command that called it.
class VisitingOpener final : public app::account::LinkOpener {
public:
    std::expected<void, std::string> open_link(const std::string& url) override {
        auto visited = trelvin::testing::finish(rt_, visit(url));
        if (!visited) return std::unexpected(std::string("page did not load"));
        return {};
    }

private:
    // The url is taken by value, so the coroutine frame owns it across the suspension. No response
    // and any status other than 200 both count as a failed visit.
    static boost::asio::awaitable<bool> visit(std::string url) {
        auto client = http::http_client();
        http::Request request;
        request.url = std::move(url);
        request.timeout = 5s;
        auto response = co_await client->send(std::move(request));
        co_return response && response->status() == 200;
    }
    async::Runtime rt_{1, 1};
};

class AccountCommands : public trelvin::testing::AppCommandsTest {
protected:
    void SetUp() override {
        if (std::getenv("TRELVIN_TEST_KEYRING") == nullptr)
            GTEST_SKIP() << "needs the keyring that scripts/test starts";
        AppCommandsTest::SetUp();
        // The state must find "idp.test" reachable: its name is routed to the loopback server's
        // port and that server's CA file is accepted, so the https link goes through the ordinary
        // client.
        ASSERT_TRUE(http::set_extra_ca_file(idp_.ca_file()));
        http::set_test_routes({{"idp.test", idp_.port()}});
        service_.set_handler([this](const RecordedRequest& r) { return serve(r); });
        // /authorize stands for the person finishing the sign-in page. /userinfo reports an
        // unverified address, which is what makes email_unconfirmed answer true later.
        idp_.set_handler([this](const RecordedRequest& r) {
            if (r.target.starts_with("/authorize")) {
                finished_ = true;
                return ScriptedResponse::text(200, "signed in");
            }
            if (r.target == "/userinfo")
                return ScriptedResponse::json(200,
                                              R"({"name":"Ada","email":"a@x.org","email_verified":false})");
            return ScriptedResponse::text(404, "");
        });
        // Written before put_state builds the state from it; the temporary stream closes at the
        // end of the statement. The slash added after the base URL is why serve() meets the resend
        // path as "//auth/resend-verification".
        std::ofstream(paths::config_dir() / "config.toml")
            << "[api]\nbase_url = \"" << service_.base_url() << "/\"\n";
        ASSERT_NO_FATAL_FAILURE(put_state());
        trelvin::testing::finish(runtime_, app::account::clear_sign_in_cache());
    }
    void TearDown() override {
        // TearDown also runs after a skipped SetUp, when there is no state. Both secrets go
        // whichever test ran, so that a leftover one does not count as signed in for the next.
        if (state_) {
            (void)state_->secrets->remove("credential");
            (void)state_->secrets->remove("api_key");
            trelvin::testing::finish(runtime_, app::account::clear_sign_in_cache());
        }
        // Routes and the extra CA file are set through free functions, outside the fixture, and
        // would otherwise last beyond this test.
        http::set_test_routes({});
        (void)http::set_extra_ca_file(std::nullopt);
        AppCommandsTest::TearDown();
    }

    // The account service. Parsing is told not to throw, because requests that carry no JSON, such
    // as one to an unknown path, also come through here.
    ScriptedResponse serve(const RecordedRequest& r) {
        auto body = ordered_json::parse(r.body, nullptr, false);
        if (r.target == "/desktop/auth/start") {
            challenge_ = body.value("code_challenge", "");
            return ScriptedResponse::json(
                200, R"({"auth_url":"https://idp.test/authorize?client_id=desk","session_id":"s1"})");
        }
        if (r.target == "/desktop/auth/token") {
            // The PKCE check: the verifier sent now must hash to the challenge kept from
            // /desktop/auth/start, so a token is given to the client that began the sign-in.
            if (auth::pkce_challenge(body.value("code_verifier", "")) != challenge_)
                return ScriptedResponse::text(400, "bad verifier");
            // 202 means the sign-in page is not finished yet; tokens follow once /authorize has
            // been visited.
            if (!finished_) return ScriptedResponse::text(202, "");
            return ScriptedResponse::json(200, R"({"access_token":"at","refresh_token":"rt"})");
        }
        if (r.target == "//auth/resend-verification")
            return ScriptedResponse::json(200, R"({"status":"sent"})");
        return ScriptedResponse::text(404, "");
    }

    HttpServer service_;
    HttpServer idp_{HttpServer::Scheme::Https, {"idp.test"}};
    // Atomic because the handler of idp_ sets it and the handler of service_ reads it.
    std::atomic<bool> finished_{false};
    std::string challenge_;
};

TEST_F(AccountCommands, BrowserSignInThenTheAccountRows) {
    // The explicit conversion hands manage a pointer of the interface's type rather than of
    // VisitingOpener's.
    app_.state().manage(std::shared_ptr<app::account::LinkOpener>(std::make_shared<VisitingOpener>()));
    EXPECT_EQ(shown(run("signed_in", ordered_json::object())), "false");
    EXPECT_EQ(shown(run("account_profile", ordered_json::object())), "null");
    EXPECT_EQ(shown(run("resend_confirmation", ordered_json::object())),
              "error: " + std::string(app::account::kSignInFirst));

    EXPECT_EQ(shown(run("login", ordered_json::object())), "\"browser sign-in (renewable)\"");
    const auto urls = events("login-url");
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_EQ(urls[0], "https://idp.test/authorize?client_id=desk");
    EXPECT_EQ(state_->secrets->get("credential").value(),
              R"({"access_token":"at","refresh_token":"rt","issuer":"https://idp.test","client_id":"desk"})");

    EXPECT_EQ(shown(run("signed_in", ordered_json::object())), "true");
    EXPECT_EQ(shown(run("email_unconfirmed", {{"recheck", false}})), "true");
    EXPECT_EQ(shown(run("account_profile", ordered_json::object())),
              R"({"name":"Ada","email":"a@x.org","avatar":null,"email_verified":false})");
    EXPECT_EQ(shown(run("resend_confirmation", ordered_json::object())), R"("sent")");
    const auto resends = service_.requests();
    ASSERT_FALSE(resends.empty());
    // The resend was the last command to reach the account service, so the last request is the one
    // that must carry the access token.
    EXPECT_EQ(resends.back().header("authorization"), "Bearer at");
}

TEST_F(AccountCommands, AnApiKeyIsSignedInAndConfirmed) {
    ASSERT_TRUE(state_->secrets->set("api_key", "sk-1"));
    // The address is marked unconfirmed first, so the "false" below comes from the API key and not
    // from a marker that was never set. The marker is gone afterwards.
    app::account::set_email_confirmed(false);
    EXPECT_EQ(shown(run("signed_in", ordered_json::object())), "true");
    EXPECT_EQ(shown(run("email_unconfirmed", {{"recheck", true}})), "false");
    EXPECT_FALSE(app::account::email_marker_present());
    EXPECT_EQ(shown(run("account_profile", ordered_json::object())), "null");
    // Neither the recheck nor the profile asked the identity provider anything: an API key has no
    // profile there.
    EXPECT_TRUE(idp_.requests().empty());
    EXPECT_EQ(
        shown(run("email_unconfirmed", ordered_json::object())),
        "error: invalid args `recheck` for command `email_unconfirmed`: command email_unconfirmed missing "
        "required key recheck");
}

}  // namespace
}  // namespace trelvin::desktop
