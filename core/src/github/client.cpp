/*
 * Sends requests to GitHub and turns each outcome into a response, parsed JSON or an error for the
 * person. github_get and github_oauth_post build a request and pass it to github_request, which
 * sends it through github_send and parses the body. The client's carries_credential flag decides
 * the transport rules, so it must be set whenever a header or a body holds a secret. Statuses
 * outside 200 to 299 become errors in github_send, before github_request parses a body.
 */
#include "github/client.hpp"

#include <fmt/format.h>

#include <chrono>

#include "http/web_url.hpp"
#include "json/member.hpp"
#include "json/reader.hpp"
#include "util/chars.hpp"
#include "util/clock.hpp"
#include "util/text.hpp"

namespace trelvin::github {

namespace {

namespace asio = boost::asio;
using json::ordered_json;
using namespace std::chrono_literals;

// GitHub sets no limits of its own; these keep a dead network from holding
// a command for ever.
constexpr std::chrono::milliseconds kConnectTimeout = 30s;
constexpr http::LowSpeed kLowSpeed{1, 60s};
// Answers are read whole; a repository list of 100 entries is well under it.
constexpr std::size_t kMaxAnswerBytes = 32 * 1024 * 1024;
constexpr std::size_t kMaxRefusalBytes = 1024 * 1024;
// Applies to a refusal body without a JSON "message", such as an HTML page from a proxy.
constexpr std::size_t kRefusalChars = 200;

// Paths are appended directly to a base, as in github_oauth_post, so a slash left here would be
// doubled when the path starts with one.
std::string without_trailing_slash(std::string text) {
    while (text.ends_with('/')) text.pop_back();
    return text;
}

// A line break inside a value could end the header and begin another. Tab is allowed, and so are
// bytes from 0x80 up; the unsigned cast keeps those from comparing as negative numbers below 0x20.
bool header_safe(std::string_view value) {
    for (char c : value) {
        auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t') || u == 0x7f) return false;
    }
    return true;
}

CoreError unreachable(std::string_view text) {
    return CoreError::provider(fmt::format("could not reach GitHub: {}", text));
}

}  // namespace

GithubSite site_of(const config::GithubConfig& config) {
    return {without_trailing_slash(config.github_api_base), without_trailing_slash(config.github_web_base)};
}

Result<GithubClient> github_client(std::string_view token) {
    std::string authorization = fmt::format("Bearer {}", token);
    // Checked before a client exists, so a token with a stray line feed gives a configuration
    // error and nothing is sent.
    if (!header_safe(authorization))
        return std::unexpected(CoreError::config("That token holds characters a header cannot."));
    GithubClient client = github_web_client();
    client.headers.add("Authorization", std::move(authorization));
    client.headers.add("Accept", std::string(kApiMediaType));
    client.headers.add(std::string(kApiVersionHeader), std::string(kApiVersion));
    client.carries_credential = true;
    return client;
}

GithubClient github_web_client() { return GithubClient{http::http_client(), {}, false}; }

// The client and `what` are held by reference and view across suspensions, so the caller must keep
// both alive until the await finishes.
asio::awaitable<Result<http::Response>> github_send(const GithubClient& client, http::Request request,
                                                    std::string_view what) {
    // Comes before anything is sent, so a refused address never receives the credential.
    if (client.carries_credential && !http::may_carry_credential(request.url))
        co_return std::unexpected(unreachable("a token is sent over https only"));
    for (const auto& field : client.headers.fields()) request.headers.add(field.name, field.value);
    // A redirect could take the credential to another host. With following off, a 302 falls
    // outside the accepted statuses below and is reported as a refusal.
    request.follow_redirects = !client.carries_credential;
    request.connect_timeout = kConnectTimeout;
    request.low_speed = kLowSpeed;
    request.max_body = kMaxAnswerBytes;

    auto answer = co_await client.http->send(std::move(request));
    if (!answer) co_return std::unexpected(unreachable(answer.error().text()));
    if (answer->status() < 200 || answer->status() > 299)
        co_return std::unexpected(co_await github_error_text(what, *answer));
    co_return std::move(*answer);
}

asio::awaitable<Result<ordered_json>> github_request(const GithubClient& client, http::Request request,
                                                     std::string_view what, std::string_view not_json) {
    auto sent = co_await github_send(client, std::move(request), what);
    auto answer = CO_TRY(std::move(sent));
    // The connection can still fail while the body arrives, even after a good status; that is
    // reported as unreachable, whereas a complete body that does not parse gets the not_json text.
    auto body = co_await answer.read_all(kMaxAnswerBytes);
    if (!body) co_return std::unexpected(unreachable(body.error().text()));
    auto parsed = json::read(*body);
    if (!parsed)
        co_return std::unexpected(
            CoreError::provider(fmt::format("{}: {}", not_json, parsed.error().message())));
    co_return std::move(*parsed);
}

asio::awaitable<Result<ordered_json>> github_get(const GithubClient& client, std::string url,
                                                 std::string_view what) {
    http::Request request;
    request.url = std::move(url);
    co_return co_await github_request(client, std::move(request), what);
}

http::Request json_request(std::string method, std::string url, const ordered_json& body) {
    http::Request request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers.add("Content-Type", "application/json");
    request.body = body.dump();
    return request;
}

// Consumes the answer's body. A 404 with {"message": "Not Found"} and `what` as "Could not load"
// gives "Could not load (HTTP 404): Not Found".
asio::awaitable<CoreError> github_error_text(std::string_view what, http::Response& answer) {
    auto read = co_await answer.read_all(kMaxRefusalBytes);
    // A body that cannot be read counts as empty, so the status is still reported, with nothing
    // after the colon.
    std::string body = read ? std::move(*read) : std::string();
    std::string message;
    auto parsed = json::read(body);
    if (const std::string* text = parsed ? json::find_string_member(*parsed, "message") : nullptr)
        message = *text;
    else
        message = util::take_chars(util::trim(body), kRefusalChars);
    co_return CoreError::provider(fmt::format("{} (HTTP {}): {}", what, answer.status(), message));
}

asio::awaitable<Result<ordered_json>> github_oauth_post(std::string base, std::string path,
                                                        ordered_json body) {
    GithubClient client = github_web_client();
    // No Authorization header is added here; the flag is set for the posted body, which thereby
    // gets the same address check and no redirects.
    client.carries_credential = true;
    http::Request request = json_request("POST", base + path, body);
    request.headers.add("Accept", "application/json");
    // Named: g++ 12 destroys a temporary inside a co_await expression twice.
    std::string_view what = "GitHub refused the sign-in";
    co_return co_await github_request(client, std::move(request), what);
}

std::int64_t unix_now_secs() {
    const auto since = util::now().time_since_epoch();
    // A clock set before 1970 counts as 0 rather than a negative time; otherwise fractions are
    // dropped, so 1.9 seconds gives 1.
    if (since.count() < 0) return 0;
    return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

}  // namespace trelvin::github
