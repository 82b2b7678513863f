// Restoring and deleting archived tabs through the command table, on the
// state the running application builds: entries in its archive naming real
// git worktrees under the data folder and a conversation in its sessions.db,
// tabs of the fake agent, and a SQLite copy made for a worktree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "archive/reopen.hpp"
#include "archive/store.hpp"
#include "db/copies/records.hpp"
#include "db/copies/server.hpp"
#include "git/worktrees.hpp"
#include "paths/paths.hpp"
#include "provider/message.hpp"
#include "support/app_commands.hpp"
#include "testing/git_repo.hpp"
#include "testing/slurp.hpp"
#include "testing/sqlite_rows.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using trelvin::testing::shown;

// Restores, resumes and deletes archive entries whose folder is a real worktree, and checks both
// the answer and what is left in the archive, the copy records and the folder. The setup creates
// the source database before the state starts, because the configuration passed at the start names
// it, and adds the worktree last. A test that needs a conversation stores it before the entry,
// since the entry carries the conversation's id.
class ArchiveRestoreDelete : public trelvin::testing::AppCommandsTest {
protected:
    void SetUp() override {
        AppCommandsTest::SetUp();
        // The connection the worktree's copies were made of.
        const fs::path source = home_.root() / "shop.db";
        ASSERT_EQ(trelvin::testing::sqlite_exec(source, "CREATE TABLE t (x)"), "");
        ASSERT_NO_FATAL_FAILURE(start_with_fake_agent(
            "on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n",
            "[connections.shop]\ndriver = \"sqlite\"\ndatabase = \"" + source.string() + "\"\n"));
        repo_ = git_.init("shop");
        git_.git(repo_, {"worktree", "add", "-q", "-b", "alpha", ours("alpha").string()});
    }
    fs::path ours(const std::string& name) const { return git::worktrees_dir() / "shop" / name; }
    // Without `chat` the entry has no saved conversation to reopen. The kind decides what deleting
    // may touch, so the checkout test passes it explicitly.
    void store(const std::string& id, const fs::path& path, std::optional<std::int64_t> chat = std::nullopt,
               app::archive::ArchiveKind kind = app::archive::ArchiveKind::Worktree) {
        app::archive::ArchiveEntry e;
        e.id = id;
        e.archive_kind = kind;
        e.path = path.string();
        e.repo = repo_.string();
        e.branch = "alpha";
        e.base = "main";
        e.tab.title = "Fix login";
        e.tab.group = "shop";
        e.tab.space = path;
        e.tab.acp_agent = "fake";
        e.tab.store_id = chat;
        app::archive::add_to_archive(*state_->services->archive, e);
    }
    // Writes straight into sessions.db, so the state must have created its tables already.
    // sqlite_exec hands back only an error text, empty on success, which is why the new session's
    // id is read with max(id).
    std::int64_t stored_chat() {
        const fs::path db = paths::config_dir() / "sessions.db";
        const provider::Message hello{provider::Role::User, {provider::Text{"log in fails"}}, {}};
        EXPECT_EQ(trelvin::testing::sqlite_exec(db, "INSERT INTO sessions (title) VALUES ('old')"), "");
        const std::string id = trelvin::testing::sqlite_rows(db, "SELECT max(id) FROM sessions").at(0);
        // An SQL literal escapes a quote by doubling it: a payload holding it's has to be written
        // as it''s, or the statement would end early.
        std::string quoted = "'";
        for (const char c : provider::write_message(hello))
            quoted += c == '\'' ? std::string("''") : std::string(1, c);
        quoted += "'";
        EXPECT_EQ(trelvin::testing::sqlite_exec(
                      db, "INSERT INTO messages (session_id, payload) VALUES (" + id + ", " + quoted + ")"),
                  "");
        return std::stoll(id);
    }
    // A SQLite copy as the application makes them, marked as its own.
    static std::string made_copy(const fs::path& copy) {
        // SQLite keeps application_id in the database header, so the mark travels with the file
        // itself and needs no record beside it.
        return trelvin::testing::sqlite_exec(
            copy, "CREATE TABLE t (x); PRAGMA application_id = " + std::to_string(db::kSqliteCopyMark));
    }
    bool archived(const std::string& id) {
        return app::archive::archived_entry(*state_->services->archive, id).has_value();
    }

    trelvin::testing::GitSandbox git_;
    fs::path repo_;
};

TEST_F(ArchiveRestoreDelete, RestoreAnswersTheTabInfoItsEventCarries) {
    const std::int64_t chat = stored_chat();
    store("e", ours("alpha"), chat);

    auto answer = run("archive_restore", {{"id", "e"}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["title"], "Fix login");
    EXPECT_EQ((*answer)["path"], ours("alpha").string());
    EXPECT_EQ((*answer)["saved_id"], chat);
    EXPECT_FALSE(archived("e"));
    // The entry has to leave the archive on disk as well as in memory. Its title must then turn up
    // in tabs.json, checked below, so the tab is not lost between the two files.
    EXPECT_EQ(testing::slurp(app::archive::archive_file()).find("Fix login"), std::string::npos);
    const auto sent = events("session-event");
    ASSERT_FALSE(sent.empty());
    // The whole objects are compared, so a window that learns of the tab from the event gets the
    // same fields as the caller.
    EXPECT_EQ(sent.back(), *answer);
    EXPECT_NE(testing::slurp(paths::config_dir() / "tabs.json").find("Fix login"), std::string::npos);

    // The first restore took the entry out, so a repeat is refused instead of opening a second
    // tab.
    EXPECT_EQ(shown(run("archive_restore", {{"id", "e"}})), "error: That is not in the archive.");
}

TEST_F(ArchiveRestoreDelete, RestoreIsRefusedWhileATabWorksInTheWorktree) {
    new_fake_tab(ours("alpha"));
    store("e", ours("alpha"));
    EXPECT_EQ(shown(run("archive_restore", {{"id", "e"}})),
              "error: " + std::string(app::archive::kWorktreeInUse));
    // A refused restore must keep the entry, or the tab could no longer be restored once the
    // worktree is free.
    EXPECT_TRUE(archived("e"));
}

TEST_F(ArchiveRestoreDelete, ResumingASavedChatReopensTheArchivedTabThatShowedIt) {
    const std::int64_t chat = stored_chat();
    store("e", ours("alpha"), chat);
    // The id passed here is the conversation's, not the entry's "e". The two are tied through the
    // entry's store_id, and the tab's info comes back under "opened".
    auto answer = run("resume_saved_chat", {{"id", chat}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["opened"]["title"], "Fix login");
    EXPECT_EQ((*answer)["opened"]["saved_id"], chat);
    EXPECT_FALSE(archived("e"));
}

TEST_F(ArchiveRestoreDelete, DeletingDropsTheCopiesMadeForTheFolder) {
    const fs::path copy = ours("alpha") / ".trelvin" / "db" / "shop.db";
    fs::create_directories(copy.parent_path());
    ASSERT_EQ(made_copy(copy), "");
    trelvin::testing::save_ready_copy("shop", copy, ours("alpha"));
    // git refuses to remove a worktree that holds untracked files unless forced, so this file
    // makes the first deletion fail and the forced one a real test.
    std::ofstream(ours("alpha") / "draft.txt") << "not committed";
    store("e", ours("alpha"));

    // git's refusal comes back; nothing is dropped.
    auto refused = run("archive_delete", {{"id", "e"}, {"force", false}});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("untracked"), std::string::npos) << refused.error();
    EXPECT_TRUE(archived("e"));
    EXPECT_EQ(db::load_copies(db::copies_file()).size(), 1u);

    EXPECT_EQ(shown(run("archive_delete", {{"id", "e"}, {"force", true}})), "null");
    EXPECT_FALSE(fs::exists(ours("alpha")));
    EXPECT_FALSE(archived("e"));
    // The last entry leaves an empty list in the file, not a missing or empty file.
    EXPECT_EQ(testing::slurp(app::archive::archive_file()), "[]");
    EXPECT_TRUE(db::load_copies(db::copies_file()).empty());
    EXPECT_FALSE(events("db-copies-changed").empty());
}

TEST_F(ArchiveRestoreDelete, DeletingACheckoutLeavesItsFolderAndBranch) {
    const fs::path copy = ours("alpha") / "shop.db";
    ASSERT_EQ(made_copy(copy), "");
    trelvin::testing::save_ready_copy("shop", copy, ours("alpha"));
    // For a checkout even a forced deletion leaves the folder and the branch alone. The entry and
    // the records of its copies still go.
    store("e", ours("alpha"), std::nullopt, app::archive::ArchiveKind::Checkout);

    EXPECT_EQ(shown(run("archive_delete", {{"id", "e"}, {"force", true}})), "null");
    EXPECT_FALSE(archived("e"));
    EXPECT_TRUE(db::load_copies(db::copies_file()).empty());
    EXPECT_TRUE(fs::is_directory(ours("alpha")));
    // With --verify --quiet, rev-parse exits with 0 when the ref exists, so the exit code is
    // enough to show that the branch is still there.
    EXPECT_EQ(git_.git_result(repo_, {"rev-parse", "--verify", "--quiet", "refs/heads/alpha"}).exit_code, 0);
}

}  // namespace
}  // namespace trelvin::desktop
