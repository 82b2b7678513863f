// The pull-request rows through the command table, on the state the running
// application builds: a tab on the fake agent in a repository whose origin
// reads as GitHub and whose pushes go to a local bare repository, the
// account connected against the loopback fake GitHub.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/app_commands.hpp"
#include "testing/fake_github.hpp"
#include "testing/git_repo.hpp"
#include "testing/scoped_env.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using trelvin::testing::shown;

// The fake agent's script: a prompt is answered at once with a finished turn. The tests below send
// no prompt themselves, so it serves to let the application start with an agent.
constexpr const char* kEndTurn = R"(
on session/prompt
  reply {"stopReason":"end_turn"}
)";

class PullRequestRows : public trelvin::testing::AppCommandsTest {
protected:
    // The skip returns before the base SetUp, so a machine without the keyring starts nothing
    // here, and gtest then leaves the test body out.
    void SetUp() override {
        // The sign-in record lives in the secret store, behind the keyring.
        if (std::getenv("TRELVIN_TEST_KEYRING") == nullptr)
            GTEST_SKIP() << "needs the keyring that scripts/test starts";
        AppCommandsTest::SetUp();
        // A `gh` of the test's own, signed in nowhere, first on PATH.
        fs::create_directories(bin_);
        // The temporary stream closes at the end of this statement, so the script is complete on
        // disk before the next line makes it executable.
        std::ofstream(bin_ / "gh") << "#!/bin/sh\nexit 1\n";
        // Without the execute bit a PATH lookup would pass this file over and find a `gh` further
        // along.
        fs::permissions(bin_ / "gh", fs::perms::owner_all);
        origin_ = git_.init_bare("shop.git");
        repo_ = git_.init("shop");
        git_.git(repo_, {"remote", "add", "origin", "https://github.com/acme/shop.git"});
        // git pushes to pushurl when one is set and still reports the fetch url as origin's
        // address. This has to come before the push below, which would otherwise go to github.com.
        git_.git(repo_, {"config", "remote.origin.pushurl", origin_.string()});
        // The push also records origin/main in the repository, so there is a remote branch to
        // compare with and no fetch is needed.
        git_.git(repo_, {"push", "-q", "-u", "origin", "main"});
        ASSERT_NO_FATAL_FAILURE(
            start_with_fake_agent(kEndTurn, "[github]\ngithub_api_base = \"" + fake_.base_url() +
                                                "\"\ngithub_web_base = \"" + fake_.base_url() + "\"\n"));
    }

    trelvin::testing::FakeGithub fake_;
    fs::path bin_ = home_.root() / "bin";
    // Reads bin_, so it must stay declared after it: members are initialised in the order of
    // declaration. PATH is thus changed before SetUp runs and the application starts.
    trelvin::testing::ScopedEnv path_{"PATH", bin_.string() + ":" + std::getenv("PATH")};
    trelvin::testing::GitSandbox git_;
    fs::path origin_, repo_;
};

// One tab goes through the whole life of a pull request, and each step needs the one before.
// "feature" exists in the bare origin only once create_pr has pushed it, and update_pr edits
// number 8, which create_pr opened.
TEST_F(PullRequestRows, StatusOpeningPushingAndEditing) {
    const std::string tab = new_fake_tab(repo_);
    git_.git(repo_, {"checkout", "-q", "-b", "feature"});
    git_.commit(repo_, "f.txt", "f\n", "add f");

    // No account yet: the status still answers, and GitHub is not asked.
    EXPECT_EQ(shown(run("pr_status", {{"session", tab}})),
              R"({"repo":{"owner":"acme","repo":"shop"},"branch":"feature","base":"main","ahead":["add f"],)"
              R"("files":[{"status":"A","path":"f.txt"}],"pr":null,"connected":false,"login":""})");
    EXPECT_EQ(shown(run("update_pr", {{"session", tab}, {"number", 1}, {"title", "T"}, {"body", ""}})),
              "error: Connect a GitHub account first.");
    // Neither command may reach the network without an account: the status is answered from git
    // alone and the edit is refused before any request.
    EXPECT_TRUE(fake_.requests().empty());

    // The fake ties the token to a login. The test hands over just "pat", so the "ada" that the
    // status shows later has to come from GitHub's answer.
    fake_.add_account("pat", "ada");
    ASSERT_TRUE(run("connect_github", {{"token", "pat"}}));
    const ordered_json pull = {{"number", 8},
                               {"html_url", "https://github.com/acme/shop/pull/8"},
                               {"title", "Add f"},
                               {"draft", true}};
    fake_.set_route("POST", "/repos/acme/shop/pulls", pull, 201);
    const std::string summary =
        R"({"number":8,"url":"https://github.com/acme/shop/pull/8","title":"Add f","draft":true})";
    // The title is trimmed, " Add f " to "Add f", while head and base come from the repository and
    // not from the arguments. The answer is GitHub's reply cut down to four fields, with html_url
    // renamed to url.
    EXPECT_EQ(
        shown(run("create_pr", {{"session", tab}, {"title", " Add f "}, {"body", "why"}, {"draft", true}})),
        summary);
    // Nothing in the test has pushed "feature", so equal commits show that create_pr pushed the
    // branch itself.
    EXPECT_EQ(git_.git(origin_, {"rev-parse", "feature"}), git_.git(repo_, {"rev-parse", "HEAD"}));
    EXPECT_EQ(fake_.requests_to("/repos/acme/shop/pulls").back().body,
              R"({"title":"Add f","body":"why","head":"feature","base":"main","draft":true})");

    // The active tab when none is named.
    fake_.set_route("GET", "/repos/acme/shop/pulls", ordered_json::array({pull}));
    auto status = run("pr_status", {{"session", nullptr}});
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ((*status)["pr"].dump(), summary);
    EXPECT_EQ((*status)["login"], "ada");
    // The same path served the POST before, so back() picks the latest request, the status's GET.
    EXPECT_EQ(fake_.requests_to("/repos/acme/shop/pulls").back().header("Authorization"), "Bearer pat");

    // The commit moves the local branch alone; origin's "feature" stays one commit behind until
    // push_pr runs.
    git_.commit(repo_, "g.txt", "g\n", "add g");
    EXPECT_EQ(shown(run("push_pr", {{"session", tab}})), "null");
    EXPECT_EQ(git_.git(origin_, {"rev-parse", "feature"}), git_.git(repo_, {"rev-parse", "HEAD"}));
    auto diff = run("pr_file_diff", {{"session", tab}, {"path", "g.txt"}});
    ASSERT_TRUE(diff) << diff.error();
    // The file holds "g\n" but the diff ends with "+g": the closing newline is dropped.
    EXPECT_TRUE(diff->get<std::string>().ends_with("+g")) << *diff;
    // git would read this path as an option that writes its output to a file, so it is refused as
    // a path.
    EXPECT_EQ(shown(run("pr_file_diff", {{"session", tab}, {"path", "--output=x"}})), "error: Invalid path.");

    fake_.set_route("PATCH", "/repos/acme/shop/pulls/8", pull);
    EXPECT_EQ(shown(run("update_pr", {{"session", tab}, {"number", 8}, {"title", "Add f"}, {"body", ""}})),
              summary);
    // An empty body is sent as "" and not left out, which clears the description on GitHub.
    EXPECT_EQ(fake_.requests_to("/repos/acme/shop/pulls/8").back().body, R"({"title":"Add f","body":""})");
}

TEST_F(PullRequestRows, TheConversationAndItsComments) {
    const std::string tab = new_fake_tab(repo_);
    fake_.add_account("pat", "ada");
    ASSERT_TRUE(run("connect_github", {{"token", "pat"}}));
    // This review has no user, so its author is shown as "someone". Its state COMMENTED becomes
    // the kind "commented", and submitted_at fills created_at. The expected list runs by time, "a"
    // before "b".
    fake_.set_route("GET", "/repos/acme/shop/pulls/8/reviews",
                    ordered_json::array({{{"body", "ok"}, {"state", "COMMENTED"}, {"submitted_at", "b"}}}));
    fake_.set_route("GET", "/repos/acme/shop/pulls/8/comments", ordered_json::array());
    fake_.set_route(
        "GET", "/repos/acme/shop/issues/8/comments",
        ordered_json::array({{{"body", "first"}, {"created_at", "a"}, {"user", {{"login", "bo"}}}}}));
    // The head's sha is needed again below: a comment on a line must name the commit it belongs
    // to.
    fake_.set_route("GET", "/repos/acme/shop/pulls/8", {{"body", "desc"}, {"head", {{"sha", "cafe"}}}});
    EXPECT_EQ(shown(run("pr_reviews", {{"session", tab}, {"number", 8}})),
              R"({"body":"desc","comments":[)"
              R"({"author":"bo","kind":"comment","body":"first","path":null,"created_at":"a"},)"
              R"({"author":"someone","kind":"commented","body":"ok","path":null,"created_at":"b"}]})");

    fake_.set_route("POST", "/repos/acme/shop/issues/8/comments", {{"id", 1}}, 201);
    fake_.set_route("POST", "/repos/acme/shop/pulls/8/comments", {{"id", 2}}, 201);
    EXPECT_EQ(shown(run("comment_pr", {{"session", tab}, {"number", 8}, {"body", "thanks "}})), "null");
    // The trailing space survives: a comment's body goes out as written, unlike the title of a
    // pull request.
    EXPECT_EQ(fake_.requests_to("/repos/acme/shop/issues/8/comments").back().body, R"({"body":"thanks "})");
    EXPECT_EQ(shown(run("comment_pr_line", {{"session", tab},
                                            {"number", 8},
                                            {"path", "f.txt"},
                                            {"line", 2},
                                            {"side", "LEFT"},
                                            {"body", "nit"}})),
              "null");
    // The caller gave no commit. commit_id is "cafe", the head sha of the pull request set up
    // above.
    EXPECT_EQ(fake_.requests_to("/repos/acme/shop/pulls/8/comments").back().body,
              R"({"body":"nit","commit_id":"cafe","path":"f.txt","line":2,"side":"LEFT"})");
    // A tab that is named but unknown is an error; the active tab stands in only when the session
    // is null.
    EXPECT_EQ(shown(run("comment_pr", {{"session", "no-such-tab"}, {"number", 8}, {"body", "x"}})),
              "error: No session is available.");
}

}  // namespace
}  // namespace trelvin::desktop
