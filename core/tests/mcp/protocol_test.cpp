/*
 * Tables of input and expected output pin down how a stored token is cleaned, which protocol
 * version the server answers with, and how text from a peer is cut to one line.
 */
#include "mcp/protocol.hpp"

#include <gtest/gtest.h>

namespace trelvin::mcp {
namespace {

TEST(McpProtocol, StoredTokensBecomeTheBearerValue) {
    const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
        {"  Bearer abc  ", "abc"},    {"\tabc\n", "abc"},
        {"bearer abc", "bearer abc"}, {"Bearer   abc ", "abc"},
        {"   ", std::nullopt},        {"Bearer ", "Bearer"},  // trimmed first, so no prefix is left to remove
        {"BearerX", "BearerX"},       {"\u00a0abc\u3000", "abc"},  // Unicode white space counts
    };
    for (const auto& [stored, sent] : cases) EXPECT_EQ(bearer_token(stored), sent) << stored;
}

TEST(McpProtocol, TheServerEchoesAKnownVersionElseOffersTheLatest) {
    for (auto version : kKnownProtocolVersions) EXPECT_EQ(negotiate_protocol_version(version), version);
    EXPECT_EQ(negotiate_protocol_version("2026-07-28"), kLatestProtocolVersion);
    EXPECT_EQ(negotiate_protocol_version(""), kLatestProtocolVersion);
}

TEST(McpProtocol, PeerTextBecomesOneBoundedLine) {
    // The limit counts characters after white space and control characters are folded, and the
    // ellipsis comes on top of it. For "ab  cd" with 3, folding gives "ab cd", the cut leaves "ab
    // ", and the trailing space goes before the ellipsis is added.
    const std::vector<std::tuple<std::string, std::size_t, std::string>> cases = {
        {"  <html>\r\n  <body>Bad\tGateway</body>\n", 100, "<html> <body>Bad Gateway</body>"},
        {"a\x1b[31mb\x7f\u0085c\u2028d", 100, "a [31mb c d"},
        {"abcdef", 3, "abc\u2026"},
        {"ab  cd", 3, "ab\u2026"},
        {"abc", 3, "abc"},
        {"\xff\xfeok", 10, "\ufffd\ufffdok"},
        {"\u00e9\u00e9\u00e9", 2, "\u00e9\u00e9\u2026"},  // cut between characters, never inside one
        {" \n\t ", 10, ""},
    };
    for (const auto& [text, max, line] : cases) EXPECT_EQ(one_line_excerpt(text, max), line) << text;
}

}  // namespace
}  // namespace trelvin::mcp
