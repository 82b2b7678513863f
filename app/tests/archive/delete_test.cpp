// Deleting archived tabs against real git: a repository with a bare origin
// and worktrees under the data folder's worktrees/<repo>/<name>, with
// uncommitted files, an unmerged branch, a worktree switched to another
// branch, a folder removed by hand and one reached through a link.
#include "archive/delete.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "archive/listing.hpp"
#include "git/worktrees.hpp"
#include "support/sessions_fixture.hpp"
#include "testing/git_repo.hpp"

namespace trelvin::app::archive {
namespace {

namespace fs = std::filesystem;

// Archives tabs by hand and deletes them through delete_archived, then looks at the folder, git's
// worktree list, the branch and the archive entry separately. These can come apart: a deletion may
// remove the worktree, fail at the branch and keep the entry for another try. SetUp makes a
// repository with a pushed main and the worktrees alpha and beta, each on a branch of its own
// name. The helpers ask git itself, so a folder that is gone and a worktree that git has forgotten
// are told apart.
class DeleteTest : public testing::SessionsTest {
protected:
    void SetUp() override {
        manager_ = make_manager();
        const fs::path origin = git_.init_bare("origin.git");
        repo_ = git_.init("shop");
        git_.git(repo_, {"remote", "add", "origin", origin.string()});
        git_.git(repo_, {"push", "-q", "origin", "main"});
        for (const char* name : {"alpha", "beta"})
            git_.git(repo_, {"worktree", "add", "-q", "-b", name, ours(name).string()});
    }
    fs::path ours(const std::string& name) const { return git::worktrees_dir() / "shop" / name; }

    // The id is "e-" and the branch, which is how the tests name the entry later. The entry is
    // stored and a copy returned, so a test can alter the copy and store it as a second one.
    ArchiveEntry archived(const std::string& branch, const fs::path& path,
                          ArchiveKind kind = ArchiveKind::Worktree) {
        ArchiveEntry e;
        e.id = "e-" + branch;
        e.archive_kind = kind;
        e.path = path.string();
        e.repo = repo_.string();
        e.branch = branch;
        e.base = "main";
        e.tab.title = branch;
        add_to_archive(archive_, e);
        return e;
    }
    std::expected<ArchiveEntry, std::string> remove(const std::string& id, bool force) {
        return run(delete_archived(*manager_, archive_, id, force));
    }
    bool branch_exists(const std::string& branch) {
        // The full refs/heads/ name keeps a tag or remote branch of the same name from counting.
        return git_.git_result(repo_, {"rev-parse", "--verify", "--quiet", "refs/heads/" + branch})
                   .exit_code == 0;
    }
    bool listed(const fs::path& folder) {
        // Git lists a worktree until it is removed or pruned, even when its folder is already
        // gone.
        return git_.git(repo_, {"worktree", "list", "--porcelain"}).find(folder.string()) !=
               std::string::npos;
    }

    testing::GitSandbox git_;
    fs::path repo_;
    std::shared_ptr<sessions::SessionsManager> manager_;
    TabArchive archive_;
};

TEST_F(DeleteTest, ACheckoutIsOnlyForgottenWhateverForceSays) {
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force);
        // Archived anew in each round, because a successful call drops the entry. The path is a
        // real worktree of ours, so only the kind protects it.
        archived("alpha", ours("alpha"), ArchiveKind::Checkout);
        auto deleted = remove("e-alpha", force);
        ASSERT_TRUE(deleted) << deleted.error();
        EXPECT_EQ(deleted->path, ours("alpha").string());
        EXPECT_FALSE(archived_entry(archive_, "e-alpha"));
        EXPECT_TRUE(fs::is_directory(ours("alpha")));
        EXPECT_TRUE(branch_exists("alpha"));
    }
}

TEST_F(DeleteTest, UncommittedFilesNeedForce) {
    archived("alpha", ours("alpha"));
    std::ofstream(ours("alpha") / "draft.txt") << "not committed";

    auto refused = remove("e-alpha", false);
    ASSERT_FALSE(refused);
    // The reason comes from git's own refusal, passed on in the error.
    EXPECT_NE(refused.error().find("untracked"), std::string::npos) << refused.error();
    // A refusal keeps the entry, without which the second call would have nothing to find.
    EXPECT_TRUE(archived_entry(archive_, "e-alpha"));
    EXPECT_TRUE(fs::exists(ours("alpha") / "draft.txt"));

    auto deleted = remove("e-alpha", true);
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_FALSE(fs::exists(ours("alpha")));
    EXPECT_FALSE(listed(ours("alpha")));
    EXPECT_FALSE(branch_exists("alpha"));
    EXPECT_FALSE(archived_entry(archive_, "e-alpha"));
}

TEST_F(DeleteTest, AnUnmergedBranchStaysUntilTheRetryWithForce) {
    archived("alpha", ours("alpha"));
    // This commit is on neither main nor origin, so git won't delete the branch without force.
    git_.commit(ours("alpha"), "work.txt", "work", "work on alpha");

    auto refused = remove("e-alpha", false);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("not fully merged"), std::string::npos) << refused.error();
    EXPECT_FALSE(fs::exists(ours("alpha")));  // the worktree went first
    EXPECT_TRUE(branch_exists("alpha"));
    // Half of the work is done by now, but the entry stays so that the same id can be tried again.
    EXPECT_TRUE(archived_entry(archive_, "e-alpha"));

    // The retry starts with the worktree already gone and must get past that to reach the branch.
    auto deleted = remove("e-alpha", true);
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_FALSE(branch_exists("alpha"));
    EXPECT_FALSE(archived_entry(archive_, "e-alpha"));
}

TEST_F(DeleteTest, AWorktreeOnAnotherBranchIsLeftWhole) {
    // A second branch at the same commit, so the switch changes no files and only the name of the
    // branch differs.
    git_.git(repo_, {"branch", "other"});
    const struct {
        std::vector<std::string> switch_to;
        std::string sentence;
    } cases[] = {
        {{"switch", "-q", "other"}, "That worktree is on other now, not alpha. Nothing was deleted."},
        {{"switch", "-q", "--detach"},
         "That worktree is on a detached HEAD now, not alpha. Nothing was deleted."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        archived("alpha", ours("alpha"));
        git_.git(ours("alpha"), c.switch_to);
        // Force covers uncommitted files and unmerged work but not a worktree on an unexpected
        // branch.
        for (const bool force : {false, true}) {
            auto refused = remove("e-alpha", force);
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error(), c.sentence);
        }
        EXPECT_TRUE(fs::is_directory(ours("alpha")));
        EXPECT_TRUE(branch_exists("alpha"));
        EXPECT_TRUE(archived_entry(archive_, "e-alpha"));
    }
}

TEST_F(DeleteTest, AFolderRemovedByHandIsPrunedAndABranchAlreadyGoneIsNoFailure) {
    archived("alpha", ours("alpha"));
    fs::remove_all(ours("alpha"));
    archived("beta", ours("beta"));
    fs::remove_all(ours("beta"));
    // The prune drops git's record of both missing folders. It has to come before the branch is
    // deleted, since git refuses to delete a branch that a listed worktree has checked out.
    // Afterwards alpha has only its branch left and beta has nothing.
    git_.git(repo_, {"worktree", "prune"});
    git_.git(repo_, {"branch", "-q", "-D", "beta"});

    for (const std::string branch : {"alpha", "beta"}) {
        SCOPED_TRACE(branch);
        auto deleted = remove("e-" + branch, false);
        ASSERT_TRUE(deleted) << deleted.error();
        EXPECT_FALSE(listed(ours(branch)));
        EXPECT_FALSE(branch_exists(branch));
        EXPECT_FALSE(archived_entry(archive_, "e-" + branch));
    }
}

TEST_F(DeleteTest, AWorktreeReachedThroughALinkMatchesItsListedFolder) {
    fs::create_directory_symlink(ours("alpha"), ours("link"));
    // The entry holds the path of the link while git lists the real folder, so the two match only
    // once links are resolved.
    archived("alpha", ours("link"));
    auto deleted = remove("e-alpha", false);
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_FALSE(listed(ours("alpha")));
    EXPECT_FALSE(branch_exists("alpha"));
}

TEST_F(DeleteTest, RefusalsDeleteNothingWhateverForceSays) {
    // An open tab in alpha is what blocks the first case.
    run(sessions::add_tab(*manager_, "shop", ours("alpha"), std::nullopt, "t"));
    archived("alpha", ours("alpha"));
    ArchiveEntry outside = archived("own", git_.root() / "own-tree");
    // Changing the copy leaves the stored e-own as it was. The new entry points to a real
    // worktree, so only its empty repository can be the reason for the refusal.
    outside.id = "e-no-repo";
    outside.path = ours("beta").string();
    outside.repo.clear();
    add_to_archive(archive_, outside);
    const struct {
        std::string id;
        std::string_view sentence;
    } cases[] = {
        {"e-alpha", kTabInWorktree},
        {"e-own", kNotOurWorktree},
        {"e-no-repo", kNoRepository},
        {"e-none", kNotInArchive},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto refused = remove(c.id, true);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), c.sentence);
    }
    // The three stored entries are all still there; e-none was never added.
    EXPECT_EQ(archive_entries(archive_).size(), 3u);
    EXPECT_TRUE(fs::is_directory(ours("alpha")));
    EXPECT_TRUE(fs::is_directory(ours("beta")));
    EXPECT_TRUE(branch_exists("alpha"));
    EXPECT_TRUE(branch_exists("beta"));
}

}  // namespace
}  // namespace trelvin::app::archive
