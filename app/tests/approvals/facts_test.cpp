// Folder facts and checkpoint coverage read from real repositories.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "approvals/facts.hpp"
#include "async/runtime.hpp"
#include "testing/async_run.hpp"
#include "testing/git_repo.hpp"

namespace trelvin::app::approvals {
namespace {

namespace fs = std::filesystem;

// Time enough for git on a loaded machine: these tests are about what is
// read, not how fast.
constexpr std::chrono::milliseconds kPatient = std::chrono::minutes(1);

class FactsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path origin = git_.init_bare("origin.git");
        repo_ = git_.init("proj");
        git_.git(repo_, {"remote", "add", "origin", origin.string()});
        git_.git(repo_, {"push", "-q", "origin", "main"});
        git_.git(repo_, {"remote", "set-head", "origin", "main"});
        git_.git(repo_, {"switch", "-q", "-c", "feature"});
        git_.commit(repo_, "a.txt", "a", "one");
        git_.commit(repo_, "b.txt", "b", "two");
        git_.git(repo_, {"switch", "-q", "main"});
        git_.commit(repo_, ".gitignore", "*.log\n", "ignore logs");
        std::ofstream(repo_ / "README") << "changed\n";
        head_ = git_.git(repo_, {"rev-parse", "HEAD"});
    }

    template <typename T>
    T run(boost::asio::awaitable<T> task) {
        return trelvin::testing::finish(runtime_, std::move(task));
    }

    trelvin::testing::GitSandbox git_;
    fs::path repo_;
    std::string head_;
    async::Runtime runtime_{2, 2};
};

TEST_F(FactsTest, BranchesCountsAndChangedPathsNamedInTheCall) {
    const FolderFacts facts = run(gather_folder_facts(
        repo_.string(), "git branch -D feature && git push origin :main && cat README a.txt", kPatient));
    EXPECT_EQ(facts.default_branch, "main");
    EXPECT_EQ(facts.current_branch, "main");
    const std::map<std::string, std::uint64_t> counts{{"feature", 2}, {"main", 1}, {"origin/main", 0}};
    EXPECT_EQ(facts.commits_only_on, counts);
    // a.txt exists only on the other branch, so it names nothing here.
    EXPECT_EQ(facts.dirty, std::vector<std::string>{"README"});
    EXPECT_TRUE(facts.undoable.empty());
}

TEST_F(FactsTest, NothingIsReadOnceTheDeadlineHasPassed) {
    const FolderFacts facts = run(
        gather_folder_facts(repo_.string(), "git branch -D feature README", std::chrono::milliseconds(0)));
    EXPECT_FALSE(facts.default_branch || facts.current_branch);
    EXPECT_TRUE(facts.commits_only_on.empty() && facts.dirty.empty());
}

TEST_F(FactsTest, ACheckpointCoversTrackedFilesOnly) {
    std::ofstream(repo_ / "debug.log") << "x";
    git_.git(repo_, {"add", "-f", "debug.log"});
    git_.git(repo_, {"commit", "-qm", "log"});
    std::ofstream(repo_ / "untracked.txt") << "x";
    const CheckpointRef checkpoint{repo_.string(), git_.git(repo_, {"rev-parse", "HEAD"})};
    struct Case {
        std::string path;
        bool covered;
    };
    const Case cases[] = {
        {"README", true},         {(repo_ / "README").string(), true},
        {"new-file.txt", false},  {"untracked.txt", false},
        {"debug.log", false},     {".git/config", false},
        {"../proj/README", true}, {"/etc/hostname", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(checkpoint_covers(checkpoint, c.path, kPatient)), c.covered) << c.path;
}

TEST(CurrentCheckpoint, TheNewestUnrestoredPromptCheckpointOfTheTab) {
    struct Checkpoint {
        std::string session, root, commit;
        std::optional<std::uint64_t> changed;
        bool restored = false, automatic = false;
    };
    const std::vector<Checkpoint> list = {
        {"s1", "/p", "c1", std::nullopt, false, false}, {"s1", "/p", "c2", std::nullopt, false, true},
        {"s2", "/p", "c3", std::nullopt, false, false}, {"s1", "/p", "c4", 3, false, false},
        {"s1", "/p", "c5", std::nullopt, true, false},
    };
    const auto found = current_checkpoint(list, "s1");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->commit, "c1");
    EXPECT_FALSE(current_checkpoint(list, "s9"));
}

}  // namespace
}  // namespace trelvin::app::approvals
