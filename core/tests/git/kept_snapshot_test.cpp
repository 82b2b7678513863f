// The kept snapshot against the whole staging it stands in for, on real git:
// after each change of a work tree, looked at one after another as an
// agent's edits come, both must give the same tree; and the repository's
// own index is never written.
#include "git/kept_snapshot.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "git/checkpoint_tree.hpp"
#include "testing/async_run.hpp"
#include "testing/git_repo.hpp"
#include "testing/slurp.hpp"

namespace trelvin::git {
namespace {

namespace fs = std::filesystem;
using testing::finish;
using testing::slurp;
using testing::spit;

// Gives two ways to the tree id of the same work tree. Git names a tree by its content, so equal
// ids mean equal paths, modes and file contents.
class KeptSnapshot : public ::testing::Test {
protected:
    // The kept snapshots live outside the fixture, so they are dropped here to keep one test's
    // state from reaching the next.
    void TearDown() override { forget_kept_snapshots(); }

    // A failure is recorded and an empty string returned, so a loop over several steps can go on.
    // Two empty strings would compare equal, but the test has failed by then.
    std::string kept() {
        auto tree = finish(rt_, kept_snapshot_tree(rt_, repo_));
        EXPECT_TRUE(tree) << tree.error();
        return tree.value_or("");
    }
    std::string whole() {
        auto tree = finish(rt_, snapshot_tree(repo_));
        EXPECT_TRUE(tree) << tree.error();
        return tree.value_or("");
    }
    // What the tree holds, for a failure to show.
    std::string listing(const std::string& tree) { return git_.git(repo_, {"ls-tree", "-r", tree}); }

    async::Runtime rt_{2, 2};
    testing::GitSandbox git_;
    fs::path repo_ = git_.init("work");
};

TEST_F(KeptSnapshot, EachChangeRightAfterTheLastLookIsInTheTree) {
    git_.commit(repo_, "a.txt", "one\n", "a");
    git_.commit(repo_, "src/b.txt", "two\n", "b");
    git_.commit(repo_, "run.sh", "echo\n", "run");
    git_.commit(repo_, "was-file", "file\n", "was");
    // The change is stored as a function and runs when the loop reaches its step; the label names
    // the step in a failure.
    struct Step {
        const char* what;
        std::function<void()> change;
    };
    // The steps build on one another and their order matters: the ignore rule needs the x folder
    // made earlier, and the last removal needs the file written when was-file became a folder.
    const std::vector<Step> steps = {
        {"nothing changed yet", [] {}},
        {"a tracked file edited", [&] { spit(repo_ / "a.txt", "ONE\n"); }},
        // Same size, within the same clock tick as the look before: stat
        // data alone may not tell it apart.
        {"the same file again, same size", [&] { spit(repo_ / "a.txt", "uno\n"); }},
        {"nothing changed since", [] {}},
        {"an untracked file beside tracked ones", [&] { spit(repo_ / "src/new.txt", "new\n"); }},
        {"an untracked file in new folders",
         [&] {
             // Neither x nor x/y is known to git, whose status by default names such a folder as
             // x/ and not the files inside it.
             fs::create_directories(repo_ / "x/y");
             spit(repo_ / "x/y/deep.txt", "deep\n");
         }},
        {"the untracked file edited", [&] { spit(repo_ / "x/y/deep.txt", "DEEP\n"); }},
        {"a tracked file deleted", [&] { fs::remove(repo_ / "src/b.txt"); }},
        {"the edited file back as committed", [&] { spit(repo_ / "a.txt", "one\n"); }},
        {"a mode changed",
         [&] { fs::permissions(repo_ / "run.sh", fs::perms::owner_exec, fs::perm_options::add); }},
        {"a file turned into a folder",
         [&] {
             // The file has to go before a folder can take its name. In the tree the same name
             // then changes from a file entry to a folder entry.
             fs::remove(repo_ / "was-file");
             fs::create_directories(repo_ / "was-file");
             spit(repo_ / "was-file/inside.txt", "inside\n");
         }},
        {"an ignore rule for the untracked folder", [&] { spit(repo_ / ".gitignore", "x/\n"); }},
        {"an ignored file", [&] { spit(repo_ / "x/ignored.txt", "ignored\n"); }},
        {"the person stages and commits",
         [&] {
             // This step moves the repository's own index and HEAD without the kept snapshot
             // taking part, so the next look has to cope with both.
             git_.git(repo_, {"add", "-A"});
             git_.git(repo_, {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "all"});
         }},
        {"an edit after the commit", [&] { spit(repo_ / "src/new.txt", "newer\n"); }},
        {"an untracked file removed", [&] { fs::remove(repo_ / "was-file/inside.txt"); }},
    };
    for (const Step& step : steps) {
        step.change();
        // Read after the change and before the look, so staging done by the step itself is not
        // counted against the snapshot.
        const std::string own_index = slurp(repo_ / ".git/index");
        // The kept snapshot looks first, straight after the change, and its index check comes
        // before whole() runs, so a write by the reference could not be blamed on it.
        const std::string ours = kept();
        EXPECT_EQ(slurp(repo_ / ".git/index"), own_index) << step.what;
        const std::string reference = whole();
        EXPECT_EQ(ours, reference) << step.what << "\n" << listing(ours) << "---\n" << listing(reference);
        // And at once again, with nothing changed between.
        EXPECT_EQ(kept(), reference) << step.what;
    }
}

TEST_F(KeptSnapshot, TwoLooksAtOnceBothSeeTheWorkTree) {
    git_.commit(repo_, "a.txt", "one\n", "a");
    spit(repo_ / "a.txt", "changed\n");
    spit(repo_ / "u.txt", "untracked\n");
    using namespace boost::asio::experimental::awaitable_operators;
    // The && operator runs both coroutines concurrently and returns when both are done. Failures
    // come back as values here, so one failed look does not cancel the other. Nothing has been
    // kept for this repository yet, so both are first looks.
    auto [first, second] = finish(rt_, kept_snapshot_tree(rt_, repo_) && kept_snapshot_tree(rt_, repo_));
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    const std::string reference = whole();
    EXPECT_EQ(*first, reference);
    EXPECT_EQ(*second, reference);
}

TEST_F(KeptSnapshot, AForeignRepositoryIsRefusedAsTheWholeSnapshotRefusesIt) {
    const fs::path other = git_.init("other");
    const fs::path linked = git_.root() / "linked";
    fs::create_directories(linked);
    // A .git file with a gitdir line makes git use the named repository, so work done in linked
    // would go into other's object store.
    spit(linked / ".git", "gitdir: " + (other / ".git").string() + "\n");
    // Called directly because kept() expects success and would fail the test on the refusal wanted
    // here.
    auto tree = finish(rt_, kept_snapshot_tree(rt_, linked));
    ASSERT_FALSE(tree);
    EXPECT_EQ(tree.error(), kForeignRepositoryText);
}

}  // namespace
}  // namespace trelvin::git
