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

}  // namespace
}  // namespace trelvin::mcp
