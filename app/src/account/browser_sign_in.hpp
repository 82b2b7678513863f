#pragma once
// Signing in to the account in the browser: the OAuth authorization-code
// flow with PKCE in its desktop form. The account service opens a sign-in
// session, the person signs in on its page, and the service is polled until
// the session yields the tokens, which become the stored credential.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "account/link_opener.hpp"
#include "account/services.hpp"

namespace trelvin::app::account {

inline constexpr std::string_view kStartPath = "/desktop/auth/start";
inline constexpr std::string_view kTokenPollPath = "/desktop/auth/token";

// The start answer; other members are ignored.
struct StartResponse {
    std::string auth_url;
    std::string session_id;
};

// The waits of the sign-in; tests shorten them or move a test clock in
// `sleep` instead of sleeping. The deadline is read on util::monotonic_now.
struct SignInWaits {
    std::chrono::milliseconds pending = std::chrono::seconds(2);     // after a 202
    std::chrono::milliseconds slow_down = std::chrono::seconds(10);  // after a 429
    std::chrono::milliseconds deadline = std::chrono::seconds(300);
    // Each request's own bounds, so a stalled service cannot keep the
    // sign-in running for good.
    std::chrono::milliseconds connect = std::chrono::seconds(30);
    std::chrono::milliseconds total = std::chrono::seconds(60);
    // Empty: an asynchronous sleep on the runtime's timer.
    std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)> sleep;
};

// `base_url` is the configured service base (its trailing "/" are dropped);
// the event "login-url" carries the sign-in page. A null opener only means
// no browser opens. "browser sign-in (renewable)" or "browser sign-in", or
// the failure's text.
boost::asio::awaitable<std::expected<std::string, std::string>> browser_sign_in(
    const AccountServices& services, std::string base_url, std::shared_ptr<LinkOpener> opener,
    SignInWaits waits = {});

}  // namespace trelvin::app::account
