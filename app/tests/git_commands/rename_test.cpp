// Where a worktree folder goes when its branch gets a new name.
#include "git_commands/rename.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "git/worktrees.hpp"
#include "testing/test_home.hpp"

namespace trelvin::app::git_commands {
namespace {

namespace fs = std::filesystem;

using RenamedFolder = testing::HomeTest;

// Under worktrees_dir() the whole folder name must be the branch or "agent-" with digits;
// elsewhere the same must follow a project prefix, which is kept. Anything else gives nullopt,
// meaning no new folder.
TEST_F(RenamedFolder, FollowsTheBranchOnlyWhenTheNameDoes) {
    const fs::path ours = git::worktrees_dir() / "shop";
    const fs::path theirs = home_.root() / "code";
    struct Case {
        fs::path folder;
        std::string from, to;
        std::optional<fs::path> expected;
    };
    // A "/" in a branch becomes "-" in the folder, both when matching and when naming: "feature/a"
    // matches "feature-a", and "shop-agent-12" becomes "shop-login". The agent number must be
    // digits to the end, so "agent-" and "agent-7x" do not match. The last path ends in a
    // separator, so its filename is empty and matches nothing.
    const Case cases[] = {
        {ours / "fix-1", "fix-1", "feature/login", ours / "feature-login"},
        {ours / "agent-7", "whatever", "feature/login", ours / "feature-login"},
        {ours / "feature-a", "feature/a", "b", ours / "b"},
        {ours / "other", "fix-1", "login", std::nullopt},
        {ours / "agent-", "fix-1", "login", std::nullopt},
        {ours / "agent-7x", "fix-1", "login", std::nullopt},
        {theirs / "shop-fix-1", "fix-1", "login", theirs / "shop-login"},
        {theirs / "shop-agent-12", "fix-1", "login", theirs / "shop-login"},
        {theirs / "shop-agent-x", "fix-1", "login", std::nullopt},
        {theirs / "shop", "fix-1", "login", std::nullopt},
        // Named after the branch but not one of ours: no project part to keep.
        {theirs / "fix-1", "fix-1", "login", std::nullopt},
        {theirs / "shop-fix-1" / "", "fix-1", "login", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(renamed_worktree_folder(c.folder, c.from, c.to), c.expected) << c.folder;
}

}  // namespace
}  // namespace trelvin::app::git_commands
