/*
 * Decides which URLs are acceptable, where a redirect leads and which addresses may receive a
 * credential. redirect_target and may_carry_credential both go through parse_web_url, so text it
 * refuses gives no target and no permission.
 */
#include "http/web_url.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "util/ascii.hpp"

namespace trelvin::http {

// The view returned points into the caller's text, which must outlive it. The scheme is not
// checked here.
std::optional<boost::urls::url_view> parse_web_url(std::string_view text) {
    auto parsed = boost::urls::parse_absolute_uri(text);
    if (!parsed) return std::nullopt;
    std::string_view path = parsed->encoded_path();
    if (parsed->has_authority() && !path.empty() && path.front() != '/') return std::nullopt;
    return *parsed;
}

std::optional<std::string> redirect_target(std::string_view from, std::string_view location) {
    auto base = parse_web_url(from);
    auto reference = boost::urls::parse_uri_reference(location);
    if (!base || !reference) return std::nullopt;
    boost::urls::url target;
    if (!boost::urls::resolve(*base, *reference, target)) return std::nullopt;
    target.remove_fragment();
    if (!parse_web_url(target.buffer())) return std::nullopt;
    return std::string(target.buffer());
}

bool is_loopback_http(const boost::urls::url_view& url) {
    if (!util::ascii_iequal(url.scheme(), "http")) return false;
    switch (url.host_type()) {
        case boost::urls::host_type::ipv4:
            return url.host_ipv4_address().is_loopback();
        case boost::urls::host_type::ipv6:
            return url.host_ipv6_address().is_loopback();
        case boost::urls::host_type::name:
            // Compared while still percent-encoded, so an escaped spelling of the name does not
            // count as loopback.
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
