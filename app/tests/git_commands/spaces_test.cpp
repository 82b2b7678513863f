// The state of space folders as the front-end polls it, on real git: main
// checkouts and their subfolders, linked and detached worktrees, an empty
// repository and folders that are not there.
#include "git_commands/spaces.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "testing/async_run.hpp"
#include "testing/git_repo.hpp"

namespace trelvin::app::git_commands {
namespace {

namespace fs = std::filesystem;
using testing::finish;

class SpaceStatuses : public ::testing::Test {
protected:
    testing::GitSandbox git_;
    async::Runtime rt_;
};

TEST_F(SpaceStatuses, OneTableOfFolders) {
    const fs::path origin = git_.init_bare("shop.git");
    const fs::path repo = git_.init("shop");
    git_.git(repo, {"remote", "add", "origin", origin.string()});
    git_.git(repo, {"push", "-q", "-u", "origin", "main"});
    git_.commit(repo, "src/a", "a", "unpushed");
    // Changed, and an untracked folder of many files that counts once.
    std::ofstream(repo / "README") << "changed\n";
    fs::create_directories(repo / "new");
    for (int i = 0; i < 5; ++i) std::ofstream(repo / "new" / std::to_string(i)) << i;
    const fs::path linked = git_.root() / "linked";
    git_.git(repo, {"worktree", "add", "-q", "-b", "feature", linked.string()});
    const fs::path detached = git_.root() / "detached";
    git_.git(repo, {"worktree", "add", "-q", "--detach", detached.string()});
    const fs::path empty = git_.root() / "empty";
    fs::create_directories(empty);
    git_.git(empty, {"init", "-q"});

    struct Case {
        fs::path path;
        SpaceStatus expected;
    };
    const Case cases[] = {
        {repo, {repo.string(), "main", 1, 2, false}},
        {repo / "src", {(repo / "src").string(), "main", 1, 2, false}},
        {linked, {linked.string(), "feature", 0, 0, true}},
        {detached, {detached.string(), "HEAD", 0, 0, true}},
        {empty, {empty.string(), std::nullopt, 0, 0, false}},
        {git_.root() / "missing", {(git_.root() / "missing").string(), std::nullopt, 0, 0, false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(finish(rt_, space_folder_status(c.path.string())), c.expected) << c.path;

    EXPECT_EQ(finish(rt_, space_status({})).dump(), "[]");
    EXPECT_EQ(
        finish(rt_, space_status({repo.string(), empty.string(), repo.string()})).dump(),
        json::ordered_json::array({space_status_json(cases[0].expected), space_status_json(cases[4].expected),
                                   space_status_json(cases[0].expected)})
            .dump());
    EXPECT_EQ(
        space_status_json(cases[2].expected).dump(),
        R"({"path":")" + linked.string() + R"(","branch":"feature","ahead":0,"dirty":0,"linked":true})");
}

TEST_F(SpaceStatuses, MoreFoldersThanProbesKeepTheirOrder) {
    const fs::path repo = git_.init("shop");
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < kStatusProbes * 2 + 3; ++i)
        paths.push_back(i % 3 == 0 ? repo.string() : (git_.root() / ("no-" + std::to_string(i))).string());
    const auto answer = finish(rt_, space_status(paths));
    ASSERT_EQ(answer.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(answer[i]["path"], paths[i]);
        EXPECT_EQ(answer[i]["branch"].is_null(), i % 3 != 0) << i;
    }
}

// A poll runs beside an agent's commits: it must not take index.lock, so
// it never refreshes the index as a plain `git status` would.
TEST_F(SpaceStatuses, PollingLeavesTheIndexAlone) {
    const fs::path repo = git_.init("shop");
    const fs::path index = repo / ".git" / "index";
    // Same content, newer time: git would refresh the entry and rewrite the index.
    fs::last_write_time(repo / "README", fs::last_write_time(index) + std::chrono::seconds(10));
    const auto before = fs::last_write_time(index);
    EXPECT_EQ(finish(rt_, space_folder_status(repo.string())).dirty, 0u);
    EXPECT_EQ(fs::last_write_time(index), before);
}

TEST(SpaceCounts, AreReadAsGitPrintsThem) {
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"0", 0},  {"7", 7},  {"+7", 7}, {"4294967295", 4294967295u},    {"4294967296", 0}, {"", 0}, {"+", 0},
        {"-1", 0}, {"7x", 0}, {" 7", 0}, {"99999999999999999999999", 0},
    };
    for (const auto& [text, count] : cases) EXPECT_EQ(parse_count(text), count) << text;
}

}  // namespace
}  // namespace trelvin::app::git_commands
