// Branch names from free text, names the person picks, and unique tab names.
#include "git/branch_names.hpp"

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "testing/async_run.hpp"
#include "testing/git_repo.hpp"

namespace trelvin::git {
namespace {

using testing::finish;

TEST(BranchNames, FreeTextBecomesABranchName) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Fix login page!", "Fix-login-page"},
        {"feature//New UI", "feature/New-UI"},
        {"release 1.2", "release-1-2"},
        {"a--b", "a-b"},
        {"__init__", "__init__"},
        {"?!.", ""},
        {"\xC3\xA9t\xC3\xA9", "t"},
        {"\xC3\xA9\xC3\xA9", ""},
        {"fix/-/login", "fix/login"},
        {"  -lead/trail-  ", "lead/trail"},
        {"+main", "main"},
    };
    for (const auto& [text, name] : cases) EXPECT_EQ(sanitize_branch_name(text), name) << text;
}

TEST(BranchNames, APickedNameIsCheckedBeforeGitSeesIt) {
    const std::string invalid = "Invalid branch name.";
    const std::vector<std::pair<std::string, std::expected<std::string, std::string>>> cases = {
        {"origin/fix", "fix"},
        {"fix", "fix"},
        {"origin/origin/fix", "origin/fix"},
        {"feature/x", "feature/x"},
        {"origin/", std::unexpected(invalid)},
        {"", std::unexpected(invalid)},
        {"-f", std::unexpected(invalid)},
        {"-x", std::unexpected(invalid)},
        {"origin/--force", std::unexpected(invalid)},
        // A refspec beginning "+" forces the update.
        {"+main", std::unexpected(invalid)},
        {"origin/+main", std::unexpected(invalid)},
        // Left for git to refuse in its own words.
        {"a..b", "a..b"},
        {" fix", " fix"},
    };
    for (const auto& [name, result] : cases) EXPECT_EQ(valid_branch_name(name), result) << name;
}

TEST(BranchNames, SlugsNameFolders) {
    EXPECT_EQ(branch_slug("feature/login-page"), "feature-login-page");
    EXPECT_EQ(branch_slug("fix"), "fix");
}

TEST(BranchNames, ATabBranchIsNumberedPastTheTakenOnes) {
    testing::GitSandbox git;
    async::Runtime rt;
    auto repo = git.init("repo");
    git.git(repo, {"branch", "agent-1"});
    git.git(repo, {"branch", "agent-2"});
    git.git(repo, {"branch", "fix-2"});
    EXPECT_EQ(finish(rt, unique_branch_name(repo, "")), "agent-3");
    EXPECT_EQ(finish(rt, unique_branch_name(repo, "!!")), "agent-3");
    EXPECT_EQ(finish(rt, unique_branch_name(repo, "fix")), "fix-1");
    EXPECT_EQ(finish(rt, unique_branch_name(repo, "Fix login")), "Fix-login-1");
    EXPECT_EQ(finish(rt, unique_branch_name(git.root(), "fix")), "fix-1");
}

}  // namespace
}  // namespace trelvin::git
