#include "http/web_url.hpp"

#include <boost/url/parse.hpp>

#include "util/ascii.hpp"

namespace trelvin::http {

std::optional<boost::urls::url_view> parse_web_url(std::string_view text) {
    auto parsed = boost::urls::parse_absolute_uri(text);
    if (!parsed) return std::nullopt;
    std::string_view path = parsed->encoded_path();
    if (parsed->has_authority() && !path.empty() && path.front() != '/') return std::nullopt;
    return *parsed;
}

bool is_loopback_http(const boost::urls::url_view& url) {
    if (!util::ascii_iequal(url.scheme(), "http")) return false;
    switch (url.host_type()) {
        case boost::urls::host_type::ipv4:
            return url.host_ipv4_address().is_loopback();
        case boost::urls::host_type::ipv6:
            return url.host_ipv6_address().is_loopback();
        case boost::urls::host_type::name:
            return util::ascii_iequal(url.encoded_host(), "localhost");
        default:
            return false;
    }
}

bool may_carry_credential(std::string_view url) {
    auto parsed = parse_web_url(url);
    if (!parsed) return false;
    return util::ascii_iequal(parsed->scheme(), "https") || is_loopback_http(*parsed);
}

}  // namespace trelvin::http
