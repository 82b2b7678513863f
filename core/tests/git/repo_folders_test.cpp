// The repository search below an import folder, on a fixture tree.
#include "git/repo_folders.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "testing/test_home.hpp"

namespace trelvin::git {
namespace {

namespace fs = std::filesystem;

using RepoFolders = testing::HomeTest;

void plant_repo(const fs::path& folder, bool git_file = false) {
    fs::create_directories(folder);
    if (git_file)
        std::ofstream(folder / ".git") << "gitdir: /nowhere\n";
    else
        fs::create_directories(folder / ".git");
}

TEST_F(RepoFolders, ThreeLevelsByDepthNeverAlongLinks) {
    const fs::path scan = home_.root() / "scan";
    plant_repo(scan / "b-repo");
    plant_repo(scan / "a" / "z-repo", true);
    plant_repo(scan / "a" / "m-repo");
    // Beneath a found repository nothing is searched.
    plant_repo(scan / "b-repo" / "inner");
    // Three levels down: never examined.
    plant_repo(scan / "x" / "y" / "too-deep");
    plant_repo(scan / ".hidden" / "repo");
    plant_repo(scan / "node_modules" / "repo");
    plant_repo(home_.root() / "elsewhere");
    fs::create_directory_symlink(home_.root() / "elsewhere", scan / "link");
    fs::create_directory_symlink(scan / "x", scan / "a" / "link-to-x");
    // Sorted by components: "a/z" comes before "a-b".
    plant_repo(scan / "a-b");
    std::ofstream(scan / "file") << "x";

    const std::vector<fs::path> expected = {
        scan / "a-b",
        scan / "b-repo",
        scan / "a" / "m-repo",
        scan / "a" / "z-repo",
    };
    EXPECT_EQ(find_repo_folders(scan), expected);

    // The scan folder itself a repository: nothing below it.
    EXPECT_EQ(find_repo_folders(scan / "b-repo"), std::vector<fs::path>{scan / "b-repo"});
    EXPECT_TRUE(find_repo_folders(home_.root() / "missing").empty());
    // A scan folder reached through a link is searched.
    EXPECT_EQ(find_repo_folders(scan / "link"), std::vector<fs::path>{scan / "link"});
}

}  // namespace
}  // namespace trelvin::git
