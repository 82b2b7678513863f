// The git runner against real git: what reaches the caller, the limits, and
// the settings a repository's own configuration must not override.
#include "git/runner.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "async/runtime.hpp"
#include "async/timeout.hpp"
#include "testing/async_run.hpp"
#include "testing/git_repo.hpp"
#include "testing/scoped_env.hpp"
#include "testing/slurp.hpp"

namespace trelvin::git {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::finish;

// Runs real git inside a sandbox. The runtime is declared after the sandbox and so is destroyed
// first, while the sandbox object still exists.
class GitRunner : public ::testing::Test {
protected:
    // Blocks until the coroutine has ended and hands back either the output or the error text.
    // Tests that need a limit, a private index or the timed_out flag call the other functions
    // themselves.
    GitResult run(const fs::path& folder, std::vector<std::string> args) {
        return finish(rt_, run_git(folder, std::move(args)));
    }
    // An executable script in the sandbox.
    fs::path script(const std::string& name, const std::string& body) {
        fs::path p = git_.root() / name;
        testing::spit(p, "#!/bin/sh\n" + body);
        fs::permissions(p, fs::perms::owner_all);
        return p;
    }

    testing::GitSandbox git_;
    async::Runtime rt_;
};

TEST_F(GitRunner, OutcomesReachTheCallerAsTrimmedTexts) {
    fs::path repo = git_.init("repo");
    // Holds leading blanks, a valid two-byte character, a lone FF byte and two line feeds, so one
    // file tries both the trimming and the repair of invalid text.
    git_.commit(repo, "bytes", "  caf\xC3\xA9 \xFF\n\n", "bytes");
    struct Case {
        std::vector<std::string> args;
        GitResult expected;
    };
    // In the first case C3 A9 stays as it is, while the invalid FF becomes EF BF BD, the
    // replacement character U+FFFD. In the second, git fails without printing anything, so an
    // empty error text is still a failure. The last shows the reverse, an empty text that is a
    // success.
    const std::vector<Case> cases = {
        // Leading blanks go as well as the final line feed.
        {{"show", "HEAD:bytes"}, "caf\xC3\xA9 \xEF\xBF\xBD"},
        {{"config", "--get", "no.such-key"}, std::unexpected(std::string())},
        {{"rev-parse", "--verify", "no-such-branch"},
         std::unexpected(std::string("fatal: Needed a single revision"))},
        {{"status", "--porcelain"}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(run(repo, c.args), c.expected) << c.args[0];
}

TEST_F(GitRunner, AMissingGitOrFolderIsAnErrorText) {
    fs::path repo = git_.init("repo");
    auto gone = run(git_.root() / "nowhere", {"status"});
    ASSERT_FALSE(gone);
    EXPECT_NE(gone.error().find("nowhere"), std::string::npos) << gone.error();

    // Set after init, which needs to find the real git. The repository exists, so the error can
    // come from the missing program alone.
    testing::ScopedEnv path("PATH", "/nonexistent");
    auto missing = run(repo, {"status"});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("git: No such file or directory")) << missing.error();
}

TEST_F(GitRunner, FourMegabytesOnBothPipesDoNotDeadlock) {
    fs::path repo = git_.init("repo");
    // Standard error is filled first: a reader that waited on standard
    // output alone would never see git end.
    const std::string alias =
        "alias.flood=!head -c 4194304 /dev/zero | tr '\\000' e >&2; head -c 4194304 /dev/zero | tr '\\000' o;"
        " exit ${FLOOD_EXIT:-0}";
    // The alias runs in a shell and writes 4 MiB to each pipe, far more than a pipe holds, so it
    // cannot finish unless both are drained.
    auto out = run(repo, {"-c", alias, "flood"});
    // The error is cut to 200 characters, since it could be megabytes long.
    ASSERT_TRUE(out) << out.error().substr(0, 200);
    EXPECT_EQ(out->size(), 4194304u);
    // Standard error carries the letter e, so finding nothing but o shows that the two streams
    // were not mixed.
    EXPECT_EQ(out->find_first_not_of('o'), std::string::npos);

    // The alias takes its exit code from this variable. The same flood now counts as a failure,
    // and the caller gets the whole of standard error instead of the output.
    testing::ScopedEnv fail("FLOOD_EXIT", "1");
    auto err = run(repo, {"-c", alias, "flood"});
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().size(), 4194304u);
}

TEST_F(GitRunner, OutputPastTheLimitFailsInsteadOfBeingCut) {
    fs::path repo = git_.init("repo");
    git_.commit(repo, "big", std::string(4096, 'x'), "big");
    // The file has 4096 bytes against a limit of 1024. The result is an error with no part of the
    // output, so a caller cannot take a cut text for a whole one.
    auto cut =
        finish(rt_, git_call(GitCall{.folder = repo, .args = {"show", "HEAD:big"}, .max_output = 1024}));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().text, "git: the output passed 1024 bytes and was not read");
}

// `git commit -a` holds .git/index.lock while the pre-commit hook runs (a
// commit the person starts runs hooks). Ended by its own
// limit or abandoned by its caller, git must get SIGTERM first, which it
// answers by removing the lock; SIGKILL would leave the repository locked.
TEST_F(GitRunner, AnEndedGitLeavesNoLockBehind) {
    fs::path repo = git_.init("repo");
    // Written by the hook, this file proves that git had got as far as holding the lock. Without
    // it, a missing lock could just mean that git was ended too early.
    fs::path started = git_.root() / "hook-started";
    fs::path hook = repo / ".git" / "hooks" / "pre-commit";
    testing::spit(hook, "#!/bin/sh\necho $$ > '" + started.string() + "'\nsleep 60\n");
    // Git ignores a hook that is not executable, and the commit would then succeed at once.
    fs::permissions(hook, fs::perms::owner_all);
    testing::spit(repo / "README", "changed\n");
    std::vector<std::string> commit = {"commit", "-q", "-a", "-m", "held"};

    // The limit must leave git time to reach the hook and still be far shorter than the hook's
    // sleep of 60 seconds.
    auto limited = finish(
        rt_, git_call(GitCall{.folder = repo, .args = commit, .limit = 500ms, .person_started = true}));
    ASSERT_FALSE(limited);
    EXPECT_TRUE(limited.error().timed_out);
    EXPECT_EQ(limited.error().text, "git: timed out after 500ms");
    EXPECT_TRUE(fs::exists(started));
    EXPECT_FALSE(fs::exists(repo / ".git" / "index.lock"));

    // Cleared so that the second round has to show for itself that the hook started.
    fs::remove(started);
    // Here the call sets no limit of its own; the timeout around it gives up and abandons the
    // coroutine. True means that no result arrived in time.
    auto abandon = [&]() -> asio::awaitable<bool> {
        // Named: g++ 12 destroys a temporary inside a co_await expression twice.
        GitCall call{.folder = repo, .args = commit, .person_started = true};
        auto r = co_await async::with_timeout(git_call(std::move(call)), 500ms);
        co_return !r.has_value();
    };
    EXPECT_TRUE(finish(rt_, abandon()));
    EXPECT_TRUE(fs::exists(started));
    // Checked as soon as abandon() has returned, so the lock must be gone by then and not some
    // time later.
    EXPECT_FALSE(fs::exists(repo / ".git" / "index.lock"));
    // The repository is usable at once.
    fs::remove(hook);
    // The hook is removed first, or this commit would sleep as well. The README change is still
    // uncommitted because both earlier attempts were ended.
    EXPECT_TRUE(run(repo, commit));
}

TEST_F(GitRunner, TheRepositoryConfigurationStartsNoProgramOnReads) {
    fs::path repo = git_.init("repo");
    fs::path marker = git_.root() / "ran";
    // One program stands behind all four settings. It appends its name and arguments to the
    // marker, so a failure shows how it was called.
    fs::path hook = script("program", "echo \"$0 $*\" >> '" + marker.string() + "'\nexit 0\n");
    git_.git(repo, {"config", "core.fsmonitor", hook.string()});
    git_.git(repo, {"config", "core.pager", hook.string()});
    git_.git(repo, {"config", "diff.external", hook.string()});
    git_.git(repo, {"config", "diff.shout.textconv", hook.string()});
    // A textconv setting takes effect on paths whose attributes name its driver, so this line ties
    // the files to shout.
    testing::spit(repo / ".gitattributes", "* diff=shout\n");
    testing::spit(repo / "README", "changed\n");

    EXPECT_TRUE(run(repo, {"status", "--porcelain"}));
    std::vector<std::string> diff = {"diff"};
    // The caller has to add these arguments to a diff itself; the plain status call above goes
    // without them.
    diff.insert(diff.end(), std::begin(kNoDiffPrograms), std::end(kNoDiffPrograms));
    auto shown = run(repo, diff);
    ASSERT_TRUE(shown);
    // The program prints nothing, so used as the external diff it would leave the output empty.
    // Seeing the changed line shows that git made the patch itself.
    EXPECT_NE(shown->find("+changed"), std::string::npos);
    EXPECT_FALSE(fs::exists(marker)) << testing::slurp(marker);
}

TEST_F(GitRunner, GitWorksOnTheNamedFolderWhateverTheEnvironmentPointsAt) {
    fs::path repo = git_.init("repo");
    fs::path other = git_.init("other");
    // Git prefers these variables to searching from the current folder, so if they reached it the
    // answer would be other.
    testing::ScopedEnv dir("GIT_DIR", (other / ".git").string());
    testing::ScopedEnv tree("GIT_WORK_TREE", other.string());
    EXPECT_EQ(run(repo, {"rev-parse", "--show-toplevel"}), repo.string());
}

TEST_F(GitRunner, APrivateIndexLeavesTheRepositoryIndexAlone) {
    fs::path repo = git_.init("repo");
    fs::path index = git_.root() / "snapshot-index";
    const std::string before = testing::slurp(repo / ".git" / "index");
    testing::spit(repo / "new", "n\n");
    // The index file does not exist yet; git treats a missing index as empty and creates it on
    // add.
    auto staged = finish(rt_, run_git_with_index_file(repo, index, {"add", "--", "new"}));
    ASSERT_TRUE(staged) << staged.error();
    EXPECT_EQ(testing::slurp(repo / ".git" / "index"), before);
    // A second call finds the entry, so the private index lasts between calls, while the
    // repository's own index still does not list the file.
    EXPECT_EQ(finish(rt_, run_git_with_index_file(repo, index, {"ls-files", "--", "new"})), "new");
    EXPECT_EQ(run(repo, {"ls-files", "--", "new"}), "");
}

TEST_F(GitRunner, PathsAreTakenLiterally) {
    fs::path repo = git_.init("repo");
    git_.commit(repo, "a*", "star\n", "star");
    git_.commit(repo, "ab", "b\n", "b");
    // Read as a pattern, a* would match ab too and give two lines.
    EXPECT_EQ(run(repo, {"ls-files", "--", "a*"}), "a*");
}

TEST(SplitLines, KeepsTheNonEmptyLinesTrimmed) {
    // The carriage return goes with the blanks, and the empty line between the two is dropped, not
    // returned as an empty string.
    EXPECT_EQ(split_lines("first\r\n\n  third  \n"), (std::vector<std::string>{"first", "third"}));
    EXPECT_EQ(split_lines(""), std::vector<std::string>{});
    EXPECT_EQ(split_lines("one"), std::vector<std::string>{"one"});
}

TEST_F(GitRunner, TheRepositoryRootOfAFolder) {
    fs::path repo = git_.init("repo");
    fs::create_directories(repo / "deep" / "er");
    EXPECT_EQ(finish(rt_, repo_root(repo / "deep" / "er")), repo.string());
    // The sandbox root holds repositories but is not inside one. The caller gets this fixed
    // sentence instead of git's own message.
    EXPECT_EQ(finish(rt_, repo_root(git_.root())), std::unexpected(std::string("Not a git repository.")));
}

}  // namespace
}  // namespace trelvin::git
