// The pull-request requests against the loopback fake GitHub: the paths and
// queries they build from outside names, the bodies in their key order and
// what GitHub's refusals become.
#include "github/pulls.hpp"

#include "github_fixture.hpp"

namespace trelvin::github {
namespace {

using json::ordered_json;

// Each request goes to the fake's own address with the token "tok". The defaults for owner and
// repository match the /repos/acme/shop routes below; only the encoding test passes others.
class Pulls : public GithubTest {
protected:
    RepoAccess target(std::string owner = "acme", std::string repo = "shop") {
        return {fake_.base_url(), "tok", std::move(owner), std::move(repo)};
    }
};

TEST_F(Pulls, BodiesKeepTheirKeyOrderTrimTheTitleAndKeepTheBodyAsTyped) {
    // Comparing the dumped text checks the key order along with the values, because ordered_json
    // writes keys as they were inserted. A sorting json type would put "base" first and fail here.
    EXPECT_EQ(opening_body("  Fix it \n", "", "feat/x", "main", true).dump(),
              R"({"title":"Fix it","body":"","head":"feat/x","base":"main","draft":true})");
    // The title starts with U+3000, the ideographic space, so trimming has to know more than ASCII
    // blanks. The body keeps both its spaces and its newline.
    EXPECT_EQ(editing_body("\u3000T\t", "  keep  \n").dump(), R"({"title":"T","body":"  keep  \n"})");
}

TEST_F(Pulls, OwnerRepositoryAndBranchAreEncodedTheColonStays) {
    // The route is written in its encoded form and without a query: the space becomes %20 and the
    // two UTF-8 bytes of the accented letter become %C3%A9.
    fake_.set_route("GET", "/repos/a%20b/s%C3%A9/pulls", ordered_json::array({{{"number", 1}}}));
    auto found = run(open_pulls_of_branch(target("a b", "s\xc3\xa9"), "feat/x#1"));
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(found->dump(), R"([{"number":1}])");
    const auto asked = fake_.requests();
    ASSERT_EQ(asked.size(), 1u);
    // The colon parts owner from branch and stays bare, while both sides of it are encoded. An
    // unencoded # in "feat/x#1" would start a fragment, and the rest of the query, state=open
    // included, would be lost.
    EXPECT_EQ(asked[0].target, "/repos/a%20b/s%C3%A9/pulls?head=a%20b:feat%2Fx%231&state=open");
    EXPECT_EQ(asked[0].header("Authorization"), "Bearer tok");
}

TEST_F(Pulls, TheListMustBeAnArrayAndRefusalsNameTheList) {
    fake_.set_route("GET", "/repos/acme/shop/pulls", {{"message", "odd"}});
    auto object = run(open_pulls_of_branch(target(), "b"));
    ASSERT_FALSE(object);
    EXPECT_EQ(object.error().message(),
              "provider error: unexpected GitHub response: the pull request list is not an array");
    // Setting the same method and path again replaces the earlier answer. The 404 is reported with
    // GitHub's own message, where the well-formed object above failed on its shape.
    fake_.set_route("GET", "/repos/acme/shop/pulls", {{"message", "Not Found"}}, 404);
    auto missing = run(open_pulls_of_branch(target(), "b"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "provider error: GitHub refused the pull request list (HTTP 404): Not Found");
}

TEST_F(Pulls, OpeningPostsAndEditingPatchesTheNumberedPull) {
    const ordered_json pull = {{"number", 7}, {"html_url", "https://github.com/acme/shop/pull/7"}};
    fake_.set_route("POST", "/repos/acme/shop/pulls", pull, 201);
    fake_.set_route("PATCH", "/repos/acme/shop/pulls/7", pull);
    auto opened = run(open_pull_request(target(), opening_body("T", "B", "b", "main", false)));
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(*opened, pull);
    auto edited = run(edit_pull_request(target(), 7, editing_body("T2", "")));
    ASSERT_TRUE(edited) << edited.error().message();

    // The PATCH to /pulls/7 is already recorded by now, so a count of one also shows that
    // requests_to() matches the whole path and not a prefix. Both lists are taken before the
    // failing calls below add more requests.
    const auto posted = fake_.requests_to("/repos/acme/shop/pulls");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].method, "POST");
    EXPECT_EQ(posted[0].body, R"({"title":"T","body":"B","head":"b","base":"main","draft":false})");
    EXPECT_EQ(posted[0].header("Content-Type"), "application/json");
    const auto patched = fake_.requests_to("/repos/acme/shop/pulls/7");
    ASSERT_EQ(patched.size(), 1u);
    EXPECT_EQ(patched[0].method, "PATCH");
    EXPECT_EQ(patched[0].body, R"({"title":"T2","body":""})");

    fake_.set_route("POST", "/repos/acme/shop/pulls", {{"message", "A pull request already exists"}}, 422);
    auto refused = run(open_pull_request(target(), opening_body("T", "B", "b", "main", false)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "provider error: GitHub refused the pull request (HTTP 422): A pull request already exists");
    // The text after the colon comes from the failed parse, so only the prefix is compared.
    fake_.set_route_text("PATCH", "/repos/acme/shop/pulls/7", "not json");
    auto strange = run(edit_pull_request(target(), 7, editing_body("T", "")));
    ASSERT_FALSE(strange);
    EXPECT_TRUE(strange.error().message().starts_with("provider error: unexpected GitHub response: "))
        << strange.error().message();
}

}  // namespace
}  // namespace trelvin::github
