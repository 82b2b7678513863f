/*
 * Signs the user in with a device code: asks GitHub for one, shows it, opens the page where it is
 * entered, then polls until a token is granted, the sign-in is refused or the code runs out. The
 * granted token goes through connect_github_token, which names the account and stores it; a grant
 * with a refresh token is then stored again in full. Last comes the installation check, which
 * takes its token from the store and so must follow those writes. Display, browser and waits are
 * reached through the hooks.
 */
#include "github/device_flow.hpp"

#include <fmt/format.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>

#include "http/web_url.hpp"
#include "json/member.hpp"
#include "util/ascii.hpp"
#include "util/clock.hpp"
#include "util/text.hpp"

namespace trelvin::github {

namespace {

namespace asio = boost::asio;
using json::ordered_json;

// GitHub's own values are minutes; a number past a day is not a wait
// anyone meant, and would overflow the clock's arithmetic.
constexpr std::uint64_t kLongestSeconds = 24 * 60 * 60;

// Zero counts as a value. A missing member, -1, 5.5 or a string gives none, and the callers then
// put in their own default.
std::optional<std::uint64_t> non_negative(const ordered_json* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value->get<std::int64_t>());
    return std::nullopt;
}

// The cut comes before the conversion, because a large unsigned count may not fit the signed one
// of the duration: 900 stays 900, 90000 becomes 86400.
std::chrono::seconds bounded(std::uint64_t seconds) {
    return std::chrono::seconds(std::min(seconds, kLongestSeconds));
}

asio::awaitable<void> open_page(async::Runtime& runtime, const DeviceFlowHooks& hooks, std::string url,
                                bool warn) {
    // Starts out as a failure, so a missing open hook takes the same warning path as a browser
    // that would not start.
    std::expected<void, std::string> opened =
        std::unexpected(std::string("no handler for web addresses is available"));
    if (hooks.open) {
        // Named: g++ 12 destroys a temporary inside a co_await expression twice.
        auto job = [&hooks, url] { return hooks.open(url); };
        // The job holds hooks by reference and its own copy of the address; awaiting it here keeps
        // the hooks alive until the pool has run it.
        opened = co_await runtime.run_blocking(std::move(job));
    }
    if (!opened && warn)
        std::fprintf(stderr, "warning: could not open a browser: %s\n", opened.error().c_str());
}

// Skipped silently on any failure: the sign-in stands without it.
asio::awaitable<void> check_installation(const GithubAccess& access, const std::string& app_slug,
                                         const DeviceFlowHooks& hooks) {
    auto token = co_await current_github_token(access);
    // The first test is a failed lookup, the second a lookup that found no token.
    if (!token || !*token) co_return;
    auto client = github_client(**token);
    if (!client) co_return;
    // One entry per page is enough, as the answer's "total_count" is what is read.
    std::string url = access.site.api_base + "/user/installations?per_page=1";
    auto answer = co_await github_get(*client, std::move(url), "GitHub refused the installation check");
    if (!answer) co_return;
    const ordered_json* total = json::find_member(*answer, "total_count");
    // A missing or non-numeric count is treated like 0, so the installation page is opened then
    // too.
    const bool installed = total && ((total->is_number_unsigned() && total->get<std::uint64_t>() > 0) ||
                                     (total->is_number_integer() && total->get<std::int64_t>() > 0));
    if (installed) co_return;
    std::string page = fmt::format("{}/apps/{}/installations/new", access.site.web_base, app_slug);
    co_await open_page(*access.runtime, hooks, std::move(page), false);
}

}  // namespace

// The device code is the one member the flow cannot do without; the others fall back, so an
// "interval" of -1 becomes 5 and a missing "expires_in" becomes 900.
std::optional<DeviceCode> read_device_code(const ordered_json& answer, const GithubSite& site,
                                           std::string client_id) {
    const std::string* device_code = json::find_string_member(answer, "device_code");
    if (device_code == nullptr) return std::nullopt;
    DeviceCode code;
    code.device_code = *device_code;
    code.user_code = json::string_member(answer, "user_code").value_or("");
    code.verification_uri =
        json::string_member(answer, "verification_uri").value_or(site.web_base + "/login/device");
    code.interval = non_negative(json::find_member(answer, "interval")).value_or(5);
    code.expires_in = non_negative(json::find_member(answer, "expires_in")).value_or(900);
    code.client_id = std::move(client_id);
    return code;
}

bool may_open_sign_in_page(std::string_view url, const GithubSite& site) {
    // The added slash ends the host name, so a longer host that merely begins with the web host's
    // text does not match here and has to pass the https test.
    if (url.starts_with(site.web_base + "/")) return true;
    auto parsed = http::parse_web_url(url);
    return parsed && util::ascii_iequal(parsed->scheme(), "https");
}

// Waits on the calling coroutine's own executor, so the thread is free for other work meanwhile.
asio::awaitable<void> timer_wait(std::chrono::seconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

// A value of blanks gives the fallback, and " abc " gives "abc". The view points into value and is
// copied on return.
std::string setting_or_default(const std::optional<std::string>& value, std::string_view fallback) {
    std::string_view trimmed = value ? util::trim(*value) : std::string_view();
    return std::string(trimmed.empty() ? fallback : trimmed);
}

asio::awaitable<Result<GithubStatus>> github_device_sign_in(const GithubAccess& access, std::string client_id,
                                                            std::string app_slug, DeviceFlowHooks hooks) {
    if (!hooks.wait) hooks.wait = timer_wait;
    ordered_json ask{{"client_id", client_id}, {"scope", "repo"}};
    std::string path = "/login/device/code";
    auto requested = co_await github_oauth_post(access.site.web_base, std::move(path), std::move(ask));
    auto answer = CO_TRY(std::move(requested));
    auto code = read_device_code(answer, access.site, client_id);
    if (!code) co_return std::unexpected(CoreError::provider("GitHub's answer held no device code"));

    if (hooks.show_code) {
        ordered_json shown{{"user_code", code->user_code}, {"verification_uri", code->verification_uri}};
        hooks.show_code(shown);
    }
    if (may_open_sign_in_page(code->verification_uri, access.site))
        co_await open_page(*access.runtime, hooks, code->verification_uri, true);
    else
        std::fprintf(
            stderr,
            "warning: the sign-in page GitHub named is neither https nor on GitHub's web host; it was "
            "not opened, and the window shows it\n");

    // The monotonic clock keeps a change of the system time from stretching or shortening the
    // code's life.
    const auto deadline = util::monotonic_now() + bounded(code->expires_in);
    std::uint64_t interval = code->interval;
    ordered_json granted;
    for (;;) {
        const auto pause = bounded(interval);
        co_await hooks.wait(pause);
        // Checked after the wait and before the request, so a code that ran out during the pause
        // is not sent again.
        if (util::monotonic_now() > deadline)
            co_return std::unexpected(
                CoreError::provider("The sign-in code expired before it was entered. Try again."));
        ordered_json poll{{"client_id", client_id},
                          {"device_code", code->device_code},
                          {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}};
        std::string token_path(kTokenPath);
        auto polled =
            co_await github_oauth_post(access.site.web_base, std::move(token_path), std::move(poll));
        // A transport failure or refused request ends the sign-in; the two waiting states below
        // arrive as parsed answers with an "error" member.
        auto reply = CO_TRY(std::move(polled));
        if (json::find_string_member(reply, "access_token")) {
            granted = std::move(reply);
            break;
        }
        const std::string* error = json::find_string_member(reply, "error");
        if (error == nullptr) co_return std::unexpected(CoreError::provider("GitHub's answer held no token"));
        if (*error == "authorization_pending") continue;
        if (*error == "slow_down") {
            // The reply's own interval wins; otherwise 5 becomes 10, then 15. The cap before the
            // addition keeps a huge interval from wrapping round to a tiny one.
            interval = non_negative(json::find_member(reply, "interval"))
                           .value_or(std::min(interval, kLongestSeconds) + 5);
            continue;
        }
        if (*error == "access_denied")
            co_return std::unexpected(CoreError::provider("The sign-in was declined in the browser."));
        const std::string* description = json::find_string_member(reply, "error_description");
        co_return std::unexpected(CoreError::provider(
            fmt::format("GitHub refused the sign-in: {}", description ? *description : *error)));
    }

    // The loop is left by break solely when "access_token" is a string, so the pointer is not
    // null. The token is trimmed here because it may be stored again below, where
    // connect_github_token's own trimming does not reach.
    const std::string token(util::trim(*json::find_string_member(granted, "access_token")));
    auto connected = co_await connect_github_token(access, token);
    auto login = CO_TRY(std::move(connected));
    if (const std::string* refresh = json::find_string_member(granted, "refresh_token")) {
        // Replaces the record connect_github_token has just written, which holds login and token
        // alone. The client id goes in because a later refresh has to send it.
        Stored full{login, token, *refresh, expiry_from(granted), client_id};
        auto stored = co_await store_github_token(access, std::move(full));
        CO_TRY_VOID(std::move(stored));
    }
    // Its outcome does not change the result: the account is connected by now.
    co_await check_installation(access, app_slug, hooks);
    co_return GithubStatus{true, login};
}

}  // namespace trelvin::github
