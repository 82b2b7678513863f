/*
 * Signs a person in as one long coroutine: it opens a session at the account service, shows the
 * returned address, polls until tokens arrive, stores them and resets what the process remembers
 * of the former sign-in. The helpers before it build requests, wait and turn bad answers into
 * text. The PKCE challenge goes out with the first request and the matching verifier with the
 * polls. At the end the order counts: the credential is stored before the caches are cleared, and
 * the caches are cleared before it is read back.
 */
#include "account/browser_sign_in.hpp"

#include <fmt/format.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <cstdio>

#include "account/email.hpp"
#include "account/sign_in_cache.hpp"
#include "auth/credential.hpp"
#include "auth/pkce.hpp"
#include "auth/sign_in_page.hpp"
#include "http/client.hpp"
#include "http/web_url.hpp"
#include "json/member.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "secrets/async.hpp"
#include "util/clock.hpp"

namespace trelvin::app::account {

json::ReadResult<void> read_value(const json::Node& node, StartResponse& out) {
    return json::read_record(
        node, "struct StartResponse",
        {json::required("auth_url", out.auth_url), json::required("session_id", out.session_id)});
}

namespace {

namespace asio = boost::asio;
using json::ordered_json;
using SignInResult = std::expected<std::string, std::string>;

// The service is outside the system: its answers are read up to this size.
constexpr std::size_t kMaxAnswerBytes = 1024 * 1024;

asio::awaitable<void> timer_sleep(std::chrono::milliseconds wait) {
    asio::steady_timer timer(co_await asio::this_coro::executor, wait);
    boost::system::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

http::Request json_post(const std::string& url, const ordered_json& body, const SignInWaits& waits) {
    http::Request request;
    request.method = "POST";
    request.url = url;
    request.headers.add("Content-Type", "application/json");
    auto text = json::write_compact(body);
    request.body = text ? std::move(*text) : std::string();
    request.connect_timeout = waits.connect;
    request.timeout = waits.total;
    request.max_body = kMaxAnswerBytes;
    // What the answer carries is a credential: it comes from this address only.
    request.follow_redirects = false;
    return request;
}

// Serves the failure paths: an unreadable body becomes empty text, so the HTTP status is still
// reported. A 503 whose body cannot be read gives "login failed (HTTP 503): ".
asio::awaitable<std::string> body_or_empty(http::Response& response) {
    auto raw = co_await response.read_all();
    co_return raw ? http::body_text(*raw, response.headers()) : std::string();
}

// The page goes to the browser only when it is a web address the desktop
// may be told to open; the window still shows it from the event.
asio::awaitable<void> open_sign_in_page(const AccountServices& services, std::shared_ptr<LinkOpener> opener,
                                        std::string url) {
    if (!http::may_carry_credential(url)) {
        std::fputs("warning: could not open a browser: not a web address\n", stderr);
        co_return;
    }
    if (!opener) co_return;
    // Named: g++ 12 destroys a temporary inside a co_await expression twice.
    auto job = [opener, url] { return opener->open_link(url); };
    // Opening blocks, so it runs on the blocking pool; the job holds its own copies of the opener
    // and the address. A failure is only printed, and the sign-in goes on to poll.
    auto opened = co_await services.runtime->run_blocking(std::move(job));
    if (!opened)
        std::fputs(fmt::format("warning: could not open a browser: {}\n", opened.error()).c_str(), stderr);
}

}  // namespace

// The address, the opener and the waits are taken by value because the coroutine outlives the call
// expression; `services` is a reference, so the caller must keep it, with a non-null runtime,
// until the coroutine ends.
asio::awaitable<SignInResult> browser_sign_in(const AccountServices& services, std::string base_url,
                                              std::shared_ptr<LinkOpener> opener, SignInWaits waits) {
    while (base_url.ends_with('/')) base_url.pop_back();
    if (!waits.sleep) waits.sleep = timer_sleep;
    // The token answer is the credential: it travels over https only.
    if (!http::may_carry_credential(base_url + std::string(kStartPath)))
        co_return std::unexpected(
            std::string("starting login: the account service is reached over https only"));
    auto client = http::http_client();
    const auth::PkcePair pkce = auth::make_pkce_pair();

    ordered_json start_body = ordered_json::object();
    start_body["code_challenge"] = pkce.challenge;
    start_body["code_challenge_method"] = "S256";
    http::Request start_request = json_post(base_url + std::string(kStartPath), start_body, waits);
    auto started = co_await client->send(std::move(start_request));
    if (!started) co_return std::unexpected("starting login: " + started.error().text());
    if (started->status() < 200 || started->status() > 299) {
        const long status = started->status();
        const std::string body = co_await body_or_empty(*started);
        co_return std::unexpected(fmt::format("starting login failed (HTTP {}): {}", status, body));
    }
    auto start_raw = co_await started->read_all();
    if (!start_raw) co_return std::unexpected("unexpected login response: " + start_raw.error().text());
    auto start = json::from_text<StartResponse>(*start_raw);
    if (!start) co_return std::unexpected("unexpected login response: " + start.error().message());

    if (services.events) services.events->emit("login-url", start->auth_url);
    co_await open_sign_in_page(services, opener, start->auth_url);

    // The clock starts once the page was handed over, so the start request and the opening do not
    // use up the person's time.
    const auto deadline = util::monotonic_now() + waits.deadline;
    ordered_json poll_body = ordered_json::object();
    poll_body["session_id"] = start->session_id;
    poll_body["code_verifier"] = pkce.verifier;
    const std::string poll_url = base_url + std::string(kTokenPollPath);
    std::optional<http::Response> answer;
    for (;;) {
        http::Request poll_request = json_post(poll_url, poll_body, waits);
        auto polled = co_await client->send(std::move(poll_request));
        if (!polled) co_return std::unexpected("polling for login: " + polled.error().text());
        const long status = polled->status();
        if (status == 202 || status == 429) {
            // Checked only after an unfinished answer, so a late success still counts. With the
            // defaults, a 202 at 299 s sleeps 2 s and polls again at about 301 s: a 200 then signs
            // in, another 202 times out.
            if (util::monotonic_now() >= deadline)
                co_return std::unexpected(
                    std::string("login timed out; the browser sign-in was not completed"));
            // The longer wait holds for one round: after a 429 the next 202 brings back the
            // shorter one.
            const std::chrono::milliseconds wait = status == 202 ? waits.pending : waits.slow_down;
            co_await waits.sleep(wait);
            continue;
        }
        if (status < 200 || status > 299) {
            const std::string body = co_await body_or_empty(*polled);
            co_return std::unexpected(fmt::format("login failed (HTTP {}): {}", status, body));
        }
        // Moved out because `polled` ends with this round; the loop is left by break only here, so
        // `answer` is set below.
        answer.emplace(std::move(*polled));
        break;
    }

    auto token_raw = co_await answer->read_all();
    if (!token_raw) co_return std::unexpected("unexpected token response: " + token_raw.error().text());
    auto tokens = json::read(*token_raw);
    if (!tokens) co_return std::unexpected("unexpected token response: " + tokens.error().message());
    auto access_token = json::string_member(*tokens, "access_token");
    if (!access_token) co_return std::unexpected(std::string("login response carried no access token"));

    // The issuer and the client id come from the sign-in address, not from the token answer; they
    // are stored beside the tokens, and the issuer is what the profile lookup asks for later.
    auth::IssuerAndClientId ids = auth::issuer_and_client_id(start->auth_url);
    auth::StoredCredential stored{std::move(*access_token), json::string_member(*tokens, "refresh_token"),
                                  std::move(ids.issuer), std::move(ids.client_id)};
    const bool renewable = stored.refresh_token.has_value();
    std::string entry = auth::write_stored_credential(stored);
    if (entry.empty())
        co_return std::unexpected(std::string("encoding the credential: the tokens are not UTF-8 text"));

    std::string credential_name(auth::kCredentialEntry), api_key_name(auth::kApiKeyEntry);
    // Stored before the API key entry is removed: if this write fails, an API key kept from before
    // is still there.
    auto set = co_await secrets::set_async(*services.runtime, services.secrets, std::move(credential_name),
                                           std::move(entry));
    if (!set) co_return std::unexpected(set.error().message());
    auto removed =
        co_await secrets::remove_async(*services.runtime, services.secrets, std::move(api_key_name));
    if (!removed) co_return std::unexpected(removed.error().message());

    // Without the clear, the next call could hand back the former credential from the cache.
    // Reading through the cache then also proves that the stored entry can be read back.
    co_await clear_sign_in_cache();
    auto loaded = co_await cached_credentials(services);
    if (!loaded) co_return std::unexpected(std::string("signed in, but no credential was stored"));
    // An address that cannot be checked counts as unconfirmed until it can.
    auto confirmed = co_await lookup_email_confirmed(services);
    // Set on either outcome, so a marker left from a former account does not decide: a confirmed
    // address removes it, a failed lookup writes it.
    set_email_confirmed(confirmed && *confirmed);

    co_return std::string(renewable ? "browser sign-in (renewable)" : "browser sign-in");
}

}  // namespace trelvin::app::account
