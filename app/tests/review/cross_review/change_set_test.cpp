#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "review/cross_review/change_set.hpp"
#include "testing/async_run.hpp"
#include "testing/git_repo.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin::app::review;
using trelvin::testing::finish;

void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

class ChangeSets : public ::testing::Test {
protected:
    std::optional<ChangeSet> changes() { return finish(rt_, diff_since_base(rt_, repo_)); }

    trelvin::async::Runtime rt_;
    trelvin::testing::GitSandbox git_;
    fs::path repo_ = git_.init("work");
};

TEST_F(ChangeSets, UntrackedFilesAloneAreAChangeAndTheirContentCounts) {
    EXPECT_EQ(changes(), std::nullopt);

    write(repo_ / "new.txt", "one");
    auto first = changes();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->diff, "");
    EXPECT_EQ(first->new_files, std::vector<std::string>{"new.txt"});

    write(repo_ / "new.txt", "two");
    auto second = changes();
    ASSERT_TRUE(second);
    EXPECT_NE(second->fingerprint, first->fingerprint);

    write(repo_ / "new.txt", "one");
    EXPECT_EQ(changes(), first);

    // Ignored files are no change.
    fs::remove(repo_ / "new.txt");
    write(repo_ / ".git" / "info" / "exclude", "*.log\n");
    write(repo_ / "build.log", "x");
    EXPECT_EQ(changes(), std::nullopt);
}

// Names git would quote are read as they are, so their content counts.
TEST_F(ChangeSets, UntrackedNamesGitWouldQuoteAreHashedByTheirContent) {
    for (const std::string name : {"caf\xc3\xa9.txt", "line\nfeed", " lead", "tab\there"}) {
        write(repo_ / name, "one");
        auto first = changes();
        ASSERT_TRUE(first) << name;
        EXPECT_EQ(first->new_files, std::vector<std::string>{name});
        write(repo_ / name, "two");
        auto second = changes();
        ASSERT_TRUE(second) << name;
        EXPECT_NE(second->fingerprint, first->fingerprint) << name;
        fs::remove(repo_ / name);
    }
}

TEST_F(ChangeSets, LinksAndFifosAmongUntrackedFilesNeitherHangNorGrow) {
    fs::create_symlink("/dev/zero", repo_ / "zero");
    ASSERT_EQ(::mkfifo((repo_ / "pipe").c_str(), 0600), 0);
    auto set = changes();
    ASSERT_TRUE(set);
    EXPECT_NE(std::find(set->new_files.begin(), set->new_files.end(), "zero"), set->new_files.end());
    // The link's text is what counts: another target is another change.
    fs::remove(repo_ / "zero");
    fs::create_symlink("/dev/null", repo_ / "zero");
    auto other = changes();
    ASSERT_TRUE(other);
    EXPECT_NE(other->fingerprint, set->fingerprint);
}

TEST_F(ChangeSets, TheDiffRunsAgainstTheMergeBaseOfTheBranch) {
    git_.git(repo_, {"checkout", "-q", "-b", "feature"});
    git_.commit(repo_, "lib.txt", "committed\n", "on the branch");
    write(repo_ / "README", "edited\n");
    auto set = changes();
    ASSERT_TRUE(set);
    EXPECT_NE(set->diff.find("+++ b/lib.txt"), std::string::npos) << set->diff;
    EXPECT_NE(set->diff.find("+++ b/README"), std::string::npos) << set->diff;
    EXPECT_TRUE(set->new_files.empty());
}

TEST_F(ChangeSets, TheRepositorysDiffProgramNeverRuns) {
    const fs::path marker = repo_.parent_path() / "ran";
    const fs::path program = repo_.parent_path() / "ext-diff";
    write(program, "#!/bin/sh\ntouch '" + marker.string() + "'\n");
    fs::permissions(program, fs::perms::owner_all);
    git_.git(repo_, {"config", "diff.external", program.string()});
    write(repo_ / "README", "edited\n");
    auto set = changes();
    ASSERT_TRUE(set);
    EXPECT_NE(set->diff.find("+edited"), std::string::npos);
    EXPECT_FALSE(fs::exists(marker));
}

TEST(ChangeSetFingerprint, StreamsFilesAndReadsNothingOutsideTheFolder) {
    trelvin::testing::TempDir dir;
    const fs::path& d = dir.path();
    write(d / "a.txt", "hi\n");
    // A link is hashed by its target text: reading /dev/zero would never end.
    fs::create_symlink("/dev/zero", d / "zero");
    // A FIFO with no writer would stall a blocking open.
    ASSERT_EQ(::mkfifo((d / "p").c_str(), 0600), 0);
    const std::vector<std::string> files = {"a.txt", "zero", "p"};
    auto fingerprint = change_set_fingerprint(d, "diff --git a/x b/x", files);
    ASSERT_TRUE(fingerprint);
    // SipHash-1-3, all-zero key, of the diff, 0xFF, then per file its path,
    // 0xFF, its length (u64, little-endian) and bytes: an independent
    // implementation's value.
    EXPECT_EQ(*fingerprint, 0xd148edd839e22e0eu);

    // A FIFO, a missing file and a file reached through a link out of the
    // folder all count as empty.
    fs::remove(d / "p");
    write(d / "p", "");
    EXPECT_EQ(change_set_fingerprint(d, "diff --git a/x b/x", files), fingerprint);
    trelvin::testing::TempDir outside;
    write(outside.path() / "p", "secret");
    fs::create_symlink(outside.path(), d / "out");
    const std::vector<std::string> linked = {"out/p"};
    auto through_link = change_set_fingerprint(d, "", linked);
    fs::remove(d / "out");
    EXPECT_EQ(through_link, change_set_fingerprint(d, "", linked));
}

}  // namespace
