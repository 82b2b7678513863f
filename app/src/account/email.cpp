/*
 * Keeps the last answer to whether the account's e-mail address is confirmed as an empty marker
 * file, and has the confirmation e-mail sent again on request. The lookup and the resend both
 * start from the cached credential and take its current token for each attempt, so a renewal
 * between two attempts is picked up. They differ in when they renew: the lookup after a failed
 * profile request, the resend only after a 401.
 */
#include "account/email.hpp"

#include <fmt/format.h>

#include <fstream>
#include <system_error>

#include "account/sign_in_cache.hpp"
#include "http/client.hpp"
#include "http/web_url.hpp"
#include "json/member.hpp"
#include "json/reader.hpp"
#include "paths/paths.hpp"
#include "profile/profile.hpp"

namespace trelvin::app::account {

namespace {

namespace fs = std::filesystem;

// The service is outside the system: its answer is read up to this size.
constexpr std::size_t kMaxResendAnswerBytes = 64 * 1024;

// A token that cannot be had becomes an empty one and the request is still made; if it fails, the
// caller renews the credential and comes back here once.
boost::asio::awaitable<Result<profile::AccountProfile>> profile_with_current_token(
    auth::AccountCredential& credential, std::string issuer) {
    auto token = co_await credential.current_key();
    // Named: g++ 12 destroys a temporary inside a co_await expression twice.
    std::string bearer = token ? std::move(*token) : std::string();
    co_return co_await profile::fetch_profile(std::move(issuer), std::move(bearer));
}

// The answer's status and body; none when nothing came back in time, or
// when the address may not carry the token.
struct ResendAnswer {
    long status = 0;
    std::string body;
};
boost::asio::awaitable<std::optional<ResendAnswer>> send_resend(const std::string& url,
                                                                const std::string& token,
                                                                const ResendLimits& limits) {
    if (!http::may_carry_credential(url)) co_return std::nullopt;
    http::Request request;
    request.method = "POST";
    request.url = url;
    request.headers.add("Authorization", "Bearer " + token);
    request.connect_timeout = limits.timeout;
    request.timeout = limits.timeout;
    request.max_body = kMaxResendAnswerBytes;
    // The bearer token stays with the configured address.
    request.follow_redirects = false;
    auto client = http::http_client();
    auto response = co_await client->send(std::move(request));
    if (!response) co_return std::nullopt;
    ResendAnswer answer{response->status(), {}};
    auto body = co_await response->read_all();
    // An unreadable body still leaves the status, so a 401 leads to a renewal and a 429 to
    // "too_soon".
    if (body) answer.body = std::move(*body);
    co_return answer;
}

}  // namespace

fs::path email_marker_path() { return paths::config_dir() / kEmailMarker; }

void set_email_confirmed(bool confirmed) {
    std::error_code ignored;
    if (confirmed) {
        fs::remove(email_marker_path(), ignored);
        return;
    }
    fs::create_directories(paths::config_dir(), ignored);
    // Only presence counts: opening the stream creates the file or empties it, and the temporary
    // closes it at once.
    std::ofstream(email_marker_path(), std::ios::binary | std::ios::trunc);
}

// An error while looking counts as no marker, which reads as confirmed.
bool email_marker_present() {
    std::error_code error;
    const fs::file_status status = fs::status(email_marker_path(), error);
    return !error && fs::exists(status);
}

boost::asio::awaitable<std::expected<bool, std::string>> lookup_email_confirmed(
    const AccountServices& services) {
    auto credential = co_await cached_credentials(services);
    if (!credential) co_return std::unexpected(std::string(kSignInFirst));
    auto issuer = co_await credential->credential_issuer();
    if (!issuer) co_return true;
    auto fetched = co_await profile_with_current_token(*credential, *issuer);
    if (!fetched) {
        auto renewed = co_await credential->renew();
        if (renewed) {
            // The helper takes the token afresh, so this request carries the renewed one. If it
            // fails too, its error replaces the first; if the renewal failed, the first error is
            // reported.
            auto again = co_await profile_with_current_token(*credential, *issuer);
            fetched = std::move(again);
        }
    }
    if (!fetched) co_return std::unexpected(fetched.error().message());
    co_return fetched->email_verified;
}

boost::asio::awaitable<std::expected<bool, std::string>> email_unconfirmed(const AccountServices& services,
                                                                           bool recheck) {
    if (recheck) {
        auto confirmed = co_await lookup_email_confirmed(services);
        if (!confirmed) co_return std::unexpected(std::move(confirmed.error()));
        set_email_confirmed(*confirmed);
    }
    // The sense is opposite to the lookup's: a confirmed address removes the marker, and this
    // gives false.
    co_return email_marker_present();
}

// A body that is not JSON counts as saying nothing. 200 with status "sent" gives "sent", 200 with
// an unknown word "failed"; 429 is "too_soon" whatever the body says; 503 with "not_configured"
// gives that word.
std::string confirmation_outcome(std::uint16_t status, std::string_view body) {
    std::optional<std::string> said;
    if (auto value = json::read(body)) said = json::string_member(*value, "status");
    if (status >= 200 && status <= 299) {
        if (said == "already_verified" || said == "sent") return *said;
        return "failed";
    }
    if (status == 429) return "too_soon";
    if (said == "not_configured") return "not_configured";
    return "failed";
}

boost::asio::awaitable<std::expected<std::string, std::string>> resend_confirmation(
    const AccountServices& services, std::string base_url, ResendLimits limits) {
    auto credential = co_await cached_credentials(services);
    if (!credential) co_return std::unexpected(std::string(kSignInFirst));
    const std::string url = base_url + "/auth/resend-verification";
    std::optional<ResendAnswer> answer;
    // At most two requests: a first 401 renews and goes round again, a second one stops the loop.
    // When the renewal fails, the first 401 is judged below.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto token = co_await credential->current_key();
        const std::string bearer = token ? std::move(*token) : std::string();
        answer = co_await send_resend(url, bearer, limits);
        if (!answer) co_return std::string("failed");
        if (answer->status != 401 || attempt > 0) break;
        auto renewed = co_await credential->renew();
        if (!renewed) break;
    }
    co_return confirmation_outcome(static_cast<std::uint16_t>(answer->status), answer->body);
}

}  // namespace trelvin::app::account
