// Closing a tab: the turn and gate are ended before it leaves the rail, the
// next active tab, the archive decisions on real repositories, the agent's
// whole process group, the incognito wipe and the build-output choice.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "paths/paths.hpp"
#include "sessions/agent_sign_in.hpp"
#include "sessions/close_tab.hpp"
#include "sessions/incognito.hpp"
#include "support/host_fixture.hpp"
#include "testing/git_repo.hpp"
#include "testing/processes.hpp"
#include "testing/slurp.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using namespace trelvin::app::sessions;
using boost::asio::awaitable;
using json::ordered_json;

// Stands in for the neighbours that closing a tab calls on. It keeps what it is handed, in call
// order, so a test can check the archive and build-output decisions without a real archive and
// without deleting anything.
class RecordingClose final : public CloseNeighbours {
public:
    // Empty means no settings could be had, which is how each test starts. A test that cares about
    // the build-output choice sets it before closing.
    std::optional<ordered_json> settings;
    std::vector<ArchiveEntry> archived;
    // Each pair is the folder to free and the set of folders the tabs still open are using.
    std::vector<std::pair<fs::path, std::set<fs::path>>> freed;

    void add_to_archive(ArchiveEntry entry) override { archived.push_back(std::move(entry)); }
    std::optional<ordered_json> load_ui_settings() override { return settings; }
    void free_build_output(fs::path folder, std::set<fs::path> in_use) override {
        freed.emplace_back(std::move(folder), std::move(in_use));
    }
};

// GoogleTest builds a new fixture for each test, so the recorder starts empty every time. Tests
// read what was recorded through close_, while the code under test reaches the same object through
// parts_.
class Close : public trelvin::testing::HostTest {
protected:
    // Members are initialised before the constructor body runs, so parts_ is first built with null
    // neighbours and is given the recorder here, before any test can close a tab.
    Close() { parts_.neighbours = close_; }

    SessionPtr tab(const std::string& group, std::optional<fs::path> space = std::nullopt) {
        return run(add_tab(*manager_, group, std::move(space), std::nullopt, "t"));
    }
    // The state stays held for writing until the small coroutine ends, so the change is complete
    // before a later close reads it. The change must not lock the same tab's state again.
    template <typename F>
    void edit(Session& tab, F change) {
        run([&]() -> awaitable<void> {
            auto state = co_await tab.state.write();
            change(*state);
        }());
    }
    // The archive flag is only the caller's wish. An incognito tab is not archived even with true,
    // and a tab in one of our worktrees is archived even with false.
    bool close(const std::string& id, bool archive = false) {
        return run(close_tab(*manager_, id, archive, parts_));
    }
    std::string active() { return run(active_tab_id(*manager_)); }
    // Ids come back in rail order, so comparing with a vector checks the order as well as the
    // members.
    std::vector<std::string> rail() {
        std::vector<std::string> ids;
        for (const auto& t : run(list_sessions(*manager_))) ids.push_back(t->id);
        return ids;
    }

    std::shared_ptr<RecordingClose> close_ = std::make_shared<RecordingClose>();
    // The first two parts belong to the base fixture, which is built before this member, so they
    // can be used here.
    CloseParts parts_{hosted_, &jobs_, nullptr};
};

TEST_F(Close, AnUnknownIdChangesNothing) {
    tab("A");
    tab("A");
    // s2 is made active because s1 would be the default. Had the failed close picked a new active
    // tab from the front, the last check would see s1.
    ASSERT_TRUE(run(set_active_tab(*manager_, "s2")));
    EXPECT_FALSE(close("s9"));
    EXPECT_EQ(rail(), (std::vector<std::string>{"s1", "s2"}));
    EXPECT_EQ(active(), "s2");
}

TEST_F(Close, TheTurnIsCancelledAndTheGateClosedAndItsWaitersWoken) {
    auto t = tab("A");
    // Listening has to start before the close. A registration made afterwards could miss the
    // wake-up, and the wait below would then never finish.
    auto registration = t->gate_changed.listen();
    EXPECT_TRUE(close(t->id));
    run([&]() -> awaitable<void> { co_await registration.wait(); }());
    EXPECT_TRUE(t->cancel->is_cancelled());
    EXPECT_EQ(t->gate.generation, 1u);
    EXPECT_TRUE(t->gate.closed);
    // The local pointer keeps the session alive after it has left the rail, so code still holding
    // a closed tab can find out that it is closed.
    EXPECT_TRUE(is_tab_closed(*t));
    EXPECT_TRUE(rail().empty());
    EXPECT_EQ(run(find_session(*manager_, t->id)), nullptr);
}

// Active, closed and next are one-based positions in the rail, not ids. In the second case tab 4
// of A, B, A, A is closed and the answer is 1, the first A, rather than its neighbour 3. With B, A
// no other A is left, so the choice falls to 1.
TEST_F(Close, TheNextActiveTabIsTheFirstOfTheSameSpaceElseTheFirst) {
    struct Case {
        std::vector<std::string> groups;  // the rail, s1 first
        std::string active;
        std::string closed;
        std::string next;
    };
    const std::vector<Case> cases = {
        {{"B", "A", "A"}, "3", "3", "2"},
        {{"A", "B", "A", "A"}, "4", "4", "1"},
        {{"B", "A"}, "2", "2", "1"},
        {{"A"}, "1", "1", ""},
        // Closing another tab leaves the active one.
        {{"A", "B"}, "2", "1", "2"},
    };
    for (const Case& c : cases) {
        // A new manager for each case empties the rail, so positions start again at 1.
        manager_ = make_manager();
        std::vector<std::string> ids;
        for (const auto& g : c.groups) ids.push_back(tab(g)->id);
        ASSERT_TRUE(run(set_active_tab(*manager_, ids[std::stoul(c.active) - 1])));
        EXPECT_TRUE(close(ids[std::stoul(c.closed) - 1]));
        // An empty next means no tab is active because the rail is empty. It needs its own branch,
        // since std::stoul throws on an empty string.
        const std::string expected = c.next.empty() ? "" : ids[std::stoul(c.next) - 1];
        EXPECT_EQ(active(), expected) << "closing " << c.closed << " of " << c.groups.size();
    }
}

TEST_F(Close, ClosingATabWhoseAgentStartedAChildLeavesNoProcess) {
    auto t = tab("A", scratch_.path());
    const fs::path pid_file = scratch_.path() / "grandchild.pid";
    auto host = host_for(t->id, scratch_.path());
    // The shell writes its own process id and then uses exec, so the sleep takes over that same
    // id. The number in the file is therefore the long-running process itself and not a shell that
    // has already ended.
    const fs::path terminal_pid = scratch_.path() / "terminal.pid";
    // The script makes the agent start one process directly and ask the host for a second through
    // terminal/create. Closing the tab has to end both, though they are reached by different ways.
    auto conn = spawn(
        "start\ngrandchild " + pid_file.string() +
            "\nrequest terminal/create "
            R"({"sessionId":"sess-1","command":"sh","args":["-c","echo $$ > terminal.pid; exec sleep 1000"]})"
            "\n",
        host, scratch_.path());
    ASSERT_TRUE(conn);
    // A file may be seen before its number is fully written, and half of 1234 would read as 12.
    // The closing newline shows that the number is complete; until then the result is 0, which the
    // polling below takes as not ready.
    auto pid_in = [](const fs::path& file) -> pid_t {
        const std::string text = trelvin::testing::slurp(file);
        return text.empty() || text.back() != '\n' ? 0 : std::stoi(text);
    };
    ASSERT_TRUE(trelvin::testing::eventually([&] { return pid_in(pid_file) && pid_in(terminal_pid); }));
    // The agent has its terminal's id: the job is in the table.
    ASSERT_TRUE(wait_answers(1));
    const pid_t grandchild = pid_in(pid_file);
    const pid_t terminal = pid_in(terminal_pid);
    // Signal 0 delivers nothing and only checks that the process exists. Without this, the later
    // checks that both are gone would also pass if neither had ever run.
    ASSERT_EQ(::kill(grandchild, 0), 0);
    ASSERT_EQ(::kill(terminal, 0), 0);

    // The connection was spawned outside the tab, so the test puts it in the tab's hosted slot by
    // hand for the close to find. The session id must match the one in the terminal request,
    // because the jobs are listed under it.
    auto agent = std::make_shared<HostedAgent>();
    agent->session_id = "sess-1";
    agent->connection = conn;
    run([&]() -> awaitable<void> {
        auto slot = co_await t->hosted.write();
        *slot = agent;
    }());
    // One background task belongs to this tab and one to another, so the end of the test can tell
    // removing a tab's tasks from clearing the whole list.
    hosted_->record({"bg1", t->id, "watch", std::nullopt, 0});
    hosted_->record({"bg2", "other", "serve", std::nullopt, 0});

    EXPECT_TRUE(close(t->id));
    EXPECT_FALSE(run(conn->agent_still_running()));
    // The grandchild was killed with the group; init reaps it soon after.
    auto gone = [](pid_t pid) {
        // The first three fields of the stat file are id, name and state. A file that cannot be
        // read means the process has gone, and state Z means it is dead but not yet reaped, which
        // also counts as gone.
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string number, name, state;
        return !(stat >> number >> name >> state) || state == "Z";
    };
    EXPECT_TRUE(trelvin::testing::eventually([&] { return gone(grandchild); }));
    // The terminal was killed and reaped with its group.
    EXPECT_TRUE(gone(terminal));
    // Killing the terminal is not enough: its entry must leave the job table too, or the table
    // would go on listing a job for a session that has ended.
    EXPECT_TRUE(jobs_.list_jobs(conn->job_session("sess-1")).empty());
    EXPECT_EQ(
        run([&]() -> awaitable<std::shared_ptr<HostedAgent>> { co_return *co_await t->hosted.read(); }()),
        nullptr);
    ASSERT_EQ(hosted_->tasks().size(), 1u);
    EXPECT_EQ(hosted_->tasks().begin()->second.session, "other");
}

// Here the agent is held only by the tab's sign-in and the hosted slot is never filled, so a close
// that looked at the slot alone would leave the agent and its child running.
TEST_F(Close, TheAgentKeptForTheSignInGoesWithTheTab) {
    auto t = tab("A", scratch_.path());
    const fs::path pid_file = scratch_.path() / "grandchild.pid";
    auto conn = spawn("start\ngrandchild " + pid_file.string() + "\n", host_for(t->id, scratch_.path()),
                      scratch_.path());
    ASSERT_TRUE(conn);
    pid_t grandchild = 0;
    ASSERT_TRUE(trelvin::testing::eventually([&] {
        const std::string text = trelvin::testing::slurp(pid_file);
        if (!text.empty() && text.back() == '\n') grandchild = std::stoi(text);
        return grandchild > 0;
    }));
    {
        // The braces drop the lock before the close, which clears this same field. Keeping it held
        // across the call could leave both sides waiting.
        std::lock_guard lock(t->sign_in_mutex);
        t->sign_in = std::make_shared<AgentSignIn>(agents::MethodSignIn{"login", "Log in"}, conn);
    }

    EXPECT_TRUE(close(t->id));
    EXPECT_FALSE(run(conn->agent_still_running()));
    EXPECT_TRUE(trelvin::testing::eventually([&] { return trelvin::testing::process_gone(grandchild); }));
    std::lock_guard lock(t->sign_in_mutex);
    EXPECT_EQ(t->sign_in, nullptr);
}

// Every close here asks for an archive entry, so an empty archive can only come from the tabs
// themselves: incognito, a reviewer, a folder still in use, or a remote tab with nothing saved.
TEST_F(Close, TabsThatAreNeverArchived) {
    trelvin::testing::GitSandbox git;
    const fs::path repo = git.init("repo");
    auto incognito = tab("A", repo);
    edit(*incognito, [](TabState& s) { s.incognito = true; });
    auto reviewer = tab("A", repo / "sub");
    // No open tab has the id s9. Having a value in this field is enough to keep the tab out of the
    // archive.
    edit(*reviewer, [](TabState& s) { s.reviews = "s9"; });
    auto first = tab("B", repo);
    // This tab stays open to the end, so the repository is still in use at each of the closes
    // below.
    auto second = tab("B", repo);
    auto remote_unsaved = tab("C");
    edit(*remote_unsaved, [](TabState& s) { s.remote = RemoteSpace{"box", "/srv"}; });
    for (const auto& t : {incognito, reviewer, first, remote_unsaved}) EXPECT_TRUE(close(t->id, true));
    EXPECT_TRUE(close_->archived.empty());
    // The folder another open tab uses is not freed either.
    for (const auto& [folder, in_use] : close_->freed) EXPECT_NE(folder, repo);
    (void)second;
}

TEST_F(Close, CheckoutEntriesDescribeTheFolderWhenTheCallerWantsThem) {
    trelvin::testing::GitSandbox git;
    const fs::path repo = git.init("repo");
    git.git(repo, {"checkout", "-q", "-b", "feature"});
    auto plain = tab("A", repo);
    // This folder is never created, so there is no repository to ask about and the entry keeps
    // only empty descriptions.
    auto kept = tab("A", repo / "gone");
    auto remote_saved = tab("C");
    // The saved id is what lets this remote tab be archived; the remote tab without one in the
    // test above is not.
    edit(*remote_saved, [](TabState& s) {
        s.remote = RemoteSpace{"box", "/srv"};
        s.saved_id = 12;
    });
    auto not_wanted = tab("D", git.root());

    EXPECT_TRUE(close(not_wanted->id, false));
    EXPECT_TRUE(close_->archived.empty());
    EXPECT_TRUE(close(plain->id, true));
    EXPECT_TRUE(close(kept->id, true));
    EXPECT_TRUE(close(remote_saved->id, true));
    ASSERT_EQ(close_->archived.size(), 3u);

    const ArchiveEntry& a = close_->archived[0];
    EXPECT_EQ(a.archive_kind, ArchiveKind::Checkout);
    EXPECT_EQ(a.path, repo.string());
    // Both sides are resolved first, because git may report the repository with symbolic links
    // followed, as happens when the temporary folder is itself a link.
    EXPECT_EQ(fs::canonical(a.repo), fs::canonical(repo));
    EXPECT_EQ(a.branch, "feature");
    EXPECT_FALSE(a.base.empty());
    EXPECT_FALSE(a.found);
    // Searching backwards from position 0 can match only at the start, so this checks a prefix. An
    // entry closed at 1700 would have an id such as checkout-1700-4.
    EXPECT_EQ(a.id.rfind("checkout-" + std::to_string(a.closed) + "-", 0), 0u) << a.id;
    EXPECT_EQ(a.tab.space, std::optional<fs::path>(repo));
    // A folder that no longer exists, and a remote tab, are described by nothing.
    for (const ArchiveEntry* e : {&close_->archived[1], &close_->archived[2]}) {
        EXPECT_EQ(e->archive_kind, ArchiveKind::Checkout);
        EXPECT_EQ(e->path, "");
        EXPECT_EQ(e->repo, "");
        EXPECT_EQ(e->branch, "");
        EXPECT_EQ(e->base, "");
    }
    // Each checkout entry takes the next number.
    auto number = [](const std::string& id) { return std::stoull(id.substr(id.rfind('-') + 1)); };
    // The number is what follows the last dash, so checkout-1700-4 gives 4. Comparing with the
    // first entry keeps the test free of where the counting starts.
    EXPECT_EQ(number(close_->archived[1].id), number(a.id) + 1);
    EXPECT_EQ(number(close_->archived[2].id), number(a.id) + 2);
}

TEST_F(Close, ATabInOneOfOurWorktreesIsArchivedEvenUnasked) {
    trelvin::testing::GitSandbox git;
    const fs::path repo = git.init("repo");
    const fs::path worktree = paths::data_dir() / "worktrees" / "repo" / "fix-1";
    fs::create_directories(worktree.parent_path());
    git.git(repo, {"worktree", "add", "-q", "-b", "fix-1", worktree.string()});
    const fs::path detached = paths::data_dir() / "worktrees" / "repo" / "loose";
    // A detached worktree is on no branch, so git has no branch name to give for it. The tab's own
    // auto_branch has to supply one.
    git.git(repo, {"worktree", "add", "-q", "--detach", detached.string()});

    auto on_branch = tab("A", worktree);
    auto loose = tab("A", detached);
    edit(*loose, [](TabState& s) { s.auto_branch = "agent-loose"; });
    EXPECT_TRUE(close(on_branch->id, false));
    EXPECT_TRUE(close(loose->id, false));
    // Opened only after the other tab on this folder has closed, so that one had the folder to
    // itself when its entry was made.
    auto loose_unnamed = tab("A", detached);
    ASSERT_EQ(close_->archived.size(), 2u);
    EXPECT_EQ(close_->archived[0].archive_kind, ArchiveKind::Worktree);
    // A worktree entry uses its path as its id, unlike the numbered ids of checkout entries.
    EXPECT_EQ(close_->archived[0].id, worktree.string());
    EXPECT_EQ(close_->archived[0].path, worktree.string());
    EXPECT_EQ(close_->archived[0].branch, "fix-1");
    EXPECT_EQ(fs::canonical(close_->archived[0].repo), fs::canonical(repo));
    EXPECT_EQ(close_->archived[1].branch, "agent-loose");
    // Detached with no branch of its own: no worktree entry, and none asked for.
    EXPECT_TRUE(close(loose_unnamed->id, false));
    EXPECT_EQ(close_->archived.size(), 2u);

    // A worktree folder that is gone gives a checkout entry when one is wanted.
    auto gone = tab("A", paths::data_dir() / "worktrees" / "repo" / "gone");
    EXPECT_TRUE(close(gone->id, true));
    ASSERT_EQ(close_->archived.size(), 3u);
    EXPECT_EQ(close_->archived[2].archive_kind, ArchiveKind::Checkout);
}

// Only a real boolean false turns freeing off. Missing settings, a missing key and the string "no"
// all leave it on.
TEST_F(Close, BuildOutputIsFreedUnlessTurnedOffAndNeverForASharedFolder) {
    struct Case {
        std::optional<ordered_json> settings;
        bool frees;
    };
    const std::vector<Case> cases = {
        {std::nullopt, true},
        {ordered_json::object(), true},
        {ordered_json{{"freeBuildOnClose", "no"}}, true},
        {ordered_json{{"freeBuildOnClose", true}}, true},
        {ordered_json{{"freeBuildOnClose", false}}, false},
    };
    // Stays open throughout, so its folder is the one expected in the in-use set each time.
    auto other = tab("B", scratch_.path() / "other");
    for (const Case& c : cases) {
        close_->settings = c.settings;
        close_->freed.clear();
        // Each round can use the same folder again because the tab of the round before is closed
        // and no longer shares it.
        auto t = tab("A", scratch_.path() / "mine");
        EXPECT_TRUE(close(t->id));
        ASSERT_EQ(close_->freed.size(), c.frees ? 1u : 0u) << (c.settings ? c.settings->dump() : "none");
        if (!c.frees) continue;
        EXPECT_EQ(close_->freed[0].first, scratch_.path() / "mine");
        EXPECT_EQ(close_->freed[0].second, std::set<fs::path>{scratch_.path() / "other"});
    }
    // With the settings back to none, freeing is on again, so an empty list below can only be due
    // to the shared folder.
    close_->settings.reset();
    close_->freed.clear();
    // The trailing dot spells the other tab's folder differently. Comparing the raw paths would
    // miss the match and free output that an open tab still uses.
    auto twin = tab("A", scratch_.path() / "other/.");
    EXPECT_TRUE(close(twin->id));
    EXPECT_TRUE(close_->freed.empty());
    (void)other;
}

TEST_F(Close, AnIncognitoChatLeavesNothingBehind) {
    const fs::path chat = incognito_chats_dir() / "chat-1";
    // The comma expression creates the chat folder before its path is resolved, since
    // fs::canonical throws for a path that does not exist. The agent's folder name is derived from
    // that resolved path.
    const fs::path agent_dir =
        agent_project_dir(agent_config_dir(), fs::canonical(fs::path((fs::create_directories(chat), chat))));
    fs::create_directories(agent_dir);
    const fs::path kept_chat = paths::data_dir() / "chats" / "kept";
    fs::create_directories(kept_chat);

    auto incognito = tab("Chats");
    edit(*incognito, [&](TabState& s) {
        s.incognito = true;
        s.scratch = chat;
    });
    auto ordinary = tab("Chats");
    // The ordinary chat also has a scratch folder but is not incognito, so its folder must outlive
    // the tab.
    edit(*ordinary, [&](TabState& s) { s.scratch = kept_chat; });
    EXPECT_TRUE(close(incognito->id));
    EXPECT_TRUE(close(ordinary->id));
    EXPECT_FALSE(fs::exists(chat));
    EXPECT_FALSE(fs::exists(agent_dir));
    EXPECT_TRUE(fs::exists(kept_chat));
}

}  // namespace
