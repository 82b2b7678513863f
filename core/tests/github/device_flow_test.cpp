/*
 * Drives the device sign-in from the code request to the stored record without sleeping or opening
 * a browser. The hooks stand in for the three outward steps, showing the code, opening a page and
 * waiting, and each one notes what it was given. Waiting moves the test clock, so pauses count
 * towards the code's expiry and the token's. A test sets the device code answer, queues one token
 * answer for each poll it expects, calls sign_in, and then compares the notes, the requests and
 * the record.
 */
#include "github/device_flow.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "github_fixture.hpp"

namespace trelvin::github {
namespace {

using json::ordered_json;

// The constructor signs gh out, so a result cannot come from there, and makes "t" a token of the
// account ada. The hooks capture this and write to the lists under the mutex; the tests read the
// lists without it, after sign_in has returned.
class DeviceFlow : public GithubTest {
protected:
    DeviceFlow() {
        gh_signed_in(std::nullopt);
        fake_.add_account("t", "ada");
        hooks_.show_code = [this](const ordered_json& payload) {
            std::lock_guard lock(mutex_);
            shown_.push_back(payload);
        };
        hooks_.open = [this](const std::string& url) -> std::expected<void, std::string> {
            std::lock_guard lock(mutex_);
            opened_.push_back(url);
            return {};
        };
        // Steps the clock instead of sleeping.
        hooks_.wait = [this](std::chrono::seconds pause) -> boost::asio::awaitable<void> {
            {
                std::lock_guard lock(mutex_);
                waits_.push_back(pause.count());
            }
            // Without this step time would stand still and a code could not expire.
            clock_.advance(pause);
            co_return;
        };
    }

    // Starts from a complete answer and applies the changes in extra: a null removes the key, any
    // other value replaces or adds it. Passing interval as null, for instance, gives an answer
    // with no interval at all.
    void device_code(ordered_json extra = ordered_json::object()) {
        ordered_json answer{{"device_code", "dc"},
                            {"user_code", "WDJB-MJHT"},
                            {"verification_uri", fake_.base_url() + "/login/device"},
                            {"interval", 1},
                            {"expires_in", 900}};
        for (auto& [key, value] : extra.items())
            if (value.is_null())
                answer.erase(key);
            else
                answer[key] = value;
        fake_.set_device_code(answer);
    }

    Result<GithubStatus> sign_in() { return run(github_device_sign_in(access_, "cid", "slug", hooks_)); }

    std::mutex mutex_;
    std::vector<ordered_json> shown_;
    std::vector<std::string> opened_;
    std::vector<std::int64_t> waits_;
    DeviceFlowHooks hooks_;
};

TEST_F(DeviceFlow, PollsUntilTheTokenThenStoresAndChecksTheApp) {
    device_code();
    fake_.push_token_answer({{"error", "authorization_pending"}});
    fake_.push_token_answer({{"error", "slow_down"}, {"interval", 10}});
    fake_.push_token_answer({{"error", "slow_down"}});
    // The token wins even though the same answer holds an error field.
    fake_.push_token_answer(
        {{"access_token", "t"}, {"refresh_token", "r"}, {"expires_in", 28800}, {"error", "x"}});
    // A count of zero means the App is not installed anywhere, which is why its installation page
    // is opened after the code page.
    fake_.set_installations({{"total_count", 0}});

    auto status = sign_in();
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(*status, (GithubStatus{true, "ada"}));
    // Every poll is preceded by a wait. The first takes the interval of 1, "authorization_pending"
    // keeps it, "slow_down" with an interval sets 10, and "slow_down" without one adds 5 to make
    // 15.
    EXPECT_EQ(waits_, (std::vector<std::int64_t>{1, 1, 10, 15}));
    ASSERT_EQ(shown_.size(), 1u);
    // Comparing the dumps also fixes the order of the keys and shows that the device code itself
    // is not handed to the hook.
    EXPECT_EQ(shown_[0].dump(), ordered_json({{"user_code", "WDJB-MJHT"},
                                              {"verification_uri", fake_.base_url() + "/login/device"}})
                                    .dump());
    EXPECT_EQ(opened_, (std::vector<std::string>{fake_.base_url() + "/login/device",
                                                 fake_.base_url() + "/apps/slug/installations/new"}));
    // The four waits add up to 1 + 1 + 10 + 15 = 27 seconds, and the token's lifetime is counted
    // from that moment.
    EXPECT_EQ(read_stored_text(*entry()), (Stored{"ada", "t", "r", kNow + 27 + 28800, "cid"}));

    EXPECT_EQ(fake_.requests_to("/login/device/code").at(0).body, R"({"client_id":"cid","scope":"repo"})");
    const auto polls = fake_.requests_to("/login/oauth/access_token");
    ASSERT_EQ(polls.size(), 4u);
    EXPECT_EQ(
        polls[0].body,
        R"({"client_id":"cid","device_code":"dc","grant_type":"urn:ietf:params:oauth:grant-type:device_code"})");
    EXPECT_EQ(fake_.requests_to("/user/installations").at(0).target, "/user/installations?per_page=1");
}

TEST_F(DeviceFlow, WithoutARefreshTokenTheRecordHoldsLoginAndToken) {
    // With no interval in the answer the wait is 5 seconds, and a missing user code is shown as an
    // empty string.
    device_code({{"user_code", nullptr}, {"interval", nullptr}});
    // An expiry is of use only together with a refresh token, so expires_in is dropped here and
    // the client id is not stored either.
    fake_.push_token_answer({{"access_token", "t"}, {"expires_in", 28800}});
    auto status = sign_in();
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(waits_, (std::vector<std::int64_t>{5}));
    EXPECT_EQ(shown_.at(0)["user_code"], "");
    EXPECT_EQ(read_stored_text(*entry()), (Stored{"ada", "t", {}, {}, {}}));
    // The App is installed: only the code page was opened.
    EXPECT_EQ(opened_.size(), 1u);
}

TEST_F(DeviceFlow, Refusals) {
    struct Case {
        ordered_json device;
        ordered_json poll;
        std::string error;
    };
    // Empty braces give a JSON null: for device they change nothing, for poll they mean that no
    // token request may be sent. An error_description is preferred to the bare error code, and an
    // error that is not a string counts as an answer without a token.
    const std::vector<Case> cases{
        {{}, {{"error", "access_denied"}}, "provider error: The sign-in was declined in the browser."},
        {{},
         {{"error", "expired_token"}, {"error_description", "The code has expired."}},
         "provider error: GitHub refused the sign-in: The code has expired."},
        {{},
         {{"error", "unsupported_grant_type"}},
         "provider error: GitHub refused the sign-in: unsupported_grant_type"},
        {{}, {{"error", 5}}, "provider error: GitHub's answer held no token"},
        {{{"device_code", 5}}, {}, "provider error: GitHub's answer held no device code"},
        // The code expires before the first wait ends: no token is asked for.
        {{{"expires_in", 1}, {"interval", 5}},
         {},
         "provider error: The sign-in code expired before it was entered. Try again."},
    };
    for (const auto& c : cases) {
        testing::FakeGithub fake;
        // sign_in reads the site from access_, so this has to come before the call.
        access_.site = {fake.base_url(), fake.base_url()};
        ordered_json answer{{"device_code", "dc"}, {"interval", 0}};
        for (auto& [key, value] : c.device.items()) answer[key] = value;
        fake.set_device_code(answer);
        // In the expiry case the first wait moves the clock by 5 seconds while the code lasts 1,
        // so the flow ends before its first poll.
        if (!c.poll.is_null()) fake.push_token_answer(c.poll);
        auto status = sign_in();
        ASSERT_FALSE(status) << c.error;
        EXPECT_EQ(status.error().message(), c.error);
        EXPECT_EQ(fake.requests_to("/login/oauth/access_token").size(), c.poll.is_null() ? 0u : 1u)
            << c.error;
        EXPECT_EQ(entry(), std::nullopt);
    }
}

TEST_F(DeviceFlow, APlainHttpPageElsewhereIsShownButNotOpened) {
    // The sign-in still goes on to its token, because the person can open the page shown to them
    // by hand.
    device_code({{"verification_uri", "http://192.0.2.1/login/device"}});
    fake_.push_token_answer({{"access_token", "t"}});
    auto status = sign_in();
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(shown_.at(0)["verification_uri"], "http://192.0.2.1/login/device");
    EXPECT_TRUE(opened_.empty());
    EXPECT_TRUE(may_open_sign_in_page("https://example.com/device", access_.site));
    // This address begins with the site's own as text, so a bare prefix comparison would accept
    // it. The host and port have to match as a whole.
    EXPECT_FALSE(may_open_sign_in_page(fake_.base_url() + ".evil/x", access_.site));
}

TEST_F(DeviceFlow, BlankSettingsTakeTheBuiltInApp) {
    // A setting is trimmed before it is judged, so two spaces count as unset, just like no value,
    // and a real one loses its line feed.
    EXPECT_EQ(setting_or_default(std::string("  "), "built-in"), "built-in");
    EXPECT_EQ(setting_or_default(std::nullopt, "built-in"), "built-in");
    EXPECT_EQ(setting_or_default(std::string(" mine\n"), "built-in"), "mine");
    // Only the lengths are checked, which is enough to notice a built-in value that went empty or
    // was cut short.
    EXPECT_EQ(config::kDefaultGithubClientId.size(), 20u);
    EXPECT_EQ(config::kDefaultGithubAppSlug.size(), 10u);
}

}  // namespace
}  // namespace trelvin::github
