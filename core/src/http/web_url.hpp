#pragma once
// Reading web addresses we send credentials to.
#include <boost/url/url_view.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace trelvin::http {

// An absolute http(s)-style URL, or none. Boost.URL 1.81 reads
// "http://127.0.0.1.evil.example/" as the host 127.0.0.1 with the path
// ".evil.example/", where every client goes to evil.example: a path after an
// authority must start with "/", else the URL is refused.
std::optional<boost::urls::url_view> parse_web_url(std::string_view text);

// Plain http to a loopback address (127.0.0.0/8, ::1, localhost): nothing
// sent there leaves the machine.
bool is_loopback_http(const boost::urls::url_view& url);

// Where a redirect from `from` leads, absolute and without its fragment;
// none when `location` is no web address.
std::optional<std::string> redirect_target(std::string_view from, std::string_view location);

// Whether a credential may travel to `url`: https, or plain loopback http.
bool may_carry_credential(std::string_view url);

}  // namespace trelvin::http
