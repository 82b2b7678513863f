// The repository of a tab's folder.
#include "git_commands/tab_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/sessions_fixture.hpp"
#include "testing/git_repo.hpp"

namespace trelvin::app::git_commands {
namespace {

namespace fs = std::filesystem;

// Checks which repository a tab's folder resolves to, with tabs opened inside a repository,
// outside one and with no folder. root_of folds the answer into one string, so a root and a
// refusal are compared the same way.
class RepoRoot : public testing::SessionsTest {
protected:
    std::string root_of(std::optional<std::string> session) {
        auto root = run(repo_root_of(*manager_, std::move(session), "to use git"));
        return root ? *root : "error: " + root.error();
    }
    std::string tab_in(std::optional<fs::path> folder) {
        return run(sessions::add_tab(*manager_, "main", std::move(folder), std::nullopt, "t"))->id;
    }

    testing::GitSandbox git_;
    sessions::ManagerPtr manager_ = make_manager();
};

TEST_F(RepoRoot, IsTheTopFolderOfTheTabsRepository) {
    // This has to come before the first tab_in, while the manager has no tab to fall back on.
    EXPECT_EQ(root_of(std::nullopt), "error: No session is available.");
    const fs::path repo = git_.init("shop");
    fs::create_directories(repo / "src" / "deep");
    // The first tab is the active one.
    const std::string in_sub = tab_in(repo / "src" / "deep");
    EXPECT_EQ(root_of(std::nullopt), repo.string());
    EXPECT_EQ(root_of(in_sub), repo.string());
    EXPECT_EQ(root_of(tab_in(std::nullopt)), "error: This agent has no folder to use git.");
    // The sandbox's own root lies above shop, and the search does not look downwards.
    EXPECT_EQ(root_of(tab_in(git_.root())), "error: Not a git repository.");
    // An unknown id is refused, not replaced by the active tab.
    EXPECT_EQ(root_of("nope"), "error: No session is available.");
}

}  // namespace
}  // namespace trelvin::app::git_commands
