// The checkpoint commands in a real repository: a restore brings back the
// exact tree behind a safety checkpoint without touching HEAD or the index,
// and one file is compared or put back without leaving the folder.
#include "tabs/checkpoints.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/checkpoint_fixture.hpp"
#include "testing/slurp.hpp"

namespace trelvin::app::tabs {
namespace {

namespace fs = std::filesystem;
using sessions::TabStatus;
using testing::slurp;
using testing::spit;

// Each test starts from a repository with a file for each kind of change, among them a non-ASCII
// name in a folder, an executable script and an ignored pattern. turn() then changes it the way an
// agent's turn would.
class CheckpointCommands : public testing::CheckpointTest {
protected:
    void SetUp() override {
        repo_ = git_.init("r");
        git_.commit(repo_, ".gitignore", "*.log\n", "ignore");
        git_.commit(repo_, "keep.txt", "same\n", "keep");
        git_.commit(repo_, "edit.txt", "before\n", "edit");
        git_.commit(repo_, "dir/\u00fcber \u540d.txt", "unicode\n", "unicode");
        spit(repo_ / "run.sh", "#!/bin/sh\n");
        fs::permissions(repo_ / "run.sh", fs::perms::owner_all);
        git_.git(repo_, {"add", "run.sh"});
        git_.git(repo_, {"commit", "-q", "-m", "script"});
        // Added but not committed, so the index differs from HEAD: a command that reset the index
        // to HEAD would lose this entry and be noticed.
        spit(repo_ / "staged.txt", "staged\n");
        git_.git(repo_, {"add", "staged.txt"});
    }

    // A checkpoint, then the turn's changes, then the count.
    std::string turn() {
        // The checkpoint must come first and the count last, when the folder differs from it. Four
        // files count: edit.txt rewritten, the file under dir deleted, new/made.txt created and
        // run.sh without its executable bit. build.log matches *.log and is not counted.
        auto id = checkpoint(repo_, "the prompt");
        EXPECT_TRUE(id);
        spit(repo_ / "edit.txt", "after\n");
        fs::remove_all(repo_ / "dir");
        fs::create_directories(repo_ / "new");
        spit(repo_ / "new/made.txt", "one\ntwo\n");
        spit(repo_ / "build.log", "ignored\n");
        fs::permissions(repo_ / "run.sh", fs::perms::owner_read | fs::perms::owner_write);
        count_changes(id.value_or(""));
        return id.value_or("");
    }

    CheckpointAnswer restore(const std::string& id) { return run(restore_checkpoint(store_, *manager_, id)); }
    CheckpointAnswer diff(const std::string& id, const std::string& path) {
        return run(checkpoint_file_diff(store_, id, path));
    }
    CheckpointAnswer revert(const std::string& id, const std::string& path) {
        return run(revert_checkpoint_file(store_, id, path));
    }

    fs::path repo_;
    std::shared_ptr<sessions::SessionsManager> manager_ = make_manager();
};

TEST_F(CheckpointCommands, RestoreBringsBackTheExactTreeWithHeadAndIndexUnchanged) {
    const std::string id = turn();
    ASSERT_EQ(listed().at(0).changed, 4u);
    // Raw bytes rather than a listing: even a refresh of the file times kept in the index would
    // show as a difference.
    const std::string index = slurp(repo_ / ".git/index");
    const std::string head = git_.git(repo_, {"rev-parse", "HEAD"});
    // Not written again by the restore, so its time stays in the past.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(repo_ / "keep.txt", old_time);

    auto answer = restore(id);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, 4);

    EXPECT_EQ(slurp(repo_ / "edit.txt"), "before\n");
    EXPECT_EQ(slurp(repo_ / "dir/\u00fcber \u540d.txt"), "unicode\n");
    EXPECT_FALSE(fs::exists(repo_ / "new/made.txt"));
    EXPECT_EQ(slurp(repo_ / "build.log"), "ignored\n");
    EXPECT_EQ(slurp(repo_ / "staged.txt"), "staged\n");
    // Git keeps the executable bit as part of a file's mode, so run.sh is restored although its
    // text did not change.
    EXPECT_NE(fs::status(repo_ / "run.sh").permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(fs::last_write_time(repo_ / "keep.txt"), old_time);

    EXPECT_EQ(slurp(repo_ / ".git/index"), index);
    EXPECT_EQ(git_.git(repo_, {"rev-parse", "HEAD"}), head);
    // rev-parse gives the same hash for a detached HEAD; symbolic-ref also proves that HEAD still
    // names the branch.
    EXPECT_EQ(git_.git(repo_, {"symbolic-ref", "HEAD"}), "refs/heads/main");
    EXPECT_EQ(stray_indexes(), 0u);
    // The whole tree, compared last: write-tree records its cache in the index.
    git_.git(repo_, {"add", "-A"});
    // A tree hash covers the names, modes and contents below it, so one comparison finds a
    // difference that the single checks above miss. build.log plays no part, as add -A skips
    // ignored files.
    EXPECT_EQ(git_.git(repo_, {"write-tree"}),
              git_.git(repo_, {"rev-parse", "refs/trelvin/checkpoints/" + id + "^{tree}"}));

    auto list = listed();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(list[0].automatic);
    EXPECT_EQ(list[0].label, "before restoring \u201cthe prompt\u201d");
    EXPECT_EQ(list[0].changed, 4u);
    EXPECT_TRUE(list[1].restored);
    EXPECT_TRUE(ref_exists(repo_, list[0].id));

    // Restoring again changes nothing: the count stands, no safety checkpoint stays.
    ASSERT_EQ(restore(id), CheckpointAnswer(4));
    EXPECT_EQ(listed().size(), 2u);
}

TEST_F(CheckpointCommands, ARestoreLeavesTheFilesLeftOutAloneAndWritesBackOneThatGrew) {
    // At this limit 1001 bytes is one too many, so huge.bin stays out of the checkpoint, while the
    // 6 bytes of grew.txt go in. Growing it to 1001 afterwards puts it over the limit only for the
    // safety checkpoint.
    store_.max_file_bytes = 1000;
    spit(repo_ / "huge.bin", std::string(1001, 'a'));
    spit(repo_ / "grew.txt", "small\n");
    auto id = checkpoint(repo_, "the prompt");
    ASSERT_TRUE(id);
    ASSERT_EQ(listed().at(0).left_out, (std::vector<std::string>{"huge.bin"}));
    spit(repo_ / "edit.txt", "after\n");
    spit(repo_ / "huge.bin", std::string(2000, 'b'));
    spit(repo_ / "grew.txt", std::string(1001, 'g'));

    auto answer = restore(*id);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(slurp(repo_ / "edit.txt"), "before\n");
    // Not in the checkpoint, so neither removed nor written.
    EXPECT_EQ(slurp(repo_ / "huge.bin"), std::string(2000, 'b'));
    // In the checkpoint while it was small: the restore brings that back.
    EXPECT_EQ(slurp(repo_ / "grew.txt"), "small\n");
    const auto safety = listed().at(0);
    EXPECT_TRUE(safety.automatic);
    EXPECT_EQ(safety.left_out, (std::vector<std::string>{"grew.txt", "huge.bin"}));
    EXPECT_EQ(stray_indexes(), 0u);
}

TEST_F(CheckpointCommands, NoHookOfTheRepositoryRunsAtCreateChangedFilesRestoreOrRevert) {
    // Hooks in the tree, as an agent could plant them, each logging its name.
    const fs::path log = git_.root() / "hooks.log";
    fs::create_directories(repo_ / "hooks");
    for (const char* hook : {"reference-transaction", "post-index-change", "post-checkout", "pre-commit",
                             "commit-msg", "post-commit", "post-rewrite", "post-merge", "pre-auto-gc"}) {
        spit(repo_ / "hooks" / hook, "#!/bin/sh\necho " + std::string(hook) + " >> '" + log.string() + "'\n");
        fs::permissions(repo_ / "hooks" / hook, fs::perms::owner_all);
    }
    // A relative hooksPath is taken from the directory in which hooks run, here the top of the
    // working tree. It is set after the commits of SetUp, so those leave no log.
    git_.git(repo_, {"config", "core.hooksPath", "hooks"});

    const std::string id = turn();
    ASSERT_EQ(listed().at(0).changed, 4u);
    ASSERT_TRUE(restore(id));
    spit(repo_ / "edit.txt", "again\n");
    ASSERT_EQ(revert(id, "edit.txt"), CheckpointAnswer(nullptr));
    // No plain git_.git call may stand between the config line and this check, as it could run a
    // hook and fill the log itself.
    EXPECT_FALSE(fs::exists(log)) << slurp(log);
    // The hooks are real: git run as a person would runs them.
    git_.git(repo_, {"update-ref", "refs/heads/probe", "HEAD"});
    EXPECT_TRUE(fs::exists(log));
}

TEST_F(CheckpointCommands, ARestoreIsRefusedOnlyWhileATabOnTheSameFolderIsBusy) {
    const std::string id = turn();
    auto tab = add(*manager_);
    struct Case {
        TabStatus status;
        std::string folder;
        bool refused;
    };
    // Working and Blocked count as busy; Idle, Done and Failed do not. The folder is matched as
    // written, so the path with a trailing slash counts as a different folder.
    const Case cases[] = {
        {TabStatus::Working, repo_.string(), true},        {TabStatus::Blocked, repo_.string(), true},
        {TabStatus::Working, repo_.string() + "/", false}, {TabStatus::Idle, repo_.string(), false},
        {TabStatus::Done, repo_.string(), false},          {TabStatus::Failed, repo_.string(), false},
    };
    for (const Case& c : cases) {
        // run() has to finish the coroutine before it returns, because the lambda that holds the
        // captures dies at the end of this statement. The write guard goes with the coroutine,
        // before restore() is called.
        run([&]() -> boost::asio::awaitable<void> {
            auto state = co_await tab->state.write();
            state->space = c.folder;
            state->status = c.status;
        }());
        auto answer = restore(id);
        EXPECT_EQ(!answer && answer.error() == kFolderBusy, c.refused) << c.folder;
    }
}

TEST_F(CheckpointCommands, RestoreFailuresComeInTheirOrder) {
    // No checkpoint exists yet, so the id itself is refused. The second case has a record but no
    // folder at its stored path.
    EXPECT_EQ(restore("cp_7"), CheckpointAnswer(std::unexpected(std::string(kCheckpointGone))));
    const std::string id = turn();
    fs::rename(repo_, git_.root() / "moved");
    EXPECT_EQ(restore(id), CheckpointAnswer(std::unexpected(std::string(kFolderGone))));
}

TEST_F(CheckpointCommands, TheDiffOfEachKindOfChange) {
    const std::string id = turn();
    auto created = diff(id, "new/made.txt");
    ASSERT_TRUE(created) << created.error();
    EXPECT_NE(created->get<std::string>().find("--- /dev/null"), std::string::npos);
    EXPECT_NE(created->get<std::string>().find("+one\n+two"), std::string::npos);

    auto deleted = diff(id, "dir/\u00fcber \u540d.txt");
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_NE(deleted->get<std::string>().find("-unicode"), std::string::npos);

    // Same text as in the checkpoint again. The path is still among the counted files, so the
    // answer is an empty diff, not a refusal.
    spit(repo_ / "edit.txt", "before\n");
    EXPECT_EQ(diff(id, "edit.txt"), CheckpointAnswer(""));
}

TEST_F(CheckpointCommands, AFileGitDoesNotTrackIsComparedNotShownDeleted) {
    // Written without git add: the checkpoint takes untracked files too. A comparison that went
    // through the repository's index would not know this file and would report it as deleted.
    spit(repo_ / "loose.txt", "first\n");
    auto id = checkpoint(repo_, "the prompt");
    ASSERT_TRUE(id);
    spit(repo_ / "loose.txt", "second\n");
    count_changes(*id);
    auto changed = diff(*id, "loose.txt");
    ASSERT_TRUE(changed) << changed.error();
    const std::string text = changed->get<std::string>();
    EXPECT_NE(text.find("-first\n+second"), std::string::npos) << text;
    spit(repo_ / "loose.txt", "first\n");
    EXPECT_EQ(diff(*id, "loose.txt"), CheckpointAnswer(""));
    // The repository's own index is left as it was.
    EXPECT_EQ(git_.git(repo_, {"ls-files", "--", "loose.txt"}), "");
}

TEST_F(CheckpointCommands, RevertPutsOneFileBackOrRemovesIt) {
    const std::string id = turn();
    ASSERT_EQ(revert(id, "dir/\u00fcber \u540d.txt"), CheckpointAnswer(nullptr));
    EXPECT_EQ(slurp(repo_ / "dir/\u00fcber \u540d.txt"), "unicode\n");
    ASSERT_EQ(revert(id, "edit.txt"), CheckpointAnswer(nullptr));
    EXPECT_EQ(slurp(repo_ / "edit.txt"), "before\n");

    // The checkpoint has no such file, so going back means removing it. The record still lists the
    // path afterwards, and the second revert therefore gets as far as the file itself and fails
    // with ENOENT.
    ASSERT_EQ(revert(id, "new/made.txt"), CheckpointAnswer(nullptr));
    EXPECT_FALSE(fs::exists(repo_ / "new/made.txt"));
    auto again = revert(id, "new/made.txt");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), os_error_text(ENOENT));
    // Reverting changes no record.
    EXPECT_EQ(listed().at(0).changed, 4u);
}

TEST_F(CheckpointCommands, RevertHandlesTheLongestFileNames) {
    // Many file systems allow 255 bytes for one name, so this leaves five: a temporary file named
    // after it with a longer suffix could not be created.
    const std::string name(250, 'n');
    spit(repo_ / name, "kept\n");
    const std::string id = checkpoint(repo_, "the prompt").value_or("");
    spit(repo_ / name, "changed\n");
    count_changes(id);
    auto reverted = revert(id, name);
    ASSERT_TRUE(reverted) << reverted.error();
    EXPECT_EQ(*reverted, nullptr);
    EXPECT_EQ(slurp(repo_ / name), "kept\n");
}

TEST_F(CheckpointCommands, APathOutsideTheCheckpointsFilesIsRefused) {
    const std::string id = turn();
    // keep.txt is in the checkpoint but did not change, and ../r/edit.txt leads to a changed file
    // by another spelling. Both are refused, so a path must match an entry of the changed files
    // exactly; the trailing slash shows the same.
    for (const std::string path : {"keep.txt", "../r/edit.txt", "/etc/passwd", "edit.txt/"}) {
        EXPECT_EQ(revert(id, path), CheckpointAnswer(std::unexpected(std::string(kNotInCheckpoint)))) << path;
        EXPECT_EQ(diff(id, path), CheckpointAnswer(std::unexpected(std::string(kNotInCheckpoint)))) << path;
    }
    EXPECT_EQ(revert("cp_99", "edit.txt"), CheckpointAnswer(std::unexpected(std::string(kCheckpointGone))));
}

TEST_F(CheckpointCommands, ARevertNeverWritesThroughALinkOutOfTheFolder) {
    const std::string id = turn();
    const fs::path outside = git_.root() / "outside";
    fs::create_directories(outside);
    // The agent put a link where the deleted folder was.
    fs::create_directory_symlink(outside, repo_ / "dir");
    auto answer = revert(id, "dir/\u00fcber \u540d.txt");
    // The revert gives up here, while a restore in the same state replaces the link. Followed, the
    // link would have put the file into outside.
    EXPECT_FALSE(answer);
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(CheckpointCommands, ARestoreNeverWritesThroughALinkOutOfTheFolder) {
    const std::string id = turn();
    const fs::path outside = git_.root() / "outside";
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, repo_ / "dir");
    auto answer = restore(id);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(fs::is_empty(outside));
    // The link was not in the checkpoint, so it makes way for the real folder that was.
    EXPECT_FALSE(fs::is_symlink(repo_ / "dir"));
    EXPECT_EQ(slurp(repo_ / "dir/\u00fcber \u540d.txt"), "unicode\n");
}

TEST_F(CheckpointCommands, ListingForgettingAndClearing) {
    EXPECT_EQ(run(checkpoints(store_)), CheckpointAnswer(json::ordered_json::array()));
    ASSERT_EQ(run(clear_checkpoints(store_)), CheckpointAnswer(nullptr));
    EXPECT_EQ(checkpoint_events(), 0u);

    for (const char* text : {"a", "b", "c"}) ASSERT_TRUE(checkpoint(repo_, text));
    auto listing = run(checkpoints(store_));
    ASSERT_TRUE(listing);
    ASSERT_EQ(listing->size(), 3u);
    EXPECT_EQ((*listing)[0]["label"], "c");
    EXPECT_EQ((*listing)[2]["label"], "a");
    std::vector<std::string> keys;
    for (const auto& [key, value] : (*listing)[0].items()) keys.push_back(key);
    // ordered_json keeps the order of insertion, so this pins the order of the keys as well as
    // their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "session", "label", "root", "commit", "created_ms",
                                              "changed", "files", "restored", "automatic", "left_out"}));
    // Null means not counted yet, which a 0 would hide: count_changes has not run for these.
    EXPECT_TRUE((*listing)[0]["changed"].is_null());
    EXPECT_EQ((*listing)[0]["files"], json::ordered_json::array());

    ASSERT_EQ(run(forget_checkpoint(store_, "cp_2")), CheckpointAnswer(nullptr));
    EXPECT_FALSE(ref_exists(repo_, "cp_2"));
    EXPECT_EQ(listed().size(), 2u);
    const std::size_t before = checkpoint_events();
    ASSERT_EQ(run(clear_checkpoints(store_)), CheckpointAnswer(nullptr));
    EXPECT_EQ(checkpoint_events(), before + 2);
    EXPECT_TRUE(listed().empty());
    EXPECT_FALSE(ref_exists(repo_, "cp_1"));
    EXPECT_FALSE(ref_exists(repo_, "cp_3"));
}

TEST_F(CheckpointCommands, ForgettingACheckpointWhoseFolderIsGoneStillDropsIt) {
    ASSERT_TRUE(checkpoint(repo_, "a"));
    // With the repository gone there is no ref left to delete; the record must go all the same.
    fs::remove_all(repo_);
    ASSERT_EQ(run(forget_checkpoint(store_, "cp_1")), CheckpointAnswer(nullptr));
    EXPECT_TRUE(listed().empty());
}

}  // namespace
}  // namespace trelvin::app::tabs
