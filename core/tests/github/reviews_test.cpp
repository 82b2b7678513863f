// The conversation on a pull request and the two comment posts, against
// the loopback fake GitHub: which items are kept and how, the merged time
// order, one page per list, and each stage's failure.
#include "github/reviews.hpp"

#include <fmt/format.h>

#include <functional>

#include "github_fixture.hpp"

namespace trelvin::github {
namespace {

using json::ordered_json;

// GitHub spreads the conversation over three lists. Plain comments on a pull request are issue
// comments there, hence the /issues/ path with the same number 5.
constexpr const char* kReviews = "/repos/acme/shop/pulls/5/reviews";
constexpr const char* kReviewComments = "/repos/acme/shop/pulls/5/comments";
constexpr const char* kIssueComments = "/repos/acme/shop/issues/5/comments";
constexpr const char* kPull = "/repos/acme/shop/pulls/5";

// Builds one entry in GitHub's shape, with the author's login nested under "user". The time is a
// free string, so tests can use short ones such as "t" or none.
ordered_json item(std::string body, std::string at, std::string login = "ann") {
    return {
        {"body", std::move(body)}, {"created_at", std::move(at)}, {"user", {{"login", std::move(login)}}}};
}

class Reviews : public GithubTest {
protected:
    RepoAccess target_{fake_.base_url(), "tok", "acme", "shop"};
    // Gives all three lists an answer at once, since reading the conversation fails as soon as one
    // of them cannot be read.
    void lists(ordered_json reviews, ordered_json review_comments, ordered_json issue_comments) {
        fake_.set_route("GET", kReviews, std::move(reviews));
        fake_.set_route("GET", kReviewComments, std::move(review_comments));
        fake_.set_route("GET", kIssueComments, std::move(issue_comments));
    }
};

TEST(ConversationEntries, WhatIsKeptAndHowItReads) {
    // The first entry has no text but is kept for its state; its time is submitted_at "t2" and not
    // created_at "t0", and its null user becomes "someone". A login that is a number is treated
    // the same way. A state is lowercased into the kind, a missing time becomes an empty string,
    // and an item that is not an object is skipped without an error.
    const ordered_json reviews = ordered_json::array({
        {{"body", ""},
         {"state", "APPROVED"},
         {"submitted_at", "t2"},
         {"created_at", "t0"},
         {"user", nullptr}},
        {{"body", " \n"}, {"user", {{"login", "bo"}}}},                    // no state: left out
        {{"body", "  looks good \n"}, {"user", {{"login", 5}}}},           // no state: kind "review"
        {{"body", "x"}, {"state", "Changes_Requested"}, {"path", "a.c"}},  // a path is kept
        "not an object",
    });
    const std::vector<PrComment> expected = {
        {"someone", "approved", "", std::nullopt, "t2"},
        {"someone", "review", "looks good", std::nullopt, ""},
        {"someone", "changes_requested", "x", "a.c", ""},
    };
    EXPECT_EQ(conversation_entries(reviews, "review"), expected);

    // A comment needs a body; a state does not make up for one.
    const ordered_json comments =
        ordered_json::array({{{"body", ""}, {"state", "APPROVED"}}, {{"body", " hi "}, {"path", 3}}});
    // The kind passed in decides the rule: the APPROVED entry with the empty body is dropped here,
    // though as a review it would stay. A path that is not a string counts as no path.
    EXPECT_EQ(conversation_entries(comments, "comment"),
              (std::vector<PrComment>{{"someone", "comment", "hi", std::nullopt, ""}}));
    // A present path is written as a string and an absent one as null, so all five keys are there
    // in both cases.
    EXPECT_EQ(pr_comment_json(expected[2]).dump(),
              R"({"author":"someone","kind":"changes_requested","body":"x","path":"a.c","created_at":""})");
    EXPECT_EQ(pr_comment_json(expected[0]).dump(),
              R"({"author":"someone","kind":"approved","body":"","path":null,"created_at":"t2"})");
}

TEST_F(Reviews, EntriesMergeInTimeOrderEqualTimesInFetchOrder) {
    // Times are compared as text: the empty one sorts first, then "2023-12-31T", then the
    // "2024-01-01" entries. Those three tie and keep the order reviews, review comments, issue
    // comments, so the merge has to be stable.
    lists(ordered_json::array({item("r late", "2024-01-02"), item("r same", "2024-01-01")}),
          ordered_json::array({item("rc same", "2024-01-01"), item("rc none", "")}),
          ordered_json::array({item("ic same", "2024-01-01"), item("ic early", "2023-12-31T")}));
    auto read = run(read_pr_conversation(target_, 5));
    ASSERT_TRUE(read) << read.error().message();
    std::vector<std::string> bodies;
    for (const auto& entry : *read) bodies.push_back(entry.body);
    EXPECT_EQ(bodies,
              (std::vector<std::string>{"rc none", "ic early", "r same", "rc same", "ic same", "r late"}));
    // Each list is asked for exactly once, with the page size in the query and no request for a
    // second page.
    for (const char* path : {kReviews, kReviewComments, kIssueComments}) {
        const auto asked = fake_.requests_to(path);
        ASSERT_EQ(asked.size(), 1u) << path;
        EXPECT_EQ(asked[0].target, fmt::format("{}?per_page=100", path));
    }
}

TEST_F(Reviews, OnlyTheFirstHundredOfAListAreRead) {
    ordered_json many = ordered_json::array();
    for (int i = 0; i < 150; ++i) many.push_back(item(fmt::format("c{}", i), "t"));
    lists(ordered_json::array(), many, ordered_json::array());
    auto read = run(read_pr_conversation(target_, 5));
    ASSERT_TRUE(read) << read.error().message();
    // Of the 150 entries 100 come through. All carry the time "t", so sorting leaves them in fetch
    // order and the last one is c99, counted from c0.
    ASSERT_EQ(read->size(), 100u);
    EXPECT_EQ(read->back().body, "c99");
}

TEST_F(Reviews, OneFailingListFailsTheWhole) {
    struct Case {
        unsigned status;
        ordered_json body;
        std::string message;
    };
    const Case cases[] = {
        {500, {{"message", "boom"}}, "provider error: GitHub refused the review (HTTP 500): boom"},
        {200,
         {{"message", "an object"}},
         "provider error: unexpected GitHub response: the review list is not an array"},
    };
    // Only the issue comments fail, while the reviews list still holds a good entry. The result
    // must be an error and not the part that was read. The second set_route() replaces the answer
    // that lists() has just set, to add the status.
    for (const auto& c : cases) {
        lists(ordered_json::array({item("kept?", "t")}), ordered_json::array(), c.body);
        fake_.set_route("GET", kIssueComments, c.body, c.status);
        auto read = run(read_pr_conversation(target_, 5));
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message(), c.message);
    }
}

TEST_F(Reviews, TheDescriptionAndTheHeadCommit) {
    fake_.set_route("GET", kPull, {{"body", "  as written \n"}, {"head", {{"sha", "abc123"}}}});
    // The description comes back exactly as written, with its spaces and newline; only the posting
    // and listing code looks at blanks.
    EXPECT_EQ(run(read_pr_body(target_, 5)).value(), "  as written \n");
    EXPECT_EQ(run(read_pr_head_sha(target_, 5)).value(), "abc123");
    // A null description reads as an empty one and is no error. The unusable sha in the same
    // answer does not disturb it, because each reader looks at its own field only.
    fake_.set_route("GET", kPull, {{"body", nullptr}, {"head", {{"sha", 1}}}});
    EXPECT_EQ(run(read_pr_body(target_, 5)).value(), "");

    // Each script changes the same route, so it is stored as a function and run just before its
    // own read. Setting the answers while the array is built would leave only the last one in
    // place.
    struct Case {
        std::function<void()> script;
        std::string message;
    };
    const Case cases[] = {
        {[&] {
             fake_.set_route("GET", kPull, {{"head", {{"sha", 1}}}});
         },
         "provider error: GitHub did not say which commit the pull is at."},
        {[&] {
             fake_.set_route("GET", kPull, {{"message", "Not Found"}}, 404);
         },
         "provider error: GitHub would not show the pull request (HTTP 404): Not Found"},
    };
    for (const auto& c : cases) {
        c.script();
        auto sha = run(read_pr_head_sha(target_, 5));
        ASSERT_FALSE(sha);
        EXPECT_EQ(sha.error().message(), c.message);
    }
    // The answer is not JSON at all, which gets a wording of its own, apart from the refusal and
    // the missing commit above. The parser's text follows the colon, so only the start is
    // compared.
    fake_.set_route_text("GET", kPull, "<html>");
    auto strange = run(read_pr_head_sha(target_, 5));
    ASSERT_FALSE(strange);
    EXPECT_TRUE(strange.error().message().starts_with("provider error: GitHub sent a strange answer: "))
        << strange.error().message();
}

TEST_F(Reviews, ACommentIsPostedUntrimmedAndABlankOneNever) {
    // Spaces, a newline and a tab count as nothing to say. The check comes before any request, so
    // the fake has recorded none.
    auto blank = run(post_pr_comment(target_, 5, " \n\t"));
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().message(), "config error: A comment needs something to say.");
    EXPECT_TRUE(fake_.requests().empty());

    // GitHub's answer is not read: a body that is not JSON is still success.
    fake_.set_route_text("POST", kIssueComments, "", 201);
    EXPECT_TRUE(run(post_pr_comment(target_, 5, "  hi\n")));
    const auto posted = fake_.requests_to(kIssueComments);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].body, R"({"body":"  hi\n"})");

    fake_.set_route("POST", kIssueComments, {{"message", "locked"}}, 403);
    auto refused = run(post_pr_comment(target_, 5, "hi"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "provider error: GitHub refused the comment (HTTP 403): locked");
}

TEST_F(Reviews, ALineCommentGoesOnTheHeadReadAtEachCall) {
    // A blank comment is refused before the head commit is looked up, so not even that GET is
    // sent.
    EXPECT_EQ(run(post_pr_line_comment(target_, 5, "a.c", 3, "RIGHT", "")).error().message(),
              "config error: A comment needs something to say.");
    EXPECT_TRUE(fake_.requests().empty());

    fake_.set_route_text("POST", kReviewComments, "", 201);
    // Only the exact text "LEFT" selects the left side; "left" in lower case and an empty side are
    // both sent as RIGHT.
    const std::pair<std::string, std::string> sides[] = {{"LEFT", "LEFT"}, {"left", "RIGHT"}, {"", "RIGHT"}};
    int n = 0;
    for (const auto& [side, sent] : sides) {
        // Every round moves the head to a new commit: sha1, sha2, sha3. A head remembered from the
        // first call would send sha1 again in the second round and fail the comparison.
        const std::string sha = fmt::format("sha{}", ++n);
        fake_.set_route("GET", kPull, {{"head", {{"sha", sha}}}});
        ASSERT_TRUE(run(post_pr_line_comment(target_, 5, "dir/a b.c", 12, side, " note ")));
        const auto posted = fake_.requests_to(kReviewComments);
        ASSERT_EQ(posted.size(), static_cast<std::size_t>(n));
        // Doubled braces stand for single ones in the format string; only the two {} are filled
        // in. The note keeps its outer spaces, and the path goes into the JSON body unencoded.
        EXPECT_EQ(
            posted.back().body,
            fmt::format(R"({{"body":" note ","commit_id":"{}","path":"dir/a b.c","line":12,"side":"{}"}})",
                        sha, sent));
    }

    fake_.set_route("POST", kReviewComments, {{"message", "Validation Failed"}}, 422);
    auto refused = run(post_pr_line_comment(target_, 5, "nope", 0, "RIGHT", "x"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "provider error: GitHub refused the line comment (HTTP 422): Validation Failed");
}

}  // namespace
}  // namespace trelvin::github
