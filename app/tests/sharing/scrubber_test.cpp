// The share scrubber over the values it must take out and the look-alikes
// it must leave, its placeholders, its hits and its bounds on hostile text.
#include "sharing/scrubber.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

namespace sharing = trelvin::app::sharing;
using sharing::LocalIdentifier;
using sharing::ScrubHit;

const std::vector<LocalIdentifier> kNoNames;

struct Case {
    std::string input;
    std::string output;
    std::vector<std::string> whats;
};

std::vector<std::string> whats_of(const std::vector<ScrubHit>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h.what);
    return out;
}

void expect_table(const std::vector<Case>& cases, std::string_view home = "",
                  const std::vector<LocalIdentifier>& names = kNoNames) {
    for (const auto& c : cases) {
        std::vector<ScrubHit> hits;
        EXPECT_EQ(sharing::scrub_shared_text(c.input, home, names, hits), c.output) << c.input;
        EXPECT_EQ(whats_of(hits), c.whats) << c.input;
        // The scrubber's own output is left as it is.
        std::vector<ScrubHit> again;
        EXPECT_EQ(sharing::scrub_shared_text(c.output, home, names, again), c.output) << c.output;
        EXPECT_TRUE(again.empty()) << c.output;
    }
}

TEST(ShareScrubber, Assignments) {
    expect_table({
        {"", "", {}},
        {"token=abc123", "token={{fill: secret}}", {"secret"}},
        {"password: hunter2", "password: hunter2", {}},
        {"password: 'hunter2'", "password: '{{fill: secret}}'", {"secret"}},
        {"password: \"hunter2\" rest", "password: \"{{fill: secret}}\" rest", {"secret"}},
        {"token=$API_TOKEN", "token=$API_TOKEN", {}},
        {"token=${API_TOKEN}", "token=${API_TOKEN}", {}},
        {"token=\"$API_TOKEN\"", "token=\"{{fill: secret}}\"", {"secret"}},
        {"API_KEY = s3cr3t; next", "API_KEY = {{fill: secret}}; next", {"secret"}},
        {"token=", "token=", {}},
        {"token=\"\"", "token=\"\"", {}},
        {"secret=\"open\nnext", "secret=\"{{fill: secret}}\nnext", {"secret"}},
        {"{\\\"token\\\": \\\"ab\\\\\\\\c\\\"}", "{\\\"token\\\": \\\"{{fill: secret}}\\\"}", {"secret"}},
        {"\"auth\": \"a\\\"b\" x", "\"auth\": \"{{fill: secret}}\" x", {"secret"}},
        {"run --token abc", "run --token {{fill: secret}}", {"secret"}},
        {"run --token=abc", "run --token={{fill: secret}}", {"secret"}},
        {"run --token -v", "run --token -v", {}},
        {"run --token", "run --token", {}},
        {"token=a\xFF\xFEb c 10.0.0.5\xFF",
         "token={{fill: secret}} c {{fill: host}}\xFF",
         {"secret", "IP address"}},
        {"a token=x token=y", "a token={{fill: secret}} token={{fill: secret}}", {"secret", "secret"}},
    });
}

TEST(ShareScrubber, OptionsHeadersAndLabelledValues) {
    const std::string pem =
        "-----BEGIN RSA PRIVATE KEY-----\nMIIEow\nAAAA\n-----END OPENSSH PRIVATE KEY-----";
    expect_table({
        {"curl -u al:pw1 x", "curl -u {{fill: credentials}} x", {"credentials"}},
        {"curl --user 'al:pw' x", "curl --user {{fill: credentials}} x", {"credentials"}},
        {"curl -u file://a:b x", "curl -u file://a:b x", {}},
        {"Bearer abc", "Bearer abc", {}},
        {"Authorization: Bearer abc", "Authorization: Bearer {{fill: token}}", {"token"}},
        {"Authorization: Bearer $TOKEN", "Authorization: Bearer $TOKEN", {}},
        {"Bearer   abcdef123456xyz", "Bearer {{fill: token}}", {"token"}},
        {"Basic abcdefghijklmnop", "Basic abcdefghijklmnop", {}},
        {"Bearer abc!def123456xyz", "Bearer abc!def123456xyz", {}},
        {"key:\n" + pem + "\nafter", "key:\n{{fill: private key}}\nafter", {"private key"}},
        {"-----BEGIN PRIVATE KEY-----\nno end", "-----BEGIN PRIVATE KEY-----\nno end", {}},
        {"db postgres://al:pw@db.example.com:5432/app done",
         "db {{fill: database url}} done",
         {"database url"}},
        {"id AKIAABCDEFGHIJKLMNOP end", "id {{fill: AWS key}} end", {"AWS key"}},
        {"id ASIAABCDEFGHIJKLMNO end", "id ASIAABCDEFGHIJKLMNO end", {}},
        {"k sk-ant-abcdefghijklmnop1234", "k {{fill: token}}", {"token"}},
        {"k ghp_abcdefghijklmnopqrstuvwxyz0123", "k {{fill: token}}", {"token"}},
        {"k ghp_short", "k ghp_short", {}},
        {"k AIza" + std::string(35, 'x') + " k", "k {{fill: token}} k", {"token"}},
        {"k eyJhbGciOiJIUzI1.eyJzdWIiOiIx.abcdefghij", "k {{fill: token}}", {"token"}},
        {"ftp://al:pw@files.example.com/x",
         "ftp://{{fill: credentials}}@files.example.com/x",
         {"password in a URL"}},
        {"GIT_SHA=abc123def456ghi789jkl", "GIT_SHA={{fill: secret}}", {"environment value"}},
        {"VERSION=abc.def.ghi123456789012", "VERSION=abc.def.ghi123456789012", {}},
        {"NAME=abcdefghijklmnopqrstuvwxyz", "NAME=abcdefghijklmnopqrstuvwxyz", {}},
        {"mail al@example.com now", "mail {{fill: email}} now", {"email"}},
        {"clone git@github.com:o/r.git", "clone git@github.com:o/r.git", {}},
        {"at /home/bob/src and C:\\Users\\Bob\\x", "at ~/src and ~\\x", {"home folder", "home folder"}},
        {"key ~/.ssh/id_ed25519 x", "key ~/.ssh/{{fill: SSH key}} x", {"SSH key"}},
        {"cd /mnt/disk/a b", "cd {{fill: path}} b", {"path"}},
        {"/srv/app", "{{fill: path}}", {"path"}},
        {"host 10.0.0.5 ok", "host {{fill: host}} ok", {"IP address"}},
        {"127.0.0.1 0.0.0.0 256.1.1.1", "127.0.0.1 0.0.0.0 256.1.1.1", {}},
    });
}

TEST(ShareScrubber, HomeFolders) {
    std::vector<ScrubHit> hits;
    EXPECT_EQ(sharing::scrub_shared_text("/home/al/a and /home/al", "/home/al", kNoNames, hits), "~/a and ~");
    EXPECT_EQ(hits, (std::vector<ScrubHit>{{"home folder", false}, {"home folder", false}}));
    // A longer name that begins with the home folder is another person's
    // home, not a path under this one.
    expect_table({{"/home/alice/x", "~/x", {"home folder"}},
                  {"/opt/al.x/al-y /home/al.", "/opt/al.x/al-y ~", {"home folder"}}},
                 "/home/al");
    expect_table({{"/x/y /home/bob", "/x/y ~", {"home folder"}}}, "/");
}

TEST(ShareScrubber, LocalNames) {
    const std::vector<LocalIdentifier> names = {{"orders-db.internal", "database host"},
                                                {"alsmith", "user name"},
                                                {"Orders", "database"},
                                                {"localhost", "database host"},
                                                {"ADMIN", "database user"},
                                                {"al", "user name"},
                                                {"", "machine name"}};
    expect_table(
        {
            {"ALSMITH on orders-db.internal",
             "{{fill: user name}} on {{fill: database host}}",
             {"database host", "user name"}},
            {"orders table, myorders, ordersx", "{{fill: database}} table, myorders, ordersx", {"database"}},
            {"admin at localhost as al", "admin at localhost as al", {}},
        },
        "", names);
}

TEST(ShareScrubber, PlaceholdersAreLeftAlone) {
    // A label the scrubber writes is kept; a made-up one is scanned.
    expect_table({{"{{fill: token}} token=x", "{{fill: token}} token={{fill: secret}}", {"secret"}},
                  {"{{fill: a@example.com}}", "{{fill: {{fill: email}}}}", {"email"}}});
}

TEST(ShareScrubber, ScrubbingTwiceChangesNothing) {
    const std::vector<LocalIdentifier> names = {{"alsmith", "user name"}, {"buildbox", "machine name"}};
    const std::string corpus =
        "token=abc\nAuthorization: Bearer abc\ncurl -u al:pw\npostgres://a:b@h/d\nAKIAABCDEFGHIJKLMNOP\n"
        "ftp://a:b@h\nGIT_SHA=abc123def456ghi789jkl\nal@example.com\n/home/alsmith/x /home/bob/y\n"
        "~/.ssh/id_rsa\n/mnt/a\n10.0.0.5\nalsmith@buildbox\n-----BEGIN PRIVATE KEY-----\nx\n"
        "-----END PRIVATE KEY-----\n";
    std::vector<ScrubHit> first;
    const std::string once = sharing::scrub_shared_text(corpus, "/home/alsmith", names, first);
    EXPECT_GT(first.size(), 14u);
    std::vector<ScrubHit> second;
    EXPECT_EQ(sharing::scrub_shared_text(once, "/home/alsmith", names, second), once);
    EXPECT_TRUE(second.empty());
}

TEST(ShareScrubber, FindingsCarryStepAndField) {
    std::vector<sharing::ScrubFinding> findings;
    EXPECT_EQ(sharing::scrub_for_share("token=a /home/al", 3, "instructions", "/home/al", kNoNames, findings),
              "token={{fill: secret}} ~");
    EXPECT_EQ(findings, (std::vector<sharing::ScrubFinding>{{3, "secret", "instructions", true},
                                                            {3, "home folder", "instructions", false}}));
}

TEST(ShareScrubber, PreparedNamesGiveTheSameResult) {
    const std::vector<LocalIdentifier> names = {{"alsmith", "user name"}, {"buildbox", "machine name"}};
    const sharing::PreparedIdentifiers prepared(names);
    for (const std::string text : {"alsmith on buildbox", "nothing here", "BUILDBOX token=1"}) {
        std::vector<ScrubHit> a, b;
        EXPECT_EQ(sharing::scrub_shared_text(text, "", names, a),
                  sharing::scrub_shared_text(text, "", prepared, b));
        EXPECT_EQ(a, b);
    }
}

TEST(ShareScrubber, HostileTextStaysBounded) {
    std::string dots, tokens, ats;
    while (dots.size() < 65536) dots += "a.";
    while (tokens.size() < 65536) tokens += "token=";
    while (ats.size() < 65536) ats += "x@";
    std::string pem;
    while (pem.size() < 65536) pem += "-----BEGIN PRIVATE KEY-----";
    std::string mail = dots.substr(0, 32768) + "@" + dots.substr(0, 32768);
    for (const std::string* text : {&dots, &tokens, &ats, &pem, &mail}) {
        std::vector<ScrubHit> hits;
        const auto start = std::chrono::steady_clock::now();
        const std::string out = sharing::scrub_shared_text(*text, "", kNoNames, hits);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, std::chrono::milliseconds(100)) << text->substr(0, 20);
    }
}

TEST(ShareScrubber, AStretchStoppedByALimitIsWithheld) {
    std::string keys;
    while (keys.size() < 65536) keys += "token";
    std::vector<ScrubHit> hits;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sharing::scrub_shared_text("{{fill: host}}" + keys, "", kNoNames, hits),
              "{{fill: host}}{{fill: secret}}");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(whats_of(hits), std::vector<std::string>{"secret"});
}

TEST(MatchesSharePattern, WholeReferencesOnly) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"$HOME", true},    {"${HOME}", true}, {"$_x9", true},     {"$9x", false},    {"$", false},
        {"${}", false},     {"", false},       {" $HOME", false},  {"$HOME ", false}, {"$A$B", false},
        {"$HOME/x", false}, {"${HOME", false}, {"$HOME\n", false}, {"HOME", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(sharing::matches_share_pattern(text), expected) << text;
}

}  // namespace
