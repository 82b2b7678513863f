// The git questions of an archived branch against real repositories, and
// the readers of git's output on the line forms git writes.
#include "archive/git_queries.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "async/runtime.hpp"
#include "testing/async_run.hpp"
#include "testing/git_repo.hpp"

namespace trelvin::app::archive {
namespace {

namespace fs = std::filesystem;
using testing::finish;

// Asks real repositories for merge bases, commit counts and refs, and feeds fixed text to the
// readers of git's output. The fixture supplies a sandbox and a runtime on which finish() runs
// each question to its result. The reader tests need neither, so they are plain tests without the
// fixture. An unknown ref shows up as no value, zero or false and not as an error.
class ArchiveGitTest : public ::testing::Test {
protected:
    testing::GitSandbox git_;
    async::Runtime runtime_{2, 1};
};

TEST_F(ArchiveGitTest, MergeBaseWithOriginThenLocalThenNone) {
    const fs::path origin = git_.init_bare("shop.git");
    const fs::path repo = git_.init("shop");
    const std::string first = git_.git(repo, {"rev-parse", "HEAD"});
    // This branch is never pushed, so it can only be found among the local ones.
    git_.git(repo, {"branch", "local-only"});
    git_.git(repo, {"remote", "add", "origin", origin.string()});
    git_.git(repo, {"push", "-q", "origin", "main"});
    // Only the local main moves on, so origin/main gives the first commit as merge base and main
    // the second. The result shows which ref was asked.
    git_.commit(repo, "a.txt", "a", "on main");
    const std::string second = git_.git(repo, {"rev-parse", "HEAD"});
    git_.git(repo, {"checkout", "-q", "-b", "work"});
    git_.commit(repo, "b.txt", "b", "work");

    // origin/main is behind the local main: the origin ref is asked first.
    EXPECT_EQ(finish(runtime_, archive_merge_base(repo, "main")), first);
    EXPECT_EQ(finish(runtime_, archive_merge_base(repo, "local-only")), first);
    EXPECT_EQ(finish(runtime_, archive_merge_base(repo, "nowhere")), std::nullopt);
    // Removing the remote also removes origin/main, so the same question now falls back to the
    // local branch.
    git_.git(repo, {"remote", "remove", "origin"});
    EXPECT_EQ(finish(runtime_, archive_merge_base(repo, "main")), second);
}

TEST_F(ArchiveGitTest, CountsCommitsAndTellsWhetherRefsExist) {
    const fs::path repo = git_.init("shop");
    git_.git(repo, {"checkout", "-q", "-b", "work"});
    git_.commit(repo, "a.txt", "a", "one");
    git_.commit(repo, "b.txt", "b", "two");
    EXPECT_EQ(finish(runtime_, count_commits(repo, "main..work")), 2u);
    // A range with an unknown end counts as 0, just like a folder outside any repository.
    EXPECT_EQ(finish(runtime_, count_commits(repo, "main..nowhere")), 0u);
    EXPECT_EQ(finish(runtime_, count_commits(git_.root(), "main..work")), 0u);
    EXPECT_TRUE(finish(runtime_, ref_exists(repo, "refs/heads/work")));
    EXPECT_FALSE(finish(runtime_, ref_exists(repo, "refs/heads/nowhere")));
    // As an option this would make git succeed, so the false shows that it is treated as a name.
    EXPECT_FALSE(finish(runtime_, ref_exists(repo, "--all")));
}

TEST(ArchiveCount, ReadsOnlyA32BitCount) {
    // 4294967295 is the largest value of 32 bits, and one more gives nothing instead of wrapping
    // to 0. A single plus is allowed, but no minus, space or line break.
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
        {"0", 0u},          {"42", 42u}, {"+7", 7u}, {"4294967295", 4294967295u},
        {"4294967296", {}}, {"", {}},    {"+", {}},  {"-1", {}},
        {"++1", {}},        {"12a", {}}, {" 3", {}}, {"3\n", {}},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parse_count(text), want) << text;
}

TEST(ArchiveReaders, StatusPaths) {
    const std::string status =
        " M plain.txt\r\n"
        "R  \"old name.txt\" -> \"new name.txt\"\n"
        "?? caf\xc3\xa9.txt\n"
        "?? \n"
        "\n"
        "A  a -> b -> c\n"
        "?? \"quoted\"";
    // A rename gives what follows the last arrow, so "a -> b -> c" becomes c. Quotes and carriage
    // returns are stripped, a line without a path is dropped, and the last line needs no line
    // break.
    EXPECT_EQ(status_paths(status),
              (std::vector<std::string>{"plain.txt", "new name.txt", "caf\xc3\xa9.txt", "c", "quoted"}));
}

TEST(ArchiveReaders, OutputLinesKeepEmptyOnes) {
    // The final line break ends "b" and adds no empty line after it.
    EXPECT_EQ(output_lines("a\r\n\nb\n"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(output_lines(""), std::vector<std::string>{});
}

TEST(ArchiveReaders, NameStatusPairsGiveTheNewPathOfARename) {
    const std::string diff =
        "M\tsrc/main.cpp\n"
        "R087\told.txt\tnew.txt\n"
        "no tab here\n"
        "\tno status\n"
        "A\tcaf\xc3\xa9.txt\n";
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // The similarity number is cut off, so R087 becomes R. Lines without a tab or without a status
    // are skipped.
    EXPECT_EQ(name_status_pairs(diff),
              (Pairs{{"M", "src/main.cpp"}, {"R", "new.txt"}, {"A", "caf\xc3\xa9.txt"}}));
}

TEST_F(ArchiveGitTest, CanonicalOrGiven) {
    const fs::path real = git_.root() / "real";
    fs::create_directories(real);
    fs::create_symlink(real, git_.root() / "link");
    // The link is followed before "..", which leads from real back to the root and then through
    // the link again.
    EXPECT_EQ(canonical_or_given(git_.root() / "link" / ".." / "link"), fs::canonical(real));
    // A path that can't be resolved comes back unchanged.
    EXPECT_EQ(canonical_or_given(git_.root() / "gone"), git_.root() / "gone");
}

}  // namespace
}  // namespace trelvin::app::archive
