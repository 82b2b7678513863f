/*
 * Runs the whole browser sign-in against two scripted local servers, `service_` for the account
 * service and `idp_` for the issuer. `browser_sign_in` asks for a page address and a session,
 * announces the page as a `login-url` event, has the opener visit it, then polls for the token and
 * stores it. The visit reaches `idp_`, whose handler sets `finished_`; `serve()` reads that flag
 * and moves from 202 to a token answer once the scripted polls are used up. Waits go through a
 * hook that moves a test clock, so minutes pass at once. A test sets up its script before calling
 * `sign_in()`.
 */
#include "account/browser_sign_in.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "account/email.hpp"
#include "account_fixture.hpp"
#include "auth/pkce.hpp"
#include "testing/silent_listener.hpp"
#include "testing/stderr_file.hpp"
#include "util/clock.hpp"

namespace trelvin::app::account {
namespace {

using namespace std::chrono_literals;
using json::ordered_json;
using testing::RecordedRequest;
using testing::ScriptedResponse;

constexpr const char* kPage = "https://idp.test/authorize?client_id=abc&x=1";

// The browser: it visits the sign-in page, which tells the service that the
// person finished; or it cannot be opened.
class TestOpener final : public LinkOpener {
public:
    TestOpener(std::shared_ptr<RecordingEvents> events, bool works)
        : events_(std::move(events)), works_(works) {}
    // The address and the event count are recorded before `works_` is looked at, so a browser that
    // fails still shows up in `opened()`. The call blocks until the page has answered.
    std::expected<void, std::string> open_link(const std::string& url) override {
        std::lock_guard lock(mutex_);
        opened_.push_back(url);
        events_before_ = events_->heard().size();
        if (!works_) return std::unexpected(std::string("no browser here"));
        // The visit runs on the opener's own runtime, so this blocking wait does not depend on the
        // threads of `rt_`, which are running the sign-in.
        if (!testing::finish(browser_rt_, visit(url)))
            return std::unexpected(std::string("page did not load"));
        return {};
    }
    std::vector<std::string> opened() {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    std::size_t events_before() {
        std::lock_guard lock(mutex_);
        return events_before_;
    }

    // Static, so that the sleep hook in `sign_in()` can visit a page without an opener. A
    // transport error and any status but 200 both count as a failed visit.
    static boost::asio::awaitable<bool> visit(std::string url) {
        auto client = http::http_client();
        http::Request request;
        request.url = std::move(url);
        request.timeout = 5s;
        auto response = co_await client->send(std::move(request));
        co_return response && response->status() == 200;
    }

private:
    std::shared_ptr<RecordingEvents> events_;
    const bool works_;
    async::Runtime browser_rt_{1, 1};
    std::mutex mutex_;
    std::vector<std::string> opened_;
    std::size_t events_before_ = 0;
};

class BrowserSignIn : public AccountTest {
protected:
    // A held poll may still be in serve(), which reads the members below.
    ~BrowserSignIn() override {
        // The servers belong to the base class and would outlive the members declared here.
        // Stopping them first ends the handlers that use `mutex_`, `polls_` and the flags.
        service_.stop();
        idp_.stop();
    }

    void SetUp() override {
        AccountTest::SetUp();
        // A skip in the base `SetUp()` only returns from that function, so it has to be checked
        // again before the servers are used.
        if (IsSkipped()) return;
        service_.set_handler([this](const RecordedRequest& r) { return serve(r); });
        idp_.set_handler([this](const RecordedRequest& r) {
            if (r.target.starts_with("/authorize")) {
                // This handler does not take `mutex_`, which is why the flag is atomic: it is
                // written here and read in `serve()` on the other server.
                finished_ = true;
                return ScriptedResponse::text(200, "signed in");
            }
            // The unconfirmed address in this answer is what makes the email marker appear after a
            // successful sign-in.
            if (r.target == "/userinfo")
                return ScriptedResponse::json(200, R"({"email":"a@x.org","email_verified":false})");
            return ScriptedResponse::text(404, "");
        });
    }

    // The account service: the start answer, then the scripted polls; past
    // the script, 202 until the person finished on the page.
    ScriptedResponse serve(const RecordedRequest& r) {
        std::lock_guard lock(mutex_);
        auto body = ordered_json::parse(r.body, nullptr, false);
        if (r.target == "/desktop/auth/start") {
            // A scripted start answer returns before the challenge is recorded, so it suits only
            // sign-ins that are meant to fail at the start.
            if (start_answer_) return *start_answer_;
            challenge_ = body.value("code_challenge", "");
            return ScriptedResponse::json(200,
                                          ordered_json{{"auth_url", page_}, {"session_id", "sess-1"}}.dump());
        }
        if (r.target == "/desktop/auth/token") {
            // A service that holds the poll: the client has given up by then.
            if (hold_poll_) std::this_thread::sleep_for(2500ms);
            // The challenge is computed again from the verifier in the poll and compared with the
            // one sent at the start. One mismatch clears the flag for the rest of the test, while
            // the poll is still answered as scripted.
            if (body.value("session_id", "") != "sess-1" ||
                auth::pkce_challenge(body.value("code_verifier", "")) != challenge_)
                verifier_matches_ = false;
            // Scripted answers take precedence over `finished_`, so a test can keep the service
            // saying 202 even though the page was visited at once.
            if (!polls_.empty()) {
                ScriptedResponse next = polls_.front();
                polls_.pop_front();
                return next;
            }
            if (!finished_) return ScriptedResponse::text(202, "");
            return ScriptedResponse::json(200, R"({"access_token":"at","refresh_token":"rt"})");
        }
        return ScriptedResponse::text(404, "");
    }

    // Runs one sign-in to its end and returns its result. An empty `base` stands for the scripted
    // account service; a test passes its own to try other addresses.
    std::expected<std::string, std::string> sign_in(std::shared_ptr<LinkOpener> opener,
                                                    std::string base = "") {
        SignInWaits waits;
        waits.connect = 2s;
        waits.total = 2s;
        // Stands in for real waiting: it notes the requested wait and moves the clock that the
        // deadline is measured by. The request limits above are still real time.
        waits.sleep = [this](std::chrono::milliseconds wait) -> boost::asio::awaitable<void> {
            sleeps_.push_back(wait);
            // The wait has already been added to `sleeps_`, so `advance_` sees 1 for the first
            // wait. Without `advance_` the clock moves by exactly the wait asked for.
            clock_.advance(advance_ ? advance_(sleeps_.size(), wait) : std::chrono::nanoseconds(wait));
            if (open_from_event_) {
                // The person opens the address the window shows.
                for (auto& [name, payload] : events_->heard())
                    if (name == "login-url") co_await TestOpener::visit(payload.get<std::string>());
            }
        };
        if (base.empty()) base = service_.base_url();
        return testing::finish(rt_, browser_sign_in(services_, std::move(base), std::move(opener), waits));
    }
    // Counts from the start of the test, not from the last sign-in, so a loop over several cases
    // has to subtract what was there before.
    std::vector<RecordedRequest> polls() {
        std::vector<RecordedRequest> out;
        for (auto& r : service_.requests())
            if (r.target == "/desktop/auth/token") out.push_back(r);
        return out;
    }
    // Gives nothing both for a missing entry and for one that cannot be read.
    std::optional<auth::StoredCredential> stored() {
        auto text = entry("credential");
        if (!text) return std::nullopt;
        auto read = auth::read_stored_credential(*text);
        return read ? std::optional(*read) : std::nullopt;
    }
    std::shared_ptr<TestOpener> browser(bool works = true) {
        return std::make_shared<TestOpener>(events_, works);
    }
    std::vector<ordered_json> login_urls() {
        std::vector<ordered_json> out;
        for (auto& [name, payload] : events_->heard())
            if (name == "login-url") out.push_back(payload);
        return out;
    }

    std::mutex mutex_;
    std::string page_ = kPage;
    std::string challenge_;
    std::deque<ScriptedResponse> polls_;
    std::optional<ScriptedResponse> start_answer_;
    std::atomic<bool> finished_{false};
    std::atomic<bool> verifier_matches_{true};
    util::TestClock clock_;
    // Declared after `clock_` so that it is destroyed first, and the override ends while the clock
    // still exists.
    util::ScopedClockOverride clock_override_{clock_};
    std::vector<std::chrono::milliseconds> sleeps_;
    std::function<std::chrono::nanoseconds(std::size_t, std::chrono::milliseconds)> advance_;
    bool open_from_event_ = false;
    std::atomic<bool> hold_poll_{false};
};

TEST_F(BrowserSignIn, StartsShowsPollsAndStoresTheCredential) {
    // A key from an earlier sign-in must be gone once the browser credential is stored; the check
    // near the end looks for that.
    ASSERT_TRUE(store_->set("api_key", "sk-old"));
    polls_ = {ScriptedResponse::text(202, ""), ScriptedResponse::text(429, ""),
              ScriptedResponse::json(200, R"({"access_token":"at","refresh_token":"rt","expires_in":60})")};
    auto opener = browser();

    // The three trailing slashes must be dropped: the recorded target below is still
    // `/desktop/auth/start`.
    EXPECT_EQ(sign_in(opener, service_.base_url() + "///"), "browser sign-in (renewable)");

    auto requests = service_.requests();
    // One start and three polls, answered 202, 429 and 200.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/desktop/auth/start");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[0].body,
              R"({"code_challenge":")" + challenge_ + R"(","code_challenge_method":"S256"})");
    // An S256 challenge is a 32-byte hash in base64url without padding: 256 bits at 6 bits a
    // character take 43 characters.
    EXPECT_EQ(challenge_.size(), 43u);
    EXPECT_TRUE(requests[1].body.starts_with(R"({"session_id":"sess-1","code_verifier":")"))
        << requests[1].body;
    EXPECT_TRUE(verifier_matches_);
    // Right away, then 2 s after the 202 and 10 s after the 429.
    EXPECT_EQ(sleeps_, (std::vector<std::chrono::milliseconds>{2s, 10s}));

    EXPECT_EQ(login_urls(), std::vector<ordered_json>{kPage});
    EXPECT_EQ(opener->opened(), std::vector<std::string>{kPage});
    EXPECT_EQ(opener->events_before(), 1u) << "the page is shown before the browser is tried";

    EXPECT_EQ(stored(), (auth::StoredCredential{"at", "rt", "https://idp.test", "abc"}));
    EXPECT_EQ(entry("api_key"), std::nullopt);
    // Loading through the cache shows that the new credential is in effect right away, not just
    // written to the store.
    auto credential = testing::finish(rt_, cached_credentials(services_));
    ASSERT_TRUE(credential);
    EXPECT_EQ(*testing::finish(rt_, credential->current_key()), "at");
    EXPECT_TRUE(email_marker_present()) << "the issuer said the address is not confirmed";
}

TEST_F(BrowserSignIn, PollAnswers) {
    // Put back before each case, so that a refused answer can be seen to leave the earlier
    // credential untouched. The accepted cases have no usable refresh token: it is missing or a
    // number, and the result then lacks "(renewable)".
    const auth::StoredCredential before{"old", "r0", "https://idp.test", "c0"};
    struct Case {
        ScriptedResponse answer;
        std::expected<std::string, std::string> result;
        std::optional<auth::StoredCredential> after;
    };
    for (const Case& c : std::vector<Case>{
             {ScriptedResponse::json(201, R"({"access_token":"a2"})"), "browser sign-in",
              auth::StoredCredential{"a2", std::nullopt, "https://idp.test", "abc"}},
             {ScriptedResponse::json(200, R"({"access_token":"a3","refresh_token":7})"), "browser sign-in",
              auth::StoredCredential{"a3", std::nullopt, "https://idp.test", "abc"}},
             {ScriptedResponse::text(400, "bad session"),
              std::unexpected("login failed (HTTP 400): bad session"), before},
             {ScriptedResponse::text(500, "oops"), std::unexpected("login failed (HTTP 500): oops"), before},
             {ScriptedResponse::json(200, R"({"access_token":5})"),
              std::unexpected("login response carried no access token"), before},
         }) {
        store_credential(before);
        polls_ = {c.answer};
        EXPECT_EQ(sign_in(browser()), c.result) << c.answer.status;
        EXPECT_EQ(stored(), c.after) << c.answer.status;
    }
    polls_ = {ScriptedResponse::text(200, "no json")};
    auto broken = sign_in(browser());
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("unexpected token response: ")) << broken.error();
}

// The time limit is checked after a 202, not before a poll. With a first wait of 299 s, the second
// poll's 202 is still in time, the next 2 s wait leads to 301 s, and the third 202 ends it. With
// 300 s the second 202 is already too late.
TEST_F(BrowserSignIn, TheDeadlineIsReadWhenTheServiceSaysWait) {
    struct Case {
        std::chrono::seconds first_wait;  // how long the first wait really took
        std::size_t polls;
    };
    // A 202 at 299 s gets one more poll; one at 300 s or later ends it.
    for (const Case& c : std::vector<Case>{{299s, 3}, {300s, 2}}) {
        service_.set_handler([this](const RecordedRequest& r) { return serve(r); });
        // Five answers are more than either case uses. If they ran out, `serve()` would hand over
        // a token, because the browser has already visited the page. `assign` also drops what the
        // previous case left.
        polls_.assign(5, ScriptedResponse::text(202, ""));
        // `advance_` recognises the first wait by the length of this list, so it must start empty
        // for each case.
        sleeps_.clear();
        advance_ = [&](std::size_t n, std::chrono::milliseconds wait) -> std::chrono::nanoseconds {
            return n == 1 ? std::chrono::nanoseconds(c.first_wait) : std::chrono::nanoseconds(wait);
        };
        const std::size_t before = polls().size();
        EXPECT_EQ(sign_in(browser()),
                  std::unexpected(std::string("login timed out; the browser sign-in was not completed")));
        EXPECT_EQ(polls().size() - before, c.polls) << c.first_wait.count();
    }
}

TEST_F(BrowserSignIn, StartFailures) {
    struct Case {
        std::optional<ScriptedResponse> answer;
        std::string base;
        std::string starts;
    };
    // The status and a length of 100 arrive but no body follows. The request therefore fails while
    // the answer is being read, which gives "unexpected login response", whereas a listener that
    // sends nothing gives "starting login".
    ScriptedResponse stalled = ScriptedResponse::text(200, "");
    stalled.parts = {};
    stalled.declared_length = 100;
    stalled.stall = true;
    testing::SilentListener silent;
    const std::string closed = "http://127.0.0.1:" + std::to_string(testing::closed_port());
    for (const Case& c : std::vector<Case>{
             {ScriptedResponse::text(503, "down"), "", "starting login failed (HTTP 503): down"},
             {ScriptedResponse::json(200, R"({"auth_url":"https://idp.test/a"})"), "",
              "unexpected login response: missing field `session_id`"},
             {ScriptedResponse::json(200, R"({"auth_url":1,"session_id":"s"})"), "",
              "unexpected login response: invalid type"},
             // Every request is bounded: a service that never answers ends the sign-in.
             {stalled, "", "unexpected login response: "},
             {std::nullopt, "http://127.0.0.1:" + std::to_string(silent.port()), "starting login: "},
             {std::nullopt, closed, "starting login: "},
             // The token answer is the credential: https only, http only to this machine.
             {std::nullopt, "http://example.test/",
              "starting login: the account service is reached over https only"},
             {std::nullopt, "ftp://127.0.0.1:1",
              "starting login: the account service is reached over https only"},
         }) {
        // An empty answer also clears the one set by the previous case.
        start_answer_ = c.answer;
        auto result = sign_in(browser(), c.base);
        ASSERT_FALSE(result) << c.starts;
        EXPECT_TRUE(result.error().starts_with(c.starts)) << result.error();
    }
    // Holds over all cases together: no failed start announces a page or sends a poll.
    EXPECT_TRUE(login_urls().empty());
    EXPECT_TRUE(polls().empty());
}

TEST_F(BrowserSignIn, APollThatIsNeverAnsweredEndsTheSignIn) {
    hold_poll_ = true;
    auto result = sign_in(browser());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("polling for login: ")) << result.error();
}

// The 200 has arrived, so the error is about an unreadable token answer, with the same prefix as a
// body that is no JSON, and not about polling.
TEST_F(BrowserSignIn, ATokenAnswerThatNeverEndsEndsTheSignIn) {
    ScriptedResponse stalled = ScriptedResponse::text(200, "");
    stalled.parts = {};
    stalled.declared_length = 100;
    stalled.stall = true;
    polls_ = {stalled};
    auto result = sign_in(browser());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("unexpected token response: ")) << result.error();
}

TEST_F(BrowserSignIn, ABrowserThatFailsIsOnlyAWarning) {
    // With no browser, the first poll gets a 202. The sleep hook then visits the announced
    // address, which sets `finished_`, and the next poll gets the token.
    open_from_event_ = true;
    auto opener = browser(false);
    testing::StderrFile err(home_.root() / "stderr.txt");
    EXPECT_EQ(sign_in(opener), "browser sign-in (renewable)");
    EXPECT_EQ(err.text(), "warning: could not open a browser: no browser here\n");
    EXPECT_EQ(opener->opened(), std::vector<std::string>{kPage});
}

TEST_F(BrowserSignIn, ASignInPageThatIsNoWebAddressIsNotOpened) {
    struct Case {
        const char* page;
        auth::StoredCredential after;
    };
    // Plain http to another host is refused for opening, yet it still yields an issuer and a
    // client. The other two addresses yield neither, and the credential is stored without them.
    for (const Case& c : std::vector<Case>{
             {"file:///etc/passwd", {"at", "rt", std::nullopt, std::nullopt}},
             {"http://idp.test/authorize?client_id=abc", {"at", "rt", "https://idp.test", "abc"}},
             {"not a url", {"at", "rt", std::nullopt, std::nullopt}},
         }) {
        page_ = c.page;
        // The token comes with the first poll, since nobody visits the page in these cases.
        polls_ = {ScriptedResponse::json(200, R"({"access_token":"at","refresh_token":"rt"})")};
        auto opener = browser();
        testing::StderrFile err(home_.root() / "stderr.txt");
        EXPECT_EQ(sign_in(opener), "browser sign-in (renewable)") << c.page;
        EXPECT_TRUE(err.text().starts_with("warning: could not open a browser: not a web address\n"))
            << c.page;
        EXPECT_TRUE(opener->opened().empty()) << c.page;
        // Events pile up over the loop, so the last one belongs to this case. The address is
        // announced even when it is not opened.
        EXPECT_EQ(login_urls().back(), c.page);
        EXPECT_EQ(stored(), c.after) << c.page;
    }
}

}  // namespace
}  // namespace trelvin::app::account
