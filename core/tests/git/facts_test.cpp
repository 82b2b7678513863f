// Repository facts and the push, on real repositories with a bare origin.
#include "git/facts.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "async/runtime.hpp"
#include "testing/async_run.hpp"
#include "testing/git_repo.hpp"
#include "testing/slurp.hpp"

namespace trelvin::git {
namespace {

namespace fs = std::filesystem;
using testing::finish;

// GoogleTest builds a new fixture for each test, so the configuration, refs and clones made in one
// test do not reach the next. `finish(rt_, ...)` hands back the result of an asynchronous call,
// which lets the tests read as plain sequences.
class GitFacts : public ::testing::Test {
protected:
    // A clone of a bare origin that holds main, as `git clone` leaves it
    // (origin/HEAD set).
    fs::path cloned(const std::string& name) {
        // The seed's main already carries a commit with a README. Pushing it gives the bare origin
        // a branch; without one the clone would have neither origin/main nor an origin/HEAD.
        fs::path seed = git_.init(name + "-seed");
        fs::path origin = git_.init_bare(name + "-origin.git");
        git_.git(seed, {"push", "-q", origin.string(), "main"});
        // The relative name works because the clone runs in the sandbox root, which is also where
        // the returned path looks for it.
        git_.git(git_.root(), {"clone", "-q", origin.string(), name});
        return git_.root() / name;
    }

    testing::GitSandbox git_;
    // Declared after the sandbox and so destroyed before it.
    async::Runtime rt_;
};

TEST_F(GitFacts, TheBaseIsTheConfiguredBranchWhenItCanBeOne) {
    fs::path repo = cloned("repo");
    struct Case {
        std::optional<std::string> configured;
        std::string base;
    };
    // No develop branch exists in this clone and yet it is the answer, so the name is judged by
    // its form and not looked up. The values that are refused fall back to the default branch,
    // main here.
    const std::vector<Case> cases = {
        {std::nullopt, "main"},
        {"develop", "develop"},
        {"", "main"},
        // Either would reach `git fetch origin <base>` as an option or a forced refspec.
        {"+main", "main"},
        {"-x", "main"},
    };
    for (const Case& c : cases) {
        // `--unset` fails when the key is absent, as it is on the first two rounds, so the result
        // is taken and dropped.
        git_.git_result(repo, {"config", "--unset", "trelvin.base"});
        // An empty string is written as a key with an empty value, a different input from the
        // missing key, although both lead to main.
        if (c.configured) git_.git(repo, {"config", "trelvin.base", *c.configured});
        EXPECT_EQ(finish(rt_, base_branch(repo)), c.base) << c.configured.value_or("(unset)");
    }
}

TEST_F(GitFacts, TheDefaultBranchFollowsOriginThenFallsBack) {
    fs::path repo = cloned("repo");
    EXPECT_EQ(finish(rt_, default_branch(repo)), "main");

    // origin/HEAD unset, only origin/master there.
    git_.git(repo, {"remote", "set-head", "origin", "-d"});
    git_.git(repo, {"update-ref", "refs/remotes/origin/master", "HEAD"});
    // With origin/HEAD gone as well, master is the one name left to find on origin. The local main
    // is still there and does not win over it.
    git_.git(repo, {"update-ref", "-d", "refs/remotes/origin/main"});
    EXPECT_EQ(finish(rt_, default_branch(repo)), "master");

    // A remote's HEAD naming a branch that reads as an option is not taken.
    git_.git(repo, {"update-ref", "refs/remotes/origin/-x", "HEAD"});
    git_.git(repo, {"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/-x"});
    // The same answer as before the symbolic ref was set: a refused name counts as no origin/HEAD
    // at all.
    EXPECT_EQ(finish(rt_, default_branch(repo)), "master");

    EXPECT_EQ(finish(rt_, default_branch(git_.init("lonely"))), "main");
}

TEST_F(GitFacts, MergeBaseAndShortstatAgainstTheBase) {
    fs::path repo = cloned("repo");
    // origin/main stays at this commit while the local main moves ahead with "work". Were the
    // local main the base, the merge base would be HEAD itself and the shortstat would have
    // nothing to count.
    const std::string start = git_.git(repo, {"rev-parse", "HEAD"});
    git_.commit(repo, "a.txt", "one\ntwo\n", "work");
    EXPECT_EQ(finish(rt_, merge_base(repo)), start);
    EXPECT_EQ(finish(rt_, diff_shortstat(repo)), "1 file changed, 2 insertions(+)");

    // Without origin/main the local main stands in.
    git_.git(repo, {"update-ref", "-d", "refs/remotes/origin/main"});
    // The new branch leaves main at "work" and takes the next commit itself, so the merge base can
    // be told from HEAD.
    git_.git(repo, {"checkout", "-q", "-b", "side"});
    git_.commit(repo, "b.txt", "b\n", "side work");
    const std::string main_tip = git_.git(repo, {"rev-parse", "main"});
    EXPECT_EQ(finish(rt_, merge_base(repo)), main_tip);

    fs::path lonely = git_.init("lonely");
    // After the rename there is neither an origin/main nor a local main, and both facts come back
    // empty.
    git_.git(lonely, {"branch", "-m", "trunk"});
    EXPECT_EQ(finish(rt_, merge_base(lonely)), std::nullopt);
    EXPECT_EQ(finish(rt_, diff_shortstat(lonely)), std::nullopt);
}

// A configured base is met on origin first, then locally, whatever origin's own HEAD says.
TEST_F(GitFacts, MergeBaseWithAConfiguredBase) {
    fs::path repo = cloned("repo");
    // The commits run from start through "on main", where develop sits, to "more" at HEAD. A merge
    // base at the middle commit can therefore only come from the local develop, since origin/main
    // is still at start.
    const std::string start = git_.git(repo, {"rev-parse", "HEAD"});
    git_.git(repo, {"config", "trelvin.base", "develop"});
    git_.commit(repo, "a.txt", "a\n", "on main");
    const std::string develop_tip = git_.git(repo, {"rev-parse", "HEAD"});
    git_.git(repo, {"branch", "develop"});
    git_.commit(repo, "b.txt", "b\n", "more");
    // Only the local develop: it stands in.
    EXPECT_EQ(finish(rt_, merge_base(repo)), develop_tip);
    // origin/develop goes first.
    git_.git(repo, {"update-ref", "refs/remotes/origin/develop", start});
    // The local develop has not moved, so the step back to start comes from the remote ref alone.
    EXPECT_EQ(finish(rt_, merge_base(repo)), start);
}

TEST_F(GitFacts, ShortstatOfNoChangesAndOfUncommittedOnes) {
    fs::path repo = cloned("repo");
    EXPECT_EQ(finish(rt_, diff_shortstat(repo)), "no changes");
    // The committed file has one line, so the second line counts as one insertion. Nothing is
    // staged or committed: the diff has to read the working tree.
    testing::spit(repo / "README", "hello\nmore\n");
    EXPECT_EQ(finish(rt_, diff_shortstat(repo)), "1 file changed, 1 insertion(+)");
}

TEST_F(GitFacts, BranchListsOfClonesUnbornAndDetachedCheckouts) {
    fs::path repo = cloned("repo");
    git_.git(repo, {"branch", "feature/x"});
    auto list = finish(rt_, list_branches(repo));
    ASSERT_TRUE(list) << list.error();
    // The fields are the current branch, the local branches and the remote ones. The clone's
    // origin/HEAD is not listed among them.
    EXPECT_EQ(*list, (BranchList{"main", {"feature/x", "main"}, {"origin/main"}}));

    git_.git(repo, {"checkout", "-q", "--detach"});
    EXPECT_EQ(finish(rt_, list_branches(repo))->current, "HEAD");

    fs::path unborn = git_.root() / "unborn";
    fs::create_directories(unborn);
    // There is no commit here, so trunk is the current branch and yet stands in neither list.
    git_.git(unborn, {"init", "-q", "-b", "trunk"});
    EXPECT_EQ(finish(rt_, list_branches(unborn)), (BranchList{"trunk", {}, {}}));

    auto none = finish(rt_, list_branches(git_.root()));
    ASSERT_FALSE(none);
    EXPECT_NE(none.error().find("not a git repository"), std::string::npos) << none.error();
}

TEST(GithubRemote, TheThreeFormsOfGithubUrls) {
    const GithubRepo shop{"acme", "shop"};
    // White space around the URL is dropped, but scheme and host must match and the path must be
    // exactly an owner and a name. A trailing slash, a third part or an empty owner gives nothing.
    const std::vector<std::pair<std::string, std::optional<GithubRepo>>> cases = {
        {"git@github.com:acme/shop.git", shop},
        {"git@github.com:acme/shop", shop},
        {"https://github.com/acme/shop.git", shop},
        {"  https://github.com/acme/shop\n", shop},
        {"ssh://git@github.com/acme/shop.git", shop},
        {"https://github.com/acme/shop/", std::nullopt},
        {"https://gitlab.com/acme/shop.git", std::nullopt},
        {"http://github.com/acme/shop.git", std::nullopt},
        {"https://github.com/acme/shop/tree", std::nullopt},
        {"https://github.com/acme", std::nullopt},
        {"https://github.com//shop", std::nullopt},
        {"git@github.com:acme/shop.git.git", GithubRepo{"acme", "shop.git"}},  // one suffix goes
    };
    for (const auto& [url, repo] : cases) EXPECT_EQ(parse_github_remote(url), repo) << url;
}

TEST_F(GitFacts, TheGithubRepositoryOfOrigin) {
    fs::path repo = git_.init("repo");
    EXPECT_EQ(finish(rt_, origin_github_repo(repo)), std::nullopt);
    git_.git(repo, {"remote", "add", "origin", "git@github.com:acme/shop.git"});
    EXPECT_EQ(finish(rt_, origin_github_repo(repo)), (GithubRepo{"acme", "shop"}));
}

TEST_F(GitFacts, SubjectsOfTheCommitsSinceTheBase) {
    fs::path repo = cloned("repo");
    EXPECT_EQ(finish(rt_, commit_subjects_since_base(repo, "main")), std::vector<std::string>{});
    git_.commit(repo, "a", "a", "add a");
    git_.commit(repo, "b", "b", "add b");
    EXPECT_EQ(finish(rt_, commit_subjects_since_base(repo, "main")),
              (std::vector<std::string>{"add b", "add a"}));
    // An unknown base gives the same empty list as a base with nothing after it, so the result
    // alone does not tell the two apart.
    EXPECT_EQ(finish(rt_, commit_subjects_since_base(repo, "gone")), std::vector<std::string>{});
}

TEST_F(GitFacts, APushSetsTheUpstreamAndNoNameForcesOne) {
    fs::path repo = cloned("repo");
    git_.git(repo, {"checkout", "-q", "-b", "fix"});
    git_.commit(repo, "fix.txt", "fix\n", "fix");
    EXPECT_EQ(finish(rt_, unpushed_count(repo)), 0u);  // no upstream yet

    // The `origin/` prefix is taken off before the push: the upstream becomes origin/fix, not
    // origin/origin/fix.
    auto pushed = finish(rt_, push_branch(repo, "origin/fix"));
    ASSERT_TRUE(pushed) << pushed.error();
    EXPECT_EQ(git_.git(repo, {"rev-parse", "--abbrev-ref", "fix@{u}"}), "origin/fix");
    git_.commit(repo, "more.txt", "1", "one");
    git_.commit(repo, "more.txt", "2", "two");
    EXPECT_EQ(finish(rt_, unpushed_count(repo)), 2u);

    // origin's main moves on; a forced push of an older main would undo it.
    fs::path other = git_.root() / "other";
    git_.git(git_.root(), {"clone", "-q", (git_.root() / "repo-origin.git").string(), "other"});
    git_.commit(other, "theirs", "t", "theirs");
    git_.git(other, {"push", "-q", "origin", "main"});
    const std::string their_main = git_.git(other, {"rev-parse", "HEAD"});
    // HEAD~1 is the commit "one", which does not contain "theirs", so pushing this main is not a
    // fast-forward. The branch can be moved because fix is the one checked out.
    git_.git(repo, {"branch", "-f", "main", "HEAD~1"});
    // "origin/+main" turns into "+main" only once the prefix is off, so the check has to look at
    // the name after that step.
    for (const std::string name : {"+main", "-f", "origin/+main", ""}) {
        EXPECT_EQ(finish(rt_, push_branch(repo, name)), std::unexpected(std::string("Invalid branch name.")))
            << name;
    }
    auto refused = finish(rt_, push_branch(repo, "main"));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("rejected"), std::string::npos) << refused.error();
    // `ls-remote` prints the hash, a tab and the ref, so the first 40 characters are the hash. It
    // asks the bare origin itself and not a tracking ref that may be out of date.
    EXPECT_EQ(git_.git(other, {"ls-remote", "origin", "refs/heads/main"}).substr(0, 40), their_main);

    // Names git refuses come back in git's words.
    auto bad = finish(rt_, push_branch(repo, "a..b"));
    ASSERT_FALSE(bad);
    EXPECT_FALSE(bad.error().empty());
}

}  // namespace
}  // namespace trelvin::git
