#include "profile/profile.hpp"

#include <fmt/format.h>

#include <chrono>

#include "http/client.hpp"
#include "http/web_url.hpp"
#include "json/member.hpp"
#include "json/reader.hpp"
#include "util/ascii.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace trelvin::profile {

namespace {

using namespace std::chrono_literals;
using json::ordered_json;

// Limits of our own: the endpoint and the picture host are outside the system.
constexpr std::chrono::milliseconds kConnectTimeout = 15s;
constexpr std::chrono::milliseconds kRequestTimeout = 30s;
constexpr std::size_t kMaxAnswerBytes = 1024 * 1024;

bool is_visible_ascii(std::string_view text) {
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (!(u == '\t' || (u >= 0x20 && u < 0x7f))) return false;
    }
    return true;
}

http::Request bounded_get(std::string url) {
    http::Request request;
    request.url = std::move(url);
    request.connect_timeout = kConnectTimeout;
    request.timeout = kRequestTimeout;
    return request;
}

// The picture, or none for any failure along the way.
boost::asio::awaitable<std::optional<std::string>> download_avatar(std::shared_ptr<http::Client> client,
                                                                   std::string address) {
    http::Request request = bounded_get(std::move(address));
    request.redirect_protocols = "https";
    request.max_body = kMaxAvatarBytes;  // checked as it arrives, declared or not
    auto response = co_await client->send(std::move(request));
    if (!response || response->status() < 200 || response->status() > 299) co_return std::nullopt;
    auto content_type = response->headers().get("content-type");
    if (!content_type || !is_visible_ascii(*content_type)) co_return std::nullopt;
    if (auto declared = response->content_length(); declared && *declared > kMaxAvatarBytes)
        co_return std::nullopt;
    std::string type(*content_type);
    auto body = co_await response->read_all();
    if (!body) co_return std::nullopt;
    co_return avatar_data_url(type, *body);
}

}  // namespace

UserInfo read_userinfo(const ordered_json& answer) {
    UserInfo info;
    const std::string* name = json::find_string_member(answer, "name");
    const std::string* nickname = json::find_string_member(answer, "nickname");
    const std::string* email = json::find_string_member(answer, "email");
    if (email) info.profile.email = *email;
    if (name)
        info.profile.name = *name;
    else if (nickname)
        info.profile.name = *nickname;
    else if (email)
        info.profile.name = *email;
    if (const ordered_json* verified = json::find_member(answer, "email_verified");
        verified && verified->is_boolean())
        info.profile.email_verified = verified->get<bool>();
    if (const std::string* picture = json::find_string_member(answer, "picture")) info.picture = *picture;
    return info;
}

std::optional<std::string> avatar_data_url(std::string_view content_type, std::string_view body) {
    std::string_view media = util::trim(content_type.substr(0, content_type.find(';')));
    if (media.size() < 6 || !media.starts_with("image/") || body.size() > kMaxAvatarBytes)
        return std::nullopt;
    return fmt::format("data:{};base64,{}", media, util::base64_encode(body));
}

boost::asio::awaitable<Result<AccountProfile>> fetch_profile(std::string issuer, std::string access_token) {
    std::string_view base = issuer;
    while (base.ends_with('/')) base.remove_suffix(1);
    http::Request request = bounded_get(fmt::format("{}/userinfo", base));
    request.headers.add("Authorization", "Bearer " + access_token);
    request.max_body = kMaxAnswerBytes;
    auto parsed = http::parse_web_url(request.url);
    bool loopback_http = parsed && http::is_loopback_http(*parsed);
    if (!parsed || (!loopback_http && !util::ascii_iequal(parsed->scheme(), "https")))
        co_return std::unexpected(CoreError::provider(
            fmt::format("could not reach {}: the access token is sent over https only", issuer)));
    // A redirect must not carry the request over to plain http.
    request.redirect_protocols = loopback_http ? "http,https" : "https";

    auto client = http::http_client();
    auto response = co_await client->send(std::move(request));
    if (!response)
        co_return std::unexpected(
            CoreError::provider(fmt::format("could not reach {}: {}", issuer, response.error().text())));
    if (response->status() < 200 || response->status() > 299)
        co_return std::unexpected(CoreError::provider(
            fmt::format("{} refused the profile request (HTTP {})", issuer, response->status())));
    auto body = co_await response->read_all();
    if (!body)
        co_return std::unexpected(
            CoreError::provider(fmt::format("unexpected profile response: {}", body.error().text())));
    auto answer = json::read(*body);
    if (!answer)
        co_return std::unexpected(
            CoreError::provider(fmt::format("unexpected profile response: {}", answer.error().message())));

    UserInfo info = read_userinfo(*answer);
    if (info.picture && info.picture->starts_with("https://"))
        info.profile.avatar = co_await download_avatar(client, std::move(*info.picture));
    co_return std::move(info.profile);
}

}  // namespace trelvin::profile
