#include "mcp/protocol.hpp"

#include <algorithm>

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

}  // namespace trelvin::mcp
