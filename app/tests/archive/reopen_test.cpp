// Archived tabs back as open tabs, on a real sessions.db and real git
// worktrees under the data folder: the refusals, what the tab carries back,
// what it may not take back, and the tabs it had opened.
#include "archive/reopen.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/listing.hpp"
#include "git/worktrees.hpp"
#include "paths/paths.hpp"
#include "sessions/rail.hpp"
#include "support/sessions_fixture.hpp"
#include "testing/git_repo.hpp"
#include "testing/slurp.hpp"
#include "workspace/remembered.hpp"

namespace trelvin::app::archive {
namespace {

namespace fs = std::filesystem;
using provider::Role;

// Takes closed tabs through reopen_chat_tab() and reopen_saved_chat() and checks what that changes
// in the archive, the open tabs, the database, the events and the files. SetUp() opens the store
// first because the manager is built on it, then makes the repository with its worktree alpha and
// loads the archive. Most tests store an entry with archived() and hand an equal value to
// reopen(), as reopening works on an entry and not on an id. Tab state is awaited, so helpers
// reach it inside coroutines driven by run().
provider::Message say(Role role, const std::string& text) { return {role, {provider::Text{text}}}; }

class ReopenTest : public testing::SessionsTest {
protected:
    void SetUp() override {
        store_ = open_store();
        manager_ = make_manager(store_);
        repo_ = git_.init("shop");
        git_.git(repo_, {"worktree", "add", "-q", "-b", "alpha", ours("alpha").string()});
        archive_ = load_archive(paths::config_dir() / kArchiveFile);
    }
    fs::path ours(const std::string& name) const { return git::worktrees_dir() / "shop" / name; }

    // Only builds the value; archived() is what stores it. Repository and branch stay those of
    // alpha whatever path is given.
    ArchiveEntry entry(const std::string& id, const fs::path& path,
                       ArchiveKind kind = ArchiveKind::Worktree) {
        ArchiveEntry e;
        e.id = id;
        e.archive_kind = kind;
        e.path = path.string();
        e.repo = repo_.string();
        e.branch = "alpha";
        e.base = "main";
        e.closed = 5;
        e.tab.title = "Fix login";
        e.tab.group = "shop";
        e.tab.space = path;
        return e;
    }
    ArchiveEntry archived(ArchiveEntry e) {
        add_to_archive(*archive_, e);
        return e;
    }
    // Takes the entry itself, so a test can also reopen one that was never stored. "claude" is the
    // agent used when the entry names none.
    Reopened reopen(ArchiveEntry e) {
        return run(reopen_chat_tab(ReopenParts{*manager_, *archive_, events_, "claude"}, std::move(e)));
    }
    sessions::TabState state_of(const std::string& id) {
        // The captures live in the lambda object, which lasts until the end of this statement.
        // That is long enough because run() finishes the coroutine before it returns. The id has
        // to belong to an open tab.
        return run([&]() -> boost::asio::awaitable<sessions::TabState> {
            auto tab = co_await sessions::find_session(*manager_, id);
            auto state = co_await tab->state.read();
            // Returns a copy, so the caller can look at the state after the read access has ended.
            co_return *state;
        }());
    }
    // Writes the name into the state by hand, so that a test knows exactly which name is taken.
    sessions::SessionPtr tab_named(const std::string& name, const fs::path& folder) {
        auto tab = run(sessions::add_tab(*manager_, "shop", folder, std::nullopt, "other"));
        run([&]() -> boost::asio::awaitable<void> {
            auto state = co_await tab->state.write();
            state->agent_name = name;
        }());
        return tab;
    }

    testing::GitSandbox git_;
    fs::path repo_;
    std::optional<session::SessionStore> store_;
    std::shared_ptr<sessions::SessionsManager> manager_;
    std::shared_ptr<TabArchive> archive_;
    testing::RecordingEvents events_;
};

TEST_F(ReopenTest, AWorktreeInUseOrGoneIsRefusedAndStaysArchived) {
    // The open tab puts alpha in use, while the folder "gone" in the second case was never made.
    tab_named("busy", ours("alpha"));
    const struct {
        fs::path folder;
        std::string_view sentence;
    } cases[] = {
        {ours("alpha"), kWorktreeInUse},
        {ours("gone"), kWorktreeGone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.string());
        // Storing the id "e" again replaces the earlier entry, so both cases start with a single
        // one.
        archived(entry("e", c.folder));
        auto answer = reopen(entry("e", c.folder));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.sentence);
        EXPECT_TRUE(archived_entry(*archive_, "e"));
        // The one tab is "busy": a refusal opens nothing and, as the next line checks, sends no
        // event.
        EXPECT_EQ(run(sessions::list_sessions(*manager_)).size(), 1u);
        EXPECT_EQ(events_.count(), 0u);
    }
}

TEST_F(ReopenTest, TheTabComesBackWithItsConversationAndSettings) {
    const std::int64_t chat = store_conversation(
        *store_, "old title", {say(Role::User, "log in fails"), say(Role::Assistant, "fixed the check")});
    ArchiveEntry e = entry("e", ours("alpha"));
    e.tab.store_id = chat;
    e.tab.agent_name = "ada";
    e.tab.auto_branch = "alpha";
    e.tab.hosted_prefs = {{"model", "big"}};
    e.tab.auto_approve = true;
    e.tab.acp_session = "acp-1";
    // Far below any real message time, so the later check can tell where the new value comes from.
    e.tab.touched = 7;
    // Lies outside the data folder's chats, so the tab must come back without it. The next test
    // uses a folder inside chats, which is kept.
    e.tab.scratch = home_.home() / "elsewhere" / "chat-1";
    archived(e);
    // A tab with a different name leaves "ada" free, and the reopened tab has to become the active
    // one although this one is open.
    tab_named("bob", home_.home());

    auto answer = reopen(e);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_FALSE(archived_entry(*archive_, "e"));
    EXPECT_EQ(answer->title, "Fix login");
    EXPECT_EQ(answer->agent_name, "ada");
    EXPECT_EQ(answer->path, ours("alpha").string());
    EXPECT_EQ(answer->saved_id, chat);
    EXPECT_EQ(answer->acp_agent, "claude");  // the snapshot named none
    EXPECT_EQ(answer->branch, "alpha");
    EXPECT_TRUE(answer->auto_approve);
    EXPECT_EQ(run(sessions::active_tab_id(*manager_)), answer->id);

    const sessions::TabState state = state_of(answer->id);
    EXPECT_EQ(state.hosted_prefs.at("model"), "big");
    EXPECT_EQ(state.acp_session, "acp-1");
    EXPECT_EQ(state.scratch, std::nullopt);
    EXPECT_GT(state.touched, 7u);  // the newest stored message's time
    auto tab = run(sessions::find_session(*manager_, answer->id));
    // The two stored messages must be back in both places, the transcript and the conversation
    // checked next.
    EXPECT_EQ(tab->transcript.entries().size(), 2u);
    run([&]() -> boost::asio::awaitable<void> {
        auto conversation = co_await tab->conversation.lock();
        EXPECT_EQ(conversation->id, chat);
        EXPECT_EQ(conversation->messages.size(), 2u);
    }());
    // The tab's title replaces the stored one. A tab still called "New session" leaves it alone,
    // as the next test shows.
    EXPECT_EQ(stored_title(*store_, chat), "Fix login");

    const auto sent = events_.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].event, "session-event");
    // The event carries the same data as the answer.
    EXPECT_EQ(sent[0].payload, sessions::tab_info_json(*answer));
    EXPECT_NE(testing::slurp(sessions::rail_file()).find("Fix login"), std::string::npos);
    // The reopened tab's folder is now the remembered one.
    EXPECT_EQ(workspace::load_workspace(), ours("alpha"));
}

TEST_F(ReopenTest, WhatIsNoLongerTheTabsIsLeftBehind) {
    const std::int64_t chat = store_conversation(*store_, "kept title", {say(Role::User, "hi")});
    // Plants a remembered folder so the last check can see it go: a tab that comes back without a
    // folder clears it.
    std::ofstream(paths::config_dir() / "workspace") << repo_.string();
    // The folder does not exist. A Worktree entry would be refused for that, while a Checkout
    // entry opens with no path.
    ArchiveEntry e = entry("e", home_.home() / "removed", ArchiveKind::Checkout);
    e.tab.title = "New session";
    e.tab.store_id = chat;
    // Differs from the open tab's "ada" only in case and still counts as taken, so the tab must
    // get some other name.
    e.tab.agent_name = "ADA";
    e.tab.acp_agent = "fake";
    e.tab.scratch = paths::data_dir() / "chats" / "chat-1";
    archived(e);
    tab_named("ada", home_.home());

    auto answer = reopen(e);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_NE(answer->agent_name, "ada");
    EXPECT_NE(answer->agent_name, "ADA");
    EXPECT_EQ(answer->path, std::nullopt);
    EXPECT_EQ(answer->acp_agent, "fake");
    EXPECT_EQ(state_of(answer->id).scratch, paths::data_dir() / "chats" / "chat-1");
    EXPECT_EQ(stored_title(*store_, chat), "kept title");
    EXPECT_FALSE(fs::exists(paths::config_dir() / "workspace"));
}

TEST_F(ReopenTest, AFoundWorktreeOpensTitledByItsBranchWithoutTouchingTheFile) {
    // Gives the archive file some content to compare. With no tab open, this entry's repo is also
    // what leads find_archived() to the repository.
    archived(entry("other", ours("elsewhere")));
    const std::string before = testing::slurp(archive_->path);
    auto found = run(find_archived(*manager_, *archive_, ours("alpha").string()));
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(found->found);

    auto answer = reopen(std::move(*found));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->title, "alpha");
    EXPECT_EQ(answer->path, ours("alpha").string());
    EXPECT_EQ(testing::slurp(archive_->path), before);
}

TEST_F(ReopenTest, ChildrenFollowOnlyATabClosedInThisRun) {
    for (const bool closed_in_this_run : {true, false}) {
        SCOPED_TRACE(closed_in_this_run);
        auto child = tab_named(closed_in_this_run ? "kid1" : "kid2", home_.home());
        run([&]() -> boost::asio::awaitable<void> {
            auto state = co_await child->state.write();
            state->parent = "s99";
        }());
        ArchiveEntry e = entry("e", home_.home(), ArchiveKind::Checkout);
        // The stored form has a single id, the entry's own, so an entry read from the file knows
        // no tab id. Setting it makes this a tab closed in this run.
        if (closed_in_this_run) e.tab.id = "s99";
        auto answer = reopen(e);
        ASSERT_TRUE(answer) << answer.error();
        // In the first round kid1 moves from "s99" to the new tab's id. In the second the entry
        // has no tab id, so kid2 keeps "s99".
        EXPECT_EQ(state_of(child->id).parent, closed_in_this_run ? answer->id : "s99");
    }
}

TEST_F(ReopenTest, ASavedChatReopensTheFirstArchivedTabThatShowedIt) {
    const std::int64_t chat = store_conversation(*store_, "c", {say(Role::User, "hi")});
    ArchiveEntry first = entry("first", home_.home(), ArchiveKind::Checkout);
    first.tab.store_id = chat;
    first.tab.title = "first";
    // Copied after store_id was set, so both entries name the same chat and differ only in id and
    // title.
    ArchiveEntry second = first;
    second.id = "second";
    second.tab.title = "second";
    archived(first);
    archived(second);
    const ReopenParts parts{*manager_, *archive_, events_, "claude"};

    // No archived entry names this chat, so the outer optional is empty.
    EXPECT_FALSE(run(reopen_saved_chat(parts, chat + 1)).has_value());
    auto answer = run(reopen_saved_chat(parts, chat));
    // There are two layers: the outer one tells whether an archived tab showed the chat, the inner
    // one whether reopening it worked.
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ((*answer)->title, "first");
    EXPECT_FALSE(archived_entry(*archive_, "first"));
    // Only the entry that was reopened leaves the archive, although this one names the same chat.
    EXPECT_TRUE(archived_entry(*archive_, "second"));
}

}  // namespace
}  // namespace trelvin::app::archive
