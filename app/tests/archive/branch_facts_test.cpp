// What an archived branch changed, one file's diff and its facts, against
// real git: a bare origin, a repository "shop" whose main is pushed there,
// and worktrees of our own under the data folder's worktrees/shop/<name>.
#include "archive/branch_facts.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "git/worktrees.hpp"
#include "testing/async_run.hpp"
#include "testing/git_repo.hpp"
#include "testing/scoped_env.hpp"

namespace trelvin::app::archive {
namespace {

namespace fs = std::filesystem;
using testing::finish;
using Files = std::vector<ChangedFile>;

class ArchiveBranchTest : public ::testing::Test {
protected:
    void SetUp() override {
        origin_ = git_.init_bare("shop.git");
        repo_ = git_.init("shop");
        git_.commit(repo_, "a.txt", "alpha\n", "a");
        git_.commit(repo_, "b.txt", "old\n", "b");
        git_.commit(repo_, "c.txt", "gone soon\n", "c");
        git_.git(repo_, {"remote", "add", "origin", origin_.string()});
        git_.git(repo_, {"push", "-q", "origin", "main"});
    }

    // A worktree of ours on a new branch cut from main.
    ArchiveEntry worktree(const std::string& name, const std::string& base = "main") {
        const fs::path folder = git::worktrees_dir() / "shop" / name;
        git_.git(repo_, {"worktree", "add", "-q", "-b", name, folder.string(), "main"});
        ArchiveEntry e;
        e.id = name;
        e.path = folder.string();
        e.repo = repo_.string();
        e.branch = name;
        e.base = base;
        return e;
    }
    static void write(const ArchiveEntry& e, const std::string& file, const std::string& text) {
        const fs::path path = fs::path(e.path) / file;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    void commits(const ArchiveEntry& e, int n, const std::string& stem = "c") {
        for (int i = 1; i <= n; ++i)
            git_.commit(e.path, stem + std::to_string(i) + ".txt", "x\n", stem + std::to_string(i));
    }

    std::expected<Files, std::string> changes(const ArchiveEntry& e) {
        return finish(runtime_, archive_changes(e));
    }
    std::expected<std::string, std::string> diff(const ArchiveEntry& e, const std::string& file) {
        return finish(runtime_, archive_file_diff(e, file));
    }
    ArchiveFacts facts(const ArchiveEntry& e) {
        auto out = finish(runtime_, archive_facts(e));
        EXPECT_TRUE(out) << out.error();
        return out.value_or(ArchiveFacts{});
    }

    testing::GitSandbox git_;
    async::Runtime runtime_{2, 1};
    fs::path origin_;
    fs::path repo_;
};

TEST_F(ArchiveBranchTest, ChangesListDiffFilesAgainstTheBaseThenUntrackedOnes) {
    // Moved and committed, edited, deleted on disk, and two untracked files,
    // one named outside ASCII.
    const ArchiveEntry e = worktree("work");
    git_.git(e.path, {"mv", "a.txt", "moved.txt"});
    git_.git(e.path, {"commit", "-q", "-m", "move"});
    write(e, "b.txt", "new\n");
    fs::remove(fs::path(e.path) / "c.txt");
    write(e, "caf\xc3\xa9.txt", "hi\n");
    write(e, "sub/z.txt", "z\n");
    const auto listed = changes(e);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(*listed, (Files{{"M", "b.txt"},
                              {"D", "c.txt"},
                              {"R", "moved.txt"},
                              {"U", "caf\xc3\xa9.txt"},
                              {"U", "sub/z.txt"}}));
    EXPECT_EQ(changed_files_json(*listed).dump(),
              "[[\"M\",\"b.txt\"],[\"D\",\"c.txt\"],[\"R\",\"moved.txt\"],[\"U\",\"caf\xc3\xa9.txt\"],"
              "[\"U\",\"sub/z.txt\"]]");
}

TEST_F(ArchiveBranchTest, ChangesOfCleanCommittedBranchesAndOfMissingBases) {
    const ArchiveEntry done = worktree("done");
    git_.commit(done.path, "d.txt", "d\n", "d");
    git_.git(done.path, {"rm", "-q", "a.txt"});
    git_.git(done.path, {"commit", "-q", "-m", "rm"});
    EXPECT_EQ(changes(done), (Files{{"D", "a.txt"}, {"A", "d.txt"}}));

    // A base neither on origin nor local: only the untracked files.
    const ArchiveEntry lost = worktree("lost", "nowhere");
    git_.commit(lost.path, "tracked.txt", "t\n", "t");
    write(lost, "loose.txt", "l\n");
    EXPECT_EQ(changes(lost), (Files{{"U", "loose.txt"}}));
    // Nothing at all is no failure either.
    EXPECT_EQ(changes(worktree("idle")), Files{});
}

TEST_F(ArchiveBranchTest, RefusalsOfTheChangeCommands) {
    ArchiveEntry no_repo = worktree("norepo");
    no_repo.repo.clear();
    EXPECT_EQ(changes(no_repo).error(), kNoRepository);
    EXPECT_EQ(diff(no_repo, "a.txt").error(), kNoRepository);
    EXPECT_EQ(diff(no_repo, "../x").error(), kNoRepository);

    ArchiveEntry gone = worktree("gone");
    git_.git(repo_, {"worktree", "remove", "--force", gone.path});
    EXPECT_EQ(changes(gone).error(), kWorktreeGone);
    // The diff does not test the folder: nothing is tracked, nothing on disk.
    EXPECT_EQ(diff(gone, "a.txt").error(), kNoBase);
}

TEST_F(ArchiveBranchTest, FileDiffsOfTrackedDeletedAndUntrackedFiles) {
    const ArchiveEntry e = worktree("diffs");
    write(e, "b.txt", "new\n");
    fs::remove(fs::path(e.path) / "c.txt");
    write(e, "caf\xc3\xa9.txt", "one\ntwo\n");

    const auto edited = diff(e, "b.txt");
    ASSERT_TRUE(edited) << edited.error();
    EXPECT_NE(edited->find("-old\n+new"), std::string::npos) << *edited;
    EXPECT_FALSE(edited->ends_with('\n'));

    const auto deleted = diff(e, "c.txt");
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_NE(deleted->find("deleted file mode"), std::string::npos) << *deleted;
    EXPECT_NE(deleted->find("-gone soon"), std::string::npos) << *deleted;

    // Exit status 1 of --no-index is a success, and the text keeps its end.
    const auto added = diff(e, "caf\xc3\xa9.txt");
    ASSERT_TRUE(added) << added.error();
    EXPECT_NE(added->find("--- /dev/null\n+++ b/caf\xc3\xa9.txt\n"), std::string::npos) << *added;
    EXPECT_TRUE(added->ends_with("+one\n+two\n")) << *added;

    ArchiveEntry no_base = e;
    no_base.base = "nowhere";
    EXPECT_EQ(diff(no_base, "b.txt").error(), kNoBase);
    EXPECT_EQ(diff(no_base, "c.txt").error(), kNoBase);
}

TEST_F(ArchiveBranchTest, PathsThatCouldLeaveTheWorktreeAreRefused) {
    const ArchiveEntry e = worktree("paths");
    write(e, "a..b", "1\n");
    write(e, "..x", "2\n");
    const fs::path outside = git_.root() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "passwd") << "secret\n";
    fs::create_directory_symlink(outside, fs::path(e.path) / "x");
    fs::create_directory_symlink("sub", fs::path(e.path) / "inside");
    write(e, "sub/ok.txt", "ok\n");

    for (const std::string file :
         {"../x", "a/../b", "..", "sub/..", "-x", "--output=/tmp/x", "/etc/hosts", "x/passwd"}) {
        SCOPED_TRACE(file);
        const auto out = diff(e, file);
        ASSERT_FALSE(out) << *out;
        EXPECT_EQ(out.error(), kInvalidPath);
    }
    for (const std::string file : {"a..b", "..x", "inside/ok.txt"}) {
        SCOPED_TRACE(file);
        const auto out = diff(e, file);
        ASSERT_TRUE(out) << out.error();
        EXPECT_NE(out->find("--- /dev/null"), std::string::npos) << *out;
    }
}

TEST_F(ArchiveBranchTest, RefusedTextsRunNoGit) {
    const ArchiveEntry e = worktree("nogit");
    // No git can start: a refused file never gets as far as trying.
    testing::ScopedEnv path("PATH", (git_.root() / "empty").string());
    for (const std::string file : {"../x", "-x", "/etc/hosts"})
        EXPECT_EQ(diff(e, file).error(), kInvalidPath);
    EXPECT_TRUE(diff(e, "README").error().starts_with("git: ")) << diff(e, "README").error();
}

struct FactsCase {
    std::string name;
    std::string base = "main";
    // Pushed with an upstream, pushed without one, or not pushed.
    enum { Upstream, OriginOnly, Never } pushed = Never;
    int after_push = 0;
    int uncommitted = 0;
    bool remove_worktree = false;
    std::uint32_t ahead;
    std::uint32_t unpushed;
    bool on_origin;
    bool never_pushed;
    bool safe;
};

TEST_F(ArchiveBranchTest, FactsTable) {
    const std::vector<FactsCase> cases = {
        {.name = "clean", .ahead = 0, .unpushed = 0, .on_origin = false, .never_pushed = true, .safe = true},
        {.name = "local",
         .after_push = 2,
         .ahead = 2,
         .unpushed = 2,
         .on_origin = false,
         .never_pushed = true,
         .safe = false},
        {.name = "dirty",
         .uncommitted = 1,
         .ahead = 0,
         .unpushed = 0,
         .on_origin = false,
         .never_pushed = true,
         .safe = false},
        {.name = "tracked",
         .pushed = FactsCase::Upstream,
         .after_push = 2,
         .ahead = 3,
         .unpushed = 2,
         .on_origin = true,
         .never_pushed = false,
         .safe = false},
        {.name = "pushed",
         .pushed = FactsCase::Upstream,
         .ahead = 1,
         .unpushed = 0,
         .on_origin = true,
         .never_pushed = false,
         .safe = true},
        {.name = "onorigin",
         .pushed = FactsCase::OriginOnly,
         .after_push = 1,
         .ahead = 2,
         .unpushed = 1,
         .on_origin = true,
         .never_pushed = false,
         .safe = false},
        // No base ref: ahead is 0, yet the whole history (README, a, b, c and
        // three more) would be lost.
        {.name = "orphan",
         .base = "nowhere",
         .after_push = 3,
         .ahead = 0,
         .unpushed = 7,
         .on_origin = false,
         .never_pushed = true,
         .safe = false},
        {.name = "gone",
         .after_push = 1,
         .uncommitted = 2,
         .remove_worktree = true,
         .ahead = 1,
         .unpushed = 1,
         .on_origin = false,
         .never_pushed = true,
         .safe = false},
    };
    for (const FactsCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ArchiveEntry e = worktree(c.name, c.base);
        if (c.pushed != FactsCase::Never) {
            commits(e, 1, "p");
            std::vector<std::string> push = {"push", "-q"};
            if (c.pushed == FactsCase::Upstream) push.push_back("-u");
            push.insert(push.end(), {"origin", c.name});
            git_.git(e.path, push);
        }
        commits(e, c.after_push);
        for (int i = 0; i < c.uncommitted; ++i) write(e, "u" + std::to_string(i), "u\n");
        if (c.remove_worktree) fs::remove_all(e.path);
        const ArchiveFacts f = facts(e);
        EXPECT_EQ(f.missing, c.remove_worktree);
        EXPECT_EQ(f.uncommitted_count, c.remove_worktree ? 0u : static_cast<std::uint32_t>(c.uncommitted));
        EXPECT_EQ(f.uncommitted.size(), f.uncommitted_count);
        EXPECT_EQ(f.ahead, c.ahead);
        EXPECT_EQ(f.unpushed_count, c.unpushed);
        EXPECT_EQ(f.unpushed.size(), c.unpushed);
        EXPECT_EQ(f.on_origin, c.on_origin);
        EXPECT_EQ(f.never_pushed, c.never_pushed);
        EXPECT_EQ(f.safe, c.safe);
    }
}

TEST_F(ArchiveBranchTest, FactsCutLongListsAndKeepGitsOrder) {
    const ArchiveEntry e = worktree("long");
    commits(e, 25);
    for (int i = 0; i < 60; ++i) write(e, "f" + std::to_string(100 + i), "u\n");
    git_.git(e.path, {"mv", "a.txt", "\xc3\xa9t\xc3\xa9.txt"});
    const ArchiveFacts f = facts(e);
    ASSERT_EQ(f.uncommitted.size(), kUncommittedShown);
    EXPECT_EQ(f.uncommitted_count, 61u);
    // Staged first, by its new name and unquoted; then the untracked ones.
    EXPECT_EQ(f.uncommitted[0], "\xc3\xa9t\xc3\xa9.txt");
    EXPECT_EQ(f.uncommitted[1], "f100");
    EXPECT_EQ(f.uncommitted[49], "f148");
    EXPECT_EQ(f.unpushed_count, 25u);
    ASSERT_EQ(f.unpushed.size(), kUnpushedShown);
    const std::string newest = git_.git(e.path, {"log", "-1", "--format=%h"});
    EXPECT_EQ(f.unpushed[0], newest + " c25");
    EXPECT_TRUE(f.unpushed[19].ends_with(" c6"));

    const std::string json = archive_facts_json(f).dump();
    EXPECT_TRUE(json.starts_with("{\"missing\":false,\"uncommitted\":[")) << json;
    EXPECT_NE(json.find("],\"uncommitted_count\":61,\"ahead\":25,\"on_origin\":false,\"never_pushed\":true,"
                        "\"unpushed\":["),
              std::string::npos)
        << json;
    EXPECT_TRUE(json.ends_with("],\"unpushed_count\":25,\"safe\":false}")) << json;
}

TEST_F(ArchiveBranchTest, FactsNeedARepositoryAndABranch) {
    ArchiveEntry e = worktree("nobranch");
    e.branch.clear();
    EXPECT_EQ(finish(runtime_, archive_facts(e)).error(), kNoRepository);
    e = worktree("norepo");
    e.repo.clear();
    EXPECT_EQ(finish(runtime_, archive_facts(e)).error(), kNoRepository);
}

}  // namespace
}  // namespace trelvin::app::archive
