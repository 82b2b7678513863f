/*
 * Holds may_carry_credential to a table that pairs URL texts with the expected verdict, so a wrong
 * one is reported under its URL.
 */
#include "http/web_url.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace trelvin::http {
namespace {

TEST(WebUrl, CredentialsTravelOnlyOverHttpsOrToLoopback) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"https://mcp.example.com/mcp", true},
        {"http://127.0.0.1:9/mcp", true},
        {"http://127.8.0.1/mcp", true},
        {"http://[::1]:8080/mcp", true},
        {"http://LOCALHOST:1/mcp", true},
        {"http://example.com/mcp", false},
        {"http://10.0.0.1/mcp", false},
        {"http://localhost.example.com/", false},
        {"ftp://127.0.0.1/", false},
        {"not a url", false},
        {"http://127.0.0.1.evil.example/", false},
        {"http://127.0.0.1.evil.example", false},
    };
    for (const auto& [url, allowed] : cases) EXPECT_EQ(may_carry_credential(url), allowed) << url;
}

}  // namespace
}  // namespace trelvin::http
