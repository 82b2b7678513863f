#include "auth/sign_in_page.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace trelvin::auth {
namespace {

TEST(IssuerAndClientId, FromTheSignInPageAddress) {
    using Ids = IssuerAndClientId;
    struct Case {
        const char* page;
        Ids ids;
    };
    for (const Case& c : std::vector<Case>{
             {"https://login.example.com:8443/oauth/authorize?client_id=abc&x=1#top",
              {"https://login.example.com", "abc"}},
             // The host as written, whatever the scheme.
             {"http://Login.Example.com/a?x=1&client_id=a%2Bb+c&client_id=second",
              {"https://Login.Example.com", "a+b c"}},
             {"https://login.example.com/authorize?state=s", {"https://login.example.com", std::nullopt}},
             {"https://login.example.com/authorize?client_id", {"https://login.example.com", ""}},
             {"https://[::1]:9/?client_id=z", {"https://[::1]", "z"}},
             // Hostless addresses name no issuer.
             {"mailto:someone@example.com?client_id=m", {std::nullopt, "m"}},
             {"not a url", {std::nullopt, std::nullopt}},
             {"", {std::nullopt, std::nullopt}},
             // Boost.URL would read the host 127.0.0.1 where clients go to
             // evil.example: such an address names nobody.
             {"https://127.0.0.1.evil.example/?client_id=e", {std::nullopt, std::nullopt}},
         }) {
        EXPECT_EQ(issuer_and_client_id(c.page), c.ids) << c.page;
    }
}

}  // namespace
}  // namespace trelvin::auth
