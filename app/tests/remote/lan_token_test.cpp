// The local web server's token check: which token a request presents, and
// the comparison that never stops early.
#include "remote/lan_token.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace trelvin::app::remote {
namespace {

namespace http = boost::beast::http;

// The two differ only in their last character, so a comparison that stopped one short would accept
// the wrong one.
const std::string kToken(64, 'a');
const std::string kWrong = std::string(63, 'a') + "b";

TEST(LinkToken, ThirtyTwoRandomBytesAsSixtyFourLowerHexDigitsEachStart) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto token = new_link_token();
        ASSERT_EQ(token.size(), 64u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
        // A set keeps equal tokens once, so its final size of 200 means that no token was
        // repeated.
        seen.insert(token);
        auto generation = new_server_generation();
        ASSERT_EQ(generation.size(), 16u);
        EXPECT_EQ(generation.find_first_not_of("0123456789abcdef"), std::string::npos) << generation;
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(LinkToken, TheHeaderDecidesElseTheFirstTPieceUnchanged) {
    struct Case {
        const char* what;
        std::optional<std::string> authorization;
        std::string query;
        bool passes;
    };
    // A right Bearer header passes alone, and a wrong one fails even beside a right t. With a
    // lower-case "bearer", a control byte or the bare word, the query decides instead. In the
    // percent-encoded case "%61" stands for 'a', so decoding would make the token right; it must
    // fail because the piece is compared as written.
    const Case cases[] = {
        {"bearer header, no query", "Bearer " + kToken, "", true},
        {"right t, wrong bearer: the header decides", "Bearer " + kWrong, "t=" + kToken, false},
        {"lower-case bearer is no bearer token", "bearer " + kWrong, "t=" + kToken, true},
        {"spaces around the token are trimmed", "Bearer    " + kToken + "  ", "", true},
        {"the first t counts", std::nullopt, "x=1&t=" + kToken + "&t=" + kWrong, true},
        {"a later right t does not", std::nullopt, "t=" + kWrong + "&t=" + kToken, false},
        {"percent-encoded is compared encoded", std::nullopt, "t=%61" + kToken.substr(1), false},
        {"empty t", std::nullopt, "t=", false},
        {"no token at all", std::nullopt, "", false},
        {"last character differs", std::nullopt, "t=" + kWrong, false},
        {"first character differs", std::nullopt, "t=b" + kToken.substr(1), false},
        {"a piece merely containing t=", std::nullopt, "at=" + kToken, false},
        {"a header with a control byte is not looked at", "Bearer " + kWrong + "\x01", "t=" + kToken, true},
        {"the bare word Bearer gives the empty token", "Bearer", "t=" + kToken, true},
    };
    for (const auto& c : cases) {
        http::fields headers;
        // Without a value no header is inserted at all, which is a different case from an empty
        // header.
        if (c.authorization) headers.insert(http::field::authorization, *c.authorization);
        EXPECT_EQ(link_token_matches(presented_token(headers, c.query), kToken), c.passes) << c.what;
    }
}

TEST(LinkToken, LengthsFirstThenEveryByte) {
    // Two empty strings are equal, so this function alone does not refuse an empty token. An empty
    // t fails above because the expected token has 64 characters.
    EXPECT_TRUE(link_token_matches("", ""));
    EXPECT_FALSE(link_token_matches("", kToken));
    EXPECT_FALSE(link_token_matches(kToken + "a", kToken));
    EXPECT_TRUE(link_token_matches(kToken, kToken));
    EXPECT_FALSE(link_token_matches(kWrong, kToken));
}

TEST(LinkToken, OnlyTheFirstAuthorizationHeaderIsLookedAt) {
    http::fields headers;
    // insert adds a second field of the same name where set would replace the first, so both
    // headers are present.
    headers.insert(http::field::authorization, "Basic abc");
    headers.insert(http::field::authorization, "Bearer " + kToken);
    // The first header is not a Bearer one, so the token is taken from the query.
    EXPECT_EQ(presented_token(headers, "t=" + kToken), kToken);
    http::fields second;
    second.insert(http::field::authorization, "Bearer " + kWrong);
    second.insert(http::field::authorization, "Bearer " + kToken);
    // A wrong first Bearer header stands even though a right one follows it.
    EXPECT_EQ(presented_token(second, ""), kWrong);
}

}  // namespace
}  // namespace trelvin::app::remote
