// Worktree folders, git's worktree list and the spaces of a repository.
#include "git/worktrees.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "async/runtime.hpp"
#include "paths/paths.hpp"
#include "testing/async_run.hpp"
#include "testing/git_repo.hpp"

namespace trelvin::git {
namespace {

namespace fs = std::filesystem;
using testing::finish;
using namespace std::string_view_literals;

// Both members are shared by the calls within one test. The runtime is declared after the sandbox,
// so it is destroyed first.
class Worktrees : public ::testing::Test {
protected:
    testing::GitSandbox git_;
    async::Runtime rt_;
};

TEST_F(Worktrees, FoldersAreNumberedPastTakenOnesDanglingLinksIncluded) {
    fs::path repo = git_.init("shop");
    fs::path base = paths::data_dir() / "worktrees" / "shop";
    EXPECT_EQ(finish(rt_, worktree_folder_for(repo, "fix-login")), base / "fix-login");
    fs::create_directories(base / "fix-login");
    EXPECT_EQ(finish(rt_, worktree_folder_for(repo, "fix-login")), base / "fix-login-1");
    // The link points at a name that does not exist, so a check that follows links would call
    // fix-login-1 free. The name counts as taken all the same, and the search moves on to 2.
    fs::create_symlink(base / "nowhere", base / "fix-login-1");
    EXPECT_EQ(finish(rt_, worktree_folder_for(repo, "fix-login")), base / "fix-login-2");

    // The name comes from the main worktree, even asked from a linked one.
    git_.git(repo, {"worktree", "add", "-q", (git_.root() / "elsewhere").string(), "-b", "other"});
    EXPECT_EQ(finish(rt_, worktree_folder_for(git_.root() / "elsewhere", "x")), base / "x");

    // The sandbox root holds repositories but was never made one itself, so there is no main
    // worktree to take a name from and the call fails.
    auto not_repo = finish(rt_, worktree_folder_for(git_.root(), "x"));
    ASSERT_FALSE(not_repo);
    EXPECT_NE(not_repo.error().find("not a git repository"), std::string::npos) << not_repo.error();
}

TEST_F(Worktrees, OnlyFoldersTwoBelowTheWorktreesFolderAreTheSystems) {
    const fs::path root = paths::data_dir() / "worktrees";
    // The depth below the worktrees folder must be exactly two: shop is one deep, shop/fix-login
    // two, and src inside it three. This test creates none of these folders, and the last two
    // cases are paths with too few parents to climb.
    const std::vector<std::pair<fs::path, bool>> cases = {
        {root / "shop" / "fix-login", true},
        {root / "shop", false},
        {root / "shop" / "fix-login" / "src", false},
        {git_.root() / "shop", false},
        {"/", false},
        {"relative", false},
    };
    for (const auto& [folder, mine] : cases) EXPECT_EQ(is_app_worktree(folder), mine) << folder;
}

TEST(WorktreeList, EntriesInGitsOrder) {
    // The first entry ends its lines with CR LF and the others with LF alone. No blank line
    // follows the feature entry, so the next worktree line has to close it, and the end of the
    // text closes the last one.
    const std::string text =
        "worktree /r/main\r\nHEAD abc\r\nbranch refs/heads/main\r\n\r\n"
        "worktree /r/detached\nHEAD def\ndetached\n\n"
        "worktree /r/feature\nbranch refs/heads/feature/x\n"
        "worktree /r/bare\nbare\n";
    EXPECT_EQ(parse_worktree_list(text), (std::vector<WorktreeEntry>{{"/r/main", "main"},
                                                                     {"/r/detached", std::nullopt},
                                                                     {"/r/feature", "feature/x"},
                                                                     {"/r/bare", std::nullopt}}));
    // A branch line before the first worktree line belongs to no entry. It is dropped and not
    // carried over to /r.
    EXPECT_EQ(parse_worktree_list("branch refs/heads/lost\nworktree /r\n"),
              (std::vector<WorktreeEntry>{{"/r", std::nullopt}}));
    // The -z form keeps a line feed in a folder name.
    EXPECT_EQ(parse_worktree_list_z("worktree /r/a\nb\0branch refs/heads/x\0\0"sv),
              (std::vector<WorktreeEntry>{{"/r/a\nb", "x"}}));
}

TEST_F(Worktrees, SpacesOfAMainCheckoutAndTwoLinkedWorktrees) {
    fs::path repo = git_.init("shop");
    fs::path origin = git_.init_bare("shop.git");
    git_.git(repo, {"remote", "add", "origin", origin.string()});
    git_.git(repo, {"push", "-q", "-u", "origin", "main"});
    // main already tracks origin/main, so these two commits are what it is ahead by: the 2
    // expected below.
    git_.commit(repo, "a", "a", "unpushed one");
    git_.commit(repo, "b", "b", "unpushed two");

    fs::path login = git_.root() / "login-tree";
    fs::path loose = git_.root() / "loose-tree";
    git_.git(repo, {"worktree", "add", "-q", "-b", "feature/login", login.string()});
    // The new branch starts with main's two unpushed commits, but this push gives it an upstream
    // that holds them. Only the commit made next counts, hence 1.
    git_.git(login, {"push", "-q", "-u", "origin", "feature/login"});
    git_.commit(login, "c", "c", "unpushed three");
    git_.git(repo, {"worktree", "add", "-q", "--detach", loose.string()});

    auto spaces = finish(rt_, worktrees_of_repo(login, login));
    // The main checkout comes first although the question came from a linked one. The space on
    // feature/login is named by the last part of its branch, not by its folder login-tree; the
    // detached one has no branch and goes by its folder.
    EXPECT_EQ(spaces, (std::vector<Space>{
                          {"main", repo.string(), "main", 2, true, false},
                          {"login", login.string(), "feature/login", 1, false, true},
                          {"loose-tree", loose.string(), "detached", 0, false, false},
                      }));
    // The tab's folder as the person typed it, with a trailing separator.
    auto typed = finish(rt_, worktrees_of_repo(repo, fs::path(login.string() + "/")));
    ASSERT_EQ(typed.size(), 3u);
    EXPECT_TRUE(typed[1].active);
    EXPECT_EQ(finish(rt_, find_branch_worktree(repo, "feature/login")), login.string());
    // Only the full branch name matches; the short name shown for the space does not.
    EXPECT_EQ(finish(rt_, find_branch_worktree(repo, "login")), std::nullopt);
    // Outside a repository the list is empty, not an error.
    EXPECT_EQ(finish(rt_, worktrees_of_repo(git_.root(), std::nullopt)), std::vector<Space>{});
}

}  // namespace
}  // namespace trelvin::git
