// Version texts under each syntax, and their precedence.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "util/semver.hpp"

namespace {

using namespace trelvin::util;

// Strict wants exactly three numbers without leading zeros. Identifiers after the hyphen may not
// be empty, and a purely numeric one may not start with 0: "01" is refused, while "0a" passes
// because it holds a letter. The last text is refused because its first number does not fit in 64
// bits.
TEST(SemVer, ParsesAndRefuses) {
    EXPECT_EQ(parse_semver("1.2.3-rc.1+build.5", VersionSyntax::Strict),
              (SemVer{{1, 2, 3}, "rc.1", "build.5"}));
    EXPECT_EQ(parse_semver("0.0.0", VersionSyntax::Strict), (SemVer{{0, 0, 0}}));
    EXPECT_EQ(parse_semver("1.2.3-0a.x-y", VersionSyntax::Strict),
              (SemVer{{1, 2, 3}, "0a.x-y", std::nullopt}));
    for (auto bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "1..3", "a.b.c",
                     "1.2.3-a..b", "99999999999999999999.0.0"})
        EXPECT_FALSE(parse_semver(bad, VersionSyntax::Strict)) << bad;
}

// In this table each syntax takes whatever the stricter one takes. Plain gives up the rules on
// leading zeros, empty identifiers and number size, but still wants three numbers and refuses
// "v1.2.3" and an underscore.
TEST(SemVer, EachSyntaxAcceptsItsOwnTexts) {
    struct Case {
        const char* text;
        bool strict, plain;
    } cases[] = {
        {"1.2.3-rc.1+b.5", true, true},
        {"01.002.3", false, true},  // leading zeros
        {"1.2.3-01", false, true},
        {"1.2.3-a..b", false, true},  // an empty identifier
        {"99999999999999999999.0.0", false, true},
        {"1.2.3-a_b", false, false},
        {"1.2", false, false},
        {"v1.2.3", false, false},
        {"1.2.3-", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_semver(c.text, VersionSyntax::Strict).has_value(), c.strict) << c.text;
        EXPECT_EQ(parse_semver(c.text, VersionSyntax::Plain).has_value(), c.plain) << c.text;
        EXPECT_TRUE(parse_semver(c.text, VersionSyntax::Loose)) << c.text;
    }
    // Loosely, what is no number reads as 0 and any count of pieces is kept.
    EXPECT_EQ(parse_semver("1.x..4-rc", VersionSyntax::Loose), (SemVer{{1, 0, 0, 4}, "rc", std::nullopt}));
    // A trailing hyphen gives an empty pre-release, which is kept apart from having none.
    EXPECT_EQ(parse_semver("1.2.3-", VersionSyntax::Loose), (SemVer{{1, 2, 3}, "", std::nullopt}));
}

TEST(SemVer, PrecedenceFollowsSemanticVersions) {
    const std::vector<std::pair<const char*, const char*>> ascending = {
        {"0.14.3", "0.14.20"},
        {"0.14.20", "0.15.0"},
        {"0.99.99", "1.0.0"},
        {"1.0.0-alpha", "1.0.0"},
        {"1.0.0-alpha", "1.0.0-alpha.1"},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
        {"1.0.0-beta.2", "1.0.0-beta.11"},
        {"1.0.0-rc.1", "1.0.0"},
    };
    // Numeric pieces compare as numbers, so beta.2 comes before beta.11, where a text comparison
    // would reverse them. Both directions are checked, so a comparison that ignores its argument
    // order fails.
    for (auto [low, high] : ascending) {
        auto l = *parse_semver(low, VersionSyntax::Strict), h = *parse_semver(high, VersionSyntax::Strict);
        EXPECT_TRUE(compare_semver(l, h) < 0) << low << " < " << high;
        EXPECT_TRUE(compare_semver(h, l) > 0) << high << " > " << low;
    }
    // Build metadata does not count for precedence, although parsing keeps it.
    EXPECT_TRUE(compare_semver(*parse_semver("1.2.3+build.5", VersionSyntax::Strict),
                               *parse_semver("1.2.3", VersionSyntax::Strict)) == 0);
}

}  // namespace
