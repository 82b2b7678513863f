#pragma once
// Where fetch_url may go. Pages come from the public web only: this
// computer and private networks are out of reach, judged on address
// literals before anything is sent and on every address actually connected
// to (redirects and names included), so a name that resolves or rebinds to a
// private address cannot pass.
#include <boost/asio/ip/address.hpp>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "http/options.hpp"

namespace trelvin::tools {

// The host of an http or https URL, read by the WHATWG URL Standard.
struct WebHost {
    // Serialised: an IPv4 address in dotted decimal (also when written as
    // one number or in hexadecimal), an IPv6 address compressed between
    // brackets, or a lower-case ASCII domain.
    std::string text{};
    // Present for an address literal; a domain is judged when resolved.
    std::optional<boost::asio::ip::address> address{};
};

// The host of `url`, which begins with "http://" or "https://"; the parser's
// message ("empty host", "invalid port number", …) when it is no valid URL.
std::expected<WebHost, std::string> parse_web_host(std::string_view url);

// 0.0.0.0/8, 10/8, 100.64/10, 127/8, 169.254/16, 172.16/12, 192.168/16,
// 224/4 and 240/4; IPv6 forms that embed one of those (::/96, ::ffff:0:0/96,
// 64:ff9b::/32); fc00::/7, fe80::/10 and ff00::/8.
bool is_private_ip(const boost::asio::ip::address& address);

// The policy of fetch_url unless a test says otherwise: every address that
// is not private.
http::AddressPolicy public_addresses_only();

}  // namespace trelvin::tools
