/*
 * Picks the protocol revision to answer with, and turns a peer's text and a stored token into
 * forms fit for a message and a header.
 */
#include "mcp/protocol.hpp"

#include <algorithm>

#include "util/text.hpp"
#include "util/utf8.hpp"

namespace trelvin::mcp {

bool is_known_protocol_version(std::string_view version) {
    return std::ranges::find(kKnownProtocolVersions, version) != kKnownProtocolVersions.end();
}

std::string_view negotiate_protocol_version(std::string_view requested) {
    for (std::string_view known : kKnownProtocolVersions)
        if (known == requested) return known;
    // The result views one of the constants, not the argument, so it stays valid after the
    // caller's string is gone.
    return kLatestProtocolVersion;
}

std::string one_line_excerpt(std::string_view text, std::size_t max_chars) {
    const std::string valid = util::from_utf8_lossy(text);
    std::string out;
    std::size_t chars = 0;
    bool gap = false;
    for (std::size_t at = 0; at < valid.size();) {
        const auto c = *util::decode_utf8(valid, at);
        const bool blank =
            c.value < 0x20 || (c.value >= 0x7f && c.value < 0xa0) || util::is_whitespace(c.value);
        if (blank) {
            gap = !out.empty();
        } else {
            // A pending space counts as well: with a limit of 3, "ab cd" becomes "ab" and the
            // ellipsis, with no space between. Blanks at the end never reach this test, so they
            // neither add a space nor cause a cut.
            if (chars + (gap ? 1 : 0) >= max_chars) return out + "\u2026";
            if (gap) {
                out.push_back(' ');
                ++chars;
                gap = false;
            }
            out.append(valid, at, c.length);
            ++chars;
        }
        at += c.length;
    }
    return out;
}

std::optional<std::string> bearer_token(std::string_view stored) {
    std::string_view token = util::trim(stored);
    if (token.starts_with("Bearer ")) token = util::trim(token.substr(7));
    if (token.empty()) return std::nullopt;
    return std::string(token);
}

}  // namespace trelvin::mcp
