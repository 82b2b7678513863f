// The archived branch's changes, file diffs and facts through the command
// table, on the state the running application builds, with a real git
// worktree under the data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "archive/store.hpp"
#include "git/worktrees.hpp"
#include "support/app_commands.hpp"
#include "testing/git_repo.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using trelvin::testing::shown;

// Runs archive_changes, archive_file_diff and archive_facts against archive entries that name a
// live git worktree. The setup starts the application state first, since storing an entry needs
// its archive, then makes a repository with one worktree on the branch work. Each test stores
// entries for that one folder, varying the id, repository and branch, and compares the answer as
// rendered text, where a failure shows as "error: " and its message.
class ArchiveBranchCommands : public trelvin::testing::AppCommandsTest {
protected:
    void SetUp() override {
        AppCommandsTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(
            start_with_fake_agent("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n"));
        repo_ = git_.init("shop");
        folder_ = git::worktrees_dir() / "shop" / "work";
        git_.git(repo_, {"worktree", "add", "-q", "-b", "work", folder_.string()});
        // One file is committed and one left untracked. The rows A and U, the ahead count of 1 and
        // the single uncommitted name all follow from these two lines.
        git_.commit(folder_, "done.txt", "d\n", "done");
        std::ofstream(folder_ / "new.txt") << "fresh\n";
    }
    void store(const std::string& id, const std::string& repo, const std::string& branch) {
        app::archive::ArchiveEntry e;
        e.id = id;
        e.path = folder_.string();
        e.repo = repo;
        e.branch = branch;
        e.base = "main";
        e.closed = 1;
        e.tab.title = id;
        e.tab.group = "shop";
        app::archive::add_to_archive(*state_->services->archive, e);
    }

    trelvin::testing::GitSandbox git_;
    fs::path repo_;
    fs::path folder_;
};

TEST_F(ArchiveBranchCommands, ChangesDiffAndFactsOfAStoredEntry) {
    store("kept", repo_.string(), "work");
    EXPECT_EQ(shown(run("archive_changes", {{"id", "kept"}})), "[[\"A\",\"done.txt\"],[\"U\",\"new.txt\"]]");

    auto diff = run("archive_file_diff", {{"id", "kept"}, {"file", "new.txt"}});
    ASSERT_TRUE(diff) << diff.error();
    ASSERT_TRUE(diff->is_string());
    // The file is untracked, so its whole content counts as added. Comparing the end alone leaves
    // the diff's header lines open.
    EXPECT_TRUE(diff->get<std::string>().ends_with("+fresh\n"));
    EXPECT_EQ(shown(run("archive_file_diff", {{"id", "kept"}, {"file", "../x"}})), "error: Invalid path.");

    // The short hash is read from git and spliced into the expected text, because the unpushed
    // list names the commit by hash and subject.
    EXPECT_EQ(shown(run("archive_facts", {{"id", "kept"}})),
              "{\"missing\":false,\"uncommitted\":[\"new.txt\"],\"uncommitted_count\":1,\"ahead\":1,"
              "\"on_origin\":false,\"never_pushed\":true,\"unpushed\":[\"" +
                  git_.git(folder_, {"log", "-1", "--format=%h"}) +
                  " done\"],\"unpushed_count\":1,\"safe\":false}");
}

TEST_F(ArchiveBranchCommands, LookupAndRepositoryFailures) {
    for (const char* name : {"archive_changes", "archive_facts"})
        EXPECT_EQ(shown(run(name, {{"id", "nothing"}})), "error: That is not in the archive.");
    EXPECT_EQ(shown(run("archive_file_diff", {{"id", "nothing"}, {"file", "a"}})),
              "error: That is not in the archive.");

    // Each entry lacks one of the two values. Either gap is enough for the refusal, although the
    // folder itself is a working worktree.
    store("plain", "", "work");
    store("unnamed", repo_.string(), "");
    EXPECT_EQ(shown(run("archive_changes", {{"id", "plain"}})), "error: No git repository here.");
    EXPECT_EQ(shown(run("archive_file_diff", {{"id", "plain"}, {"file", "new.txt"}})),
              "error: No git repository here.");
    EXPECT_EQ(shown(run("archive_facts", {{"id", "unnamed"}})), "error: No git repository here.");
}

}  // namespace
}  // namespace trelvin::desktop
