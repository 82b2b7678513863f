#include "mcp/protocol.hpp"

#include <algorithm>
#include <boost/url/parse.hpp>

#include "util/ascii.hpp"
#include "util/text.hpp"

namespace trelvin::mcp {

bool is_known_protocol_version(std::string_view version) {
    return std::ranges::find(kKnownProtocolVersions, version) != kKnownProtocolVersions.end();
}

std::string_view negotiate_protocol_version(std::string_view requested) {
    for (std::string_view known : kKnownProtocolVersions)
        if (known == requested) return known;
    return kLatestProtocolVersion;
}

std::optional<std::string> bearer_token(std::string_view stored) {
    std::string_view token = util::trim(stored);
    if (token.starts_with("Bearer ")) token = util::trim(token.substr(7));
    if (token.empty()) return std::nullopt;
    return std::string(token);
}

std::optional<boost::urls::url_view> parse_web_url(std::string_view text) {
    auto parsed = boost::urls::parse_absolute_uri(text);
    if (!parsed) return std::nullopt;
    std::string_view path = parsed->encoded_path();
    if (parsed->has_authority() && !path.empty() && path.front() != '/') return std::nullopt;
    return *parsed;
}

bool may_carry_credential(std::string_view url) {
    auto parsed = parse_web_url(url);
    if (!parsed) return false;
    if (util::ascii_iequal(parsed->scheme(), "https")) return true;
    if (!util::ascii_iequal(parsed->scheme(), "http")) return false;
    switch (parsed->host_type()) {
        case boost::urls::host_type::ipv4:
            return parsed->host_ipv4_address().is_loopback();
        case boost::urls::host_type::ipv6:
            return parsed->host_ipv6_address().is_loopback();
        case boost::urls::host_type::name:
            return util::ascii_iequal(parsed->encoded_host(), "localhost");
        default:
            return false;
    }
}

}  // namespace trelvin::mcp
