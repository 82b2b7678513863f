// Snapshots and restores through private indexes against real git: the
// names of the index files, and the filter drivers a repository's config
// names, which must never run.
#include "git/checkpoint_tree.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "async/runtime.hpp"
#include "testing/async_run.hpp"
#include "testing/git_repo.hpp"
#include "testing/scoped_env.hpp"
#include "testing/slurp.hpp"

namespace trelvin::git {
namespace {

namespace fs = std::filesystem;
using testing::finish;
using testing::slurp;
using testing::spit;

class CheckpointTree : public ::testing::Test {
protected:
    async::Runtime rt_{2, 2};
    testing::GitSandbox git_;
};

TEST_F(CheckpointTree, PrivateIndexesAreNumberedInTheTemporaryFolder) {
    testing::ScopedEnv tmp("TMPDIR", "/var/tmp/x");
    const fs::path a = temp_index_path(), b = temp_index_path();
    const std::string prefix = "/var/tmp/x/trelvin-index-" + std::to_string(::getpid()) + "-";
    ASSERT_TRUE(a.string().starts_with(prefix));
    ASSERT_TRUE(b.string().starts_with(prefix));
    EXPECT_EQ(std::stoull(b.string().substr(prefix.size())),
              std::stoull(a.string().substr(prefix.size())) + 1);
}

TEST_F(CheckpointTree, ARestoreRunsNoSmudgeFilterAndWritesTheStoredBytes) {
    const fs::path repo = git_.init("r");
    git_.commit(repo, ".gitattributes", "*.txt filter=evil\n", "attributes");
    git_.commit(repo, "f.txt", "stored\n", "f");
    const std::string commit = git_.git(repo, {"rev-parse", "HEAD"});
    const fs::path marker = git_.root() / "ran";
    git_.git(repo, {"config", "filter.evil.smudge", "touch '" + marker.string() + "'; echo smudged"});
    fs::remove(repo / "f.txt");

    auto restored = finish(rt_, restore_tree(rt_, repo, commit));
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(slurp(repo / "f.txt"), "stored\n");
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(CheckpointTree, ADriverThatCannotBeSwitchedOffFailsTheSnapshot) {
    const fs::path repo = git_.init("r");
    git_.git(repo, {"config", "filter.a=b.clean", "cat"});
    auto tree = finish(rt_, snapshot_tree(repo));
    ASSERT_FALSE(tree);
    EXPECT_NE(tree.error().find("cannot be switched off"), std::string::npos);
}

}  // namespace
}  // namespace trelvin::git
