// The import scan on a fixture tree of real repositories: depths 0 to 3, a
// hidden folder, node_modules, a link to a repository, worktrees whose main
// checkout lies outside, a deleted and a detached worktree, a bare
// repository with a worktree, a repository without commits, and a tab whose
// folder is a link to a worktree.
#include "git_commands/conductor.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "git/worktrees.hpp"
#include "support/sessions_fixture.hpp"
#include "testing/git_repo.hpp"
#include "testing/scoped_env.hpp"

namespace trelvin::app::git_commands {
namespace {

namespace fs = std::filesystem;

class ConductorScanTest : public testing::SessionsTest {
protected:
    void tab_in(const fs::path& folder) {
        run(sessions::add_tab(*manager_, "main", folder, std::nullopt, "t"));
    }
    std::string scan(std::optional<std::string> folder) {
        return run(conductor_scan(*manager_, std::move(folder))).dump();
    }
    std::string last_commit(const fs::path& folder) {
        return git_.git(folder, {"log", "-1", "--format=%h %s \xc2\xb7 %cr"});
    }
    // The worktrees as git lists them, each as the scan should report it.
    std::string worktrees_json(const fs::path& repo, const std::map<std::string, std::string>& rest) {
        std::string out;
        for (const auto& entry : git::parse_worktree_list_z(
                 git_.git_result(repo, {"worktree", "list", "--porcelain", "-z"}).out)) {
            auto found = rest.find(entry.folder);
            if (found == rest.end()) continue;
            out += std::string(out.empty() ? "" : ",") + R"({"path":")" + entry.folder + R"(","branch":")" +
                   entry.branch.value_or("detached") + R"(",)" + found->second + "}";
        }
        return "[" + out + "]";
    }

    testing::GitSandbox git_;
    sessions::ManagerPtr manager_ = make_manager();
};

TEST_F(ConductorScanTest, ReportsEachRepositoryOnceWithItsWorktrees) {
    // Fixed dates keep git's relative wording the same through the test.
    testing::ScopedEnv date("GIT_COMMITTER_DATE", "2020-01-01T00:00:00Z");
    const fs::path scan_dir = git_.root() / "workspaces";
    fs::create_directories(scan_dir);
    const fs::path shop = git_.init("shop");
    git_.git(shop, {"worktree", "add", "-q", "-b", "a", (scan_dir / "shop-a").string()});
    git_.git(shop, {"worktree", "add", "-q", "-b", "b", (scan_dir / "deep" / "shop-b").string()});
    git_.git(shop, {"worktree", "add", "-q", "--detach", (scan_dir / "detached").string()});
    git_.git(shop, {"worktree", "add", "-q", "-b", "gone", (scan_dir / "gone").string()});
    fs::remove_all(scan_dir / "gone");
    std::ofstream(scan_dir / "shop-a" / "x") << "x";
    std::ofstream(scan_dir / "shop-a" / "y") << "y";

    // A bare repository: its own entry has no working copy.
    git_.git(git_.root(), {"clone", "-q", "--bare", shop.string(), "central.git"});
    const fs::path central = git_.root() / "central.git";
    git_.git(central, {"worktree", "add", "-q", "-b", "cw", (scan_dir / "central-w").string()});

    const fs::path solo = scan_dir / "solo";
    fs::create_directories(solo);
    git_.git(solo, {"init", "-q", "-b", "main"});
    // Two levels down, under a folder that sorts first: after every repository one level down.
    const fs::path nested = scan_dir / "aa" / "nested";
    fs::create_directories(nested);
    git_.git(nested, {"init", "-q", "-b", "trunk"});
    for (const fs::path& hidden : {scan_dir / ".hidden" / "r", scan_dir / "node_modules" / "r",
                                   scan_dir / "x" / "y" / "too-deep", git_.root() / "linked"}) {
        fs::create_directories(hidden);
        git_.git(hidden, {"init", "-q"});
    }
    fs::create_directory_symlink(git_.root() / "linked", scan_dir / "link");
    // A tab working in a worktree through a link.
    fs::create_directory_symlink(scan_dir / "shop-a", git_.root() / "tab-link");
    tab_in(git_.root() / "tab-link");
    tab_in(git_.root());

    const std::string shop_commit = last_commit(shop);
    const std::string inside_closed =
        R"("last_commit":")" + shop_commit + R"(","uncommitted":0,"inside":true,"open":false)";
    const std::string central_json =
        R"({"id":")" + central.string() + R"(","name":"central","worktrees":)" +
        worktrees_json(central, {{(scan_dir / "central-w").string(), inside_closed}}) + "}";
    const std::string shop_json =
        R"({"id":")" + (shop / ".git").string() + R"(","name":"shop","worktrees":)" +
        worktrees_json(
            shop,
            {
                {shop.string(),
                 R"("last_commit":")" + shop_commit + R"(","uncommitted":0,"inside":false,"open":false)"},
                {(scan_dir / "shop-a").string(),
                 R"("last_commit":")" + shop_commit + R"(","uncommitted":2,"inside":true,"open":true)"},
                {(scan_dir / "deep" / "shop-b").string(), inside_closed},
                {(scan_dir / "detached").string(), inside_closed},
            }) +
        "}";
    const std::string solo_json =
        R"({"id":")" + (solo / ".git").string() + R"(","name":"solo","worktrees":[{"path":")" +
        solo.string() + R"(","branch":"main","last_commit":"","uncommitted":0,"inside":true,"open":false}]})";
    const std::string nested_json =
        R"({"id":")" + (nested / ".git").string() + R"(","name":"nested","worktrees":[{"path":")" +
        nested.string() +
        R"(","branch":"trunk","last_commit":"","uncommitted":0,"inside":true,"open":false}]})";
    EXPECT_EQ(scan(scan_dir.string()), R"({"folder":")" + scan_dir.string() + R"(","exists":true,"repos":[)" +
                                           central_json + "," + shop_json + "," + solo_json + "," +
                                           nested_json + "]}");

    // Reached through a link, the scan folder still holds its own worktrees.
    fs::create_directory_symlink(scan_dir, git_.root() / "scan-link");
    const auto through = run(conductor_scan(*manager_, (git_.root() / "scan-link").string()));
    ASSERT_EQ(through["repos"].size(), 4u);
    EXPECT_EQ(through["repos"][0]["worktrees"][0]["inside"], true);

    // The scan folder itself a repository: its worktrees, nothing below it.
    const auto itself = run(conductor_scan(*manager_, (scan_dir / "solo").string()));
    EXPECT_EQ(itself["repos"].size(), 1u);
    EXPECT_EQ(itself["repos"][0]["name"], "solo");
}

TEST_F(ConductorScanTest, AMissingFolderAndTheDefaultFolder) {
    const fs::path missing = git_.root() / "missing";
    EXPECT_EQ(scan(missing.string()),
              R"({"folder":")" + missing.string() + R"(","exists":false,"repos":[]})");
    testing::ScopedEnv home("HOME", git_.root().string());
    const std::string fallback = (git_.root() / "conductor" / "workspaces").string();
    for (const std::optional<std::string>& blank :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("  \t")})
        EXPECT_EQ(scan(blank), R"({"folder":")" + fallback + R"(","exists":false,"repos":[]})");
    // Given with blanks around it, the folder is used exactly as given.
    EXPECT_EQ(run(conductor_scan(*manager_, " x "))["folder"], " x ");
}

TEST(ConductorRepoName, LosesEveryTrailingDotGit) {
    EXPECT_EQ(repo_name("/r/shop/.git"), "shop");
    EXPECT_EQ(repo_name("/r/central.git"), "central");
    EXPECT_EQ(repo_name("/r/twice.git.git"), "twice");
    EXPECT_EQ(repo_name("/r/.git.git"), "");
    EXPECT_EQ(repo_name("/"), "");
}

}  // namespace
}  // namespace trelvin::app::git_commands
