// What may leave the machine: the secret test over options, headers,
// addresses and token-like runs, and addresses with their login taken out.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "sync/secret_test.hpp"

namespace {

namespace sync = trelvin::app::sync;

TEST(LooksSecretTest, JudgesOptionsHeadersAddressesAndRuns) {
    struct Case {
        std::string text;
        bool secret;
    } cases[] = {
        {"--api-key=abc", true},
        {"-p", true},
        {"-P", true},
        {"--p", true},
        {"--password", true},
        {"--keyboard", true},
        {"--API-\xE2\x84\xAA"
         "EY=abc",
         true},  // the Kelvin sign lower-cases to "k"
        {"authorization: xyz", true},
        {"authorization:  ", false},  // no value
        {"my_token = abc", true},
        {"use basic here", true},
        {"Bearer", true},
        {"basically fine", false},
        {"abcdefghijklmnopqrstuvw1", true},                   // 24, letters and digits
        {"abcdefghijklmnopqrstuv1", false},                   // 23
        {"abcdefghijklmnopqrstuvwxyzabcdefghijklmn", false},  // 40 letters only
        {"aaaaaaaaaa-bbbbbbbbbbb+12", true},                  // "_-+=" belong to a run
        {"abcdefghijkl\xC3\xA9mnopqrstuvw12", false},         // a non-ASCII letter ends it
        {"--port=5432", false},
        {"--name=value", false},
        {"/home/ada/projects/app", false},
        {"https://u:p@host/x", true},
        {"https://host/x?u@v", false},  // the at sign is past the authority
        {"https://host/team/skills.git", false},
        {"npx", false},
    };
    for (const Case& c : cases) EXPECT_EQ(sync::looks_secret(c.text), c.secret) << c.text;
}

TEST(UrlWithoutLoginTest, TakesOutTheLoginAndKeepsTheRest) {
    struct Case {
        std::string text;
        std::optional<std::string> out;
    } cases[] = {
        {"https://u:p@host/team/skills.git", "https://host/team/skills.git"},
        {"https://a@b@host/x", "https://host/x"},
        {"https://host", "https://host"},
        {"https://host?x@y/z", "https://y/z"},  // '?' before the first '/' is authority
        {"git@host:team/skills.git", "git@host:team/skills.git"},
        {"https://host/skills/abcdefghijklmnopqrstuvwxyz0123", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(sync::url_without_login(c.text), c.out) << c.text;
}

}  // namespace
