#include "auth/renewal.hpp"

#include <fmt/format.h>

#include "auth/credential.hpp"
#include "auth/oauth_error.hpp"
#include "http/response.hpp"
#include "http/web_url.hpp"
#include "json/member.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "secrets/async.hpp"

namespace trelvin::auth {

namespace {

using json::ordered_json;

std::unexpected<SignInError> failed(std::string text) {
    return std::unexpected(SignInError::failed(std::move(text)));
}

bool revokes(long status, std::string_view body) {
    if (status != 400 && status != 401 && status != 403) return false;
    auto value = json::read(body);
    return value && value->is_object() && json::string_member(*value, "error") == "invalid_grant";
}

}  // namespace

std::string renewal_request_body(std::string_view client_id, std::string_view refresh_token) {
    ordered_json body = ordered_json::object();
    body["grant_type"] = "refresh_token";
    body["client_id"] = client_id;
    body["refresh_token"] = refresh_token;
    auto text = json::write_compact(body);
    return text ? std::move(*text) : std::string();
}

boost::asio::awaitable<std::expected<void, SignInError>> AccountCredential::renew() {
    if (kind_ == CredentialKind::ApiKey) co_return std::unexpected(SignInError::sign_in_again());
    // Held to the end, request included: readers then get the renewed token.
    auto guard = co_await lock_.write();

    // Another holder (or another run) may have renewed already, or a rewrite
    // of ours failed: a stored token that differs is taken over as it is.
    auto entry = co_await secrets::get_async(rt_, store_, std::string(kCredentialEntry));
    if (entry && *entry) {
        auto stored = read_stored_credential(**entry);
        if (stored && stored->access_token != state_.access_token) {
            state_ = std::move(*stored);
            co_return std::expected<void, SignInError>();
        }
    }

    if (!state_.refresh_token) co_return std::unexpected(SignInError::no_refresh_token());
    if (!state_.issuer || !state_.client_id)
        co_return failed("the sign-in did not record which identity provider issued it");
    const std::string issuer = *state_.issuer;

    http::Request request;
    request.method = "POST";
    request.url = issuer + std::string(kTokenPath);
    if (!http::may_carry_credential(request.url))
        co_return failed(fmt::format("could not reach {}: the sign-in is renewed over https only", issuer));
    request.headers.add("Content-Type", "application/json");
    request.body = renewal_request_body(*state_.client_id, *state_.refresh_token);
    request.connect_timeout = limits_.connect;
    request.timeout = limits_.total;
    request.max_body = kMaxRenewalAnswerBytes;
    // The refresh token goes to the issuer and nowhere else.
    request.follow_redirects = false;

    auto response = co_await client_->send(std::move(request));
    if (!response) co_return failed(fmt::format("could not reach {}: {}", issuer, response.error().text()));
    const long status = response->status();
    auto raw = co_await response->read_all();

    if (status < 200 || status > 299) {
        const std::string body = raw ? http::body_text(*raw, response->headers()) : std::string();
        std::string message = oauth_error_text(body);
        if (revokes(status, body)) co_return std::unexpected(SignInError::revoked(std::move(message)));
        co_return failed(fmt::format("{} refused the renewal (HTTP {}): {}", issuer, status, message));
    }
    if (!raw) co_return failed("unexpected renewal response: " + raw.error().text());
    auto answer = json::read(*raw);
    if (!answer) co_return failed("unexpected renewal response: " + answer.error().message());
    auto access_token = json::string_member(*answer, "access_token");
    if (!access_token) co_return failed("the renewal response carried no access token");

    state_.access_token = std::move(*access_token);
    if (auto rotated = json::string_member(*answer, "refresh_token"))
        state_.refresh_token = std::move(*rotated);
    // A failed rewrite leaves the renewed token in memory for this run; the
    // next renewal then finds the older stored one and takes it back.
    auto written = co_await secrets::set_async(rt_, store_, std::string(kCredentialEntry),
                                               write_stored_credential(state_));
    (void)written;
    co_return std::expected<void, SignInError>();
}

}  // namespace trelvin::auth
