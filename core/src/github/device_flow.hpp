#pragma once
// The browser sign-in: the OAuth device authorization grant (RFC 8628) of
// the system's GitHub App, the token's check and store, and the App
// installation check that follows.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "error/error.hpp"
#include "github/credentials.hpp"
#include "json/value.hpp"

namespace trelvin::github {

// What the flow keeps of the device-code answer.
struct DeviceCode {
    std::string device_code;
    std::string user_code;
    std::string verification_uri;
    std::uint64_t interval = 5;
    std::uint64_t expires_in = 900;
    std::string client_id;
};

// None when the answer holds no string "device_code".
std::optional<DeviceCode> read_device_code(const json::ordered_json& answer, const GithubSite& site,
                                           std::string client_id);

// Whether the flow opens a page it was told about: https, or under the web
// host (a loopback stand-in's plain http).
bool may_open_sign_in_page(std::string_view url, const GithubSite& site);

// What the flow reaches outside itself.
struct DeviceFlowHooks {
    // The "github-device-code" event's payload, {"user_code", "verification_uri"}.
    std::function<void(const json::ordered_json&)> show_code;
    // Opens a web page with the desktop's default handler. Blocking: it is
    // called on the runtime's pool.
    std::function<std::expected<void, std::string>(const std::string&)> open;
    // One wait between polls; a timer unless a test steps time itself.
    std::function<boost::asio::awaitable<void>(std::chrono::seconds)> wait;
};

boost::asio::awaitable<void> timer_wait(std::chrono::seconds duration);

// client_id and app_slug already trimmed and defaulted.
boost::asio::awaitable<Result<GithubStatus>> github_device_sign_in(const GithubAccess& access,
                                                                   std::string client_id,
                                                                   std::string app_slug,
                                                                   DeviceFlowHooks hooks);

// client_id and app_slug of the [github] settings: trimmed, a blank one
// replaced by the built-in default.
std::string setting_or_default(const std::optional<std::string>& value, std::string_view fallback);

}  // namespace trelvin::github
