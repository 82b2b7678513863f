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

TEST(McpProtocol, CredentialsTravelOnlyOverHttpsOrToLoopback) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"https://mcp.example.com/mcp", true}, {"http://127.0.0.1:9/mcp", true},
        {"http://127.8.0.1/mcp", true},        {"http://[::1]:8080/mcp", true},
        {"http://LOCALHOST:1/mcp", true},      {"http://example.com/mcp", false},
        {"http://10.0.0.1/mcp", false},        {"http://localhost.example.com/", false},
        {"ftp://127.0.0.1/", false},           {"not a url", false},
    };
    for (const auto& [url, allowed] : cases) EXPECT_EQ(may_carry_credential(url), allowed) << url;
}

TEST(McpProtocol, TheServerEchoesAKnownVersionElseOffersTheLatest) {
    for (auto version : kKnownProtocolVersions) EXPECT_EQ(negotiate_protocol_version(version), version);
    EXPECT_EQ(negotiate_protocol_version("2026-07-28"), kLatestProtocolVersion);
    EXPECT_EQ(negotiate_protocol_version(""), kLatestProtocolVersion);
}

}  // namespace
}  // namespace trelvin::mcp
