#pragma once
// Every exchange with GitHub: the API client with its bearer token, the
// plain client of the sign-in endpoints on the web host, the convention by
// which answers are judged, and the three forms a failure takes ("could not
// reach GitHub: …", "<what> (HTTP <status>): <message>", "unexpected GitHub
// response: …"), all Provider errors.
//
// A request that carries a credential goes only over https or to a loopback
// address, and never follows a redirect: a redirect's answer is a refusal,
// so the token never reaches another origin.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "config/sections.hpp"
#include "error/error.hpp"
#include "http/client.hpp"
#include "json/value.hpp"

namespace trelvin::github {

inline constexpr std::string_view kApiMediaType = "application/vnd.github+json";
inline constexpr std::string_view kApiVersionHeader = "x-github-api-version";
inline constexpr std::string_view kApiVersion = "2022-11-28";

// The two origins every GitHub path is relative to, without a trailing "/".
struct GithubSite {
    std::string api_base = std::string(config::kDefaultGithubApiBase);
    std::string web_base = std::string(config::kDefaultGithubWebBase);
};

GithubSite site_of(const config::GithubConfig& config);

struct GithubClient {
    std::shared_ptr<http::Client> http;
    // Sent with every request, after the user agent.
    http::Headers headers;
    bool carries_credential = false;
};

// The REST client for `token`: Authorization "Bearer <token>", the GitHub
// media type and API version. Config "That token holds characters a header
// cannot." for a control character other than the tab.
Result<GithubClient> github_client(std::string_view token);
// The sign-in endpoints' client: the user agent alone.
GithubClient github_web_client();

// Sends one request by the convention up to its status: transport failures
// and refusals become the errors above (`what` words the refusal); a
// success comes back with its body unread.
boost::asio::awaitable<Result<http::Response>> github_send(const GithubClient& client, http::Request request,
                                                           std::string_view what);
// github_send, then the success body read as JSON; a body that is not is
// "<not_json>: <the reader's description>".
boost::asio::awaitable<Result<json::ordered_json>> github_request(
    const GithubClient& client, http::Request request, std::string_view what,
    std::string_view not_json = "unexpected GitHub response");
// GET api base + path (a path that already holds its query).
boost::asio::awaitable<Result<json::ordered_json>> github_get(const GithubClient& client, std::string url,
                                                              std::string_view what);

// A request of `method` carrying `body` as JSON.
http::Request json_request(std::string method, std::string url, const json::ordered_json& body);

// Reads the refused answer's body: its JSON string "message" whole, else
// the trimmed body cut to 200 characters.
boost::asio::awaitable<CoreError> github_error_text(std::string_view what, http::Response& answer);

// One POST of a JSON object to a sign-in endpoint (base + path), answering
// the parsed JSON, whatever it holds. Its bodies hold device codes and
// refresh tokens, so it is held to the credential rule too.
boost::asio::awaitable<Result<json::ordered_json>> github_oauth_post(std::string base, std::string path,
                                                                     json::ordered_json body);

// Wall-clock seconds since the Unix epoch; 0 before it.
std::int64_t unix_now_secs();

}  // namespace trelvin::github
