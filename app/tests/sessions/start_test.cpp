// Start-up of the session manager on fixture folders: the tabs of tabs.json
// with their stored conversations and transcripts, names, parents and the
// active tab; a fresh tab when nothing is stored; damaged files kept aside.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "json/writer.hpp"
#include "paths/paths.hpp"
#include "sessions/start.hpp"
#include "sessions/state_file.hpp"
#include "sessions/stored_records.hpp"
#include "support/sessions_fixture.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/slurp.hpp"
#include "util/notices.hpp"
#include "workspace/remembered.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using namespace trelvin::app::sessions;
using boost::asio::awaitable;
using trelvin::testing::slurp;
using trelvin::testing::spit;

// The part of a stored discussion this test looks at.
struct DiscussionTurns {
    std::string id;
    std::vector<Turn> turns;
    // Stays empty when the stored value is null, as in the one record written by
    // RestoresTheFixtureRail, so a discussion still without a conclusion loads like any other.
    std::optional<Conclusion> conclusion;
};

// Asks for three keys only. The fixture record also has "participants" and is still expected to
// load, so a key that is not listed here must not fail the read.
json::ReadResult<void> read_value(const json::Node& node, DiscussionTurns& out) {
    return json::read_record(node, "struct Discussion",
                             {json::required("id", out.id), json::required("turns", out.turns),
                              json::optional("conclusion", out.conclusion)});
}

// Stands in for the parts not built beside the manager: records what
// start-up asked of it, and reads the discussions the way they are stored.
class RecordingServices final : public StartServices {
public:
    // Kept in the order the calls arrive and compared as a whole list, so a step that moves,
    // repeats or goes missing fails the test just as a wrong file name does.
    std::vector<std::string> calls;
    std::vector<DiscussionTurns> discussions;
    // Three outcomes fit in here: a port, no port, or an error text. The port must come out again
    // as bridge_port; a test that wants the error replaces this value before it calls start().
    std::expected<std::optional<std::uint16_t>, std::string> bridge = std::optional<std::uint16_t>(4711);

    // Tabs whose record has no "acp_agent" must show this name, which is how beta and the fresh
    // tab are checked.
    std::string default_agent(const config::Config&) override { return "gemini"; }
    // A null manager is recorded under a different word, so the comparison of the whole call list
    // fails on it without anything here dereferencing the pointer.
    void build_registries(const ManagerPtr& manager) override {
        calls.push_back(manager ? "registries" : "registries without a manager");
    }
    // As a Boost.Asio awaitable the body runs when it is awaited, so "bridge" enters the list at
    // the point where start-up waits for the answer and not where it merely creates the coroutine.
    awaitable<std::expected<std::optional<std::uint16_t>, std::string>> start_tool_bridge() override {
        calls.push_back("bridge");
        co_return bridge;
    }
    void build_empty_parts() override { calls.push_back("empty parts"); }
    // Records the bare file name, because the folder in front of it differs with each fixture
    // home. The list is then read through load_stored_items, so a damaged discussions.json takes
    // the same path of warning and keeping aside as a real restore would.
    void restore_discussions(const fs::path& file) override {
        calls.push_back("discussions " + file.filename().string());
        discussions = load_stored_items<DiscussionTurns>(file);
    }
    void restore_channels(const fs::path& file) override {
        calls.push_back("channels " + file.filename().string());
    }
    void restore_reviews(const fs::path& file) override {
        calls.push_back("reviews " + file.filename().string());
    }
};

class Start : public trelvin::testing::SessionsTest {
protected:
    fs::path config() const { return paths::config_dir(); }

    // Builds a new context on each call, so a test may start several times. What a test wants to
    // influence (files, services_, the remembered workspace) has to be in place before this call,
    // since run() returns only with the finished result. Secrets live in a memory backend, which
    // keeps the system's own store out of the tests.
    Result<StartedSessions> start() {
        StartContext context;
        context.runtime = &runtime_;
        context.events = events_;
        context.connection_env.secrets = std::make_shared<secrets::MemoryBackend>();
        context.neighbours = neighbours_;
        context.services = services_;
        return run(start_sessions_manager(std::move(context)));
    }

    // Starts and gives what start-up wrote to stderr.
    std::string start_quietly(Result<StartedSessions>& started) {
        ::testing::internal::CaptureStderr();
        // The result leaves through the reference because the return value is taken by the
        // captured text. Callers therefore declare an empty Result first and must check it before
        // they use the manager.
        started = start();
        return ::testing::internal::GetCapturedStderr();
    }

    // Creates the folder first, because tests write their files before any start has had a chance
    // to make it.
    void write(const std::string& name, const std::string& text) {
        fs::create_directories(config());
        spit(config() / name, text);
    }

    // A copy of a tab's state next to its id, so that the checks can run outside any coroutine and
    // no longer depend on the live tab.
    struct Seen {
        std::string id;
        TabState state;
    };
    // The lambda captures by reference and is itself a temporary. That holds because run()
    // finishes the coroutine inside the same full expression; storing the awaitable and running it
    // later would leave it with a dead closure.
    std::vector<Seen> tabs(SessionsManager& manager) {
        return run([&]() -> awaitable<std::vector<Seen>> {
            std::vector<Seen> out;
            for (const SessionPtr& tab : co_await list_sessions(manager)) {
                auto state = co_await tab->state.read();
                out.push_back({tab->id, *state});
            }
            co_return out;
        }());
    }

    // Shared with the context that start() hands over, so the recorded calls can still be read
    // after the context has been moved away. Putting a new object here affects the next start
    // only.
    std::shared_ptr<RecordingServices> services_ = std::make_shared<RecordingServices>();
};

provider::Message say(provider::Role role, std::vector<provider::ContentBlock> blocks) {
    return {role, std::move(blocks)};
}

// One rail of four tabs covers the cases together: alpha has nearly every field valid, beta
// repeats a name, gamma holds values that must be dropped, and delta is remote. The tabs refer to
// each other by name, so changing one record can change what is expected of another.
TEST_F(Start, RestoresTheFixtureRail) {
    using provider::Role;
    // Both folders must exist before the start: a stored space that is not there, like gamma's,
    // comes back as no space at all.
    const fs::path alpha_dir = home_.home() / "alpha";
    const fs::path beta_dir = home_.home() / "beta";
    fs::create_directories(alpha_dir);
    fs::create_directories(beta_dir);
    std::int64_t alpha_id = 0, beta_id = 0;
    {
        // The block ends the life of this store before start-up opens the same database; only the
        // two ids are needed later, to go into tabs.json.
        auto store = open_store();
        // Three messages with four blocks. The transcript is expected to have three lines, "build
        // it", "on it" and "shell", so the tool result adds no line of its own, while the
        // conversation keeps all three messages.
        alpha_id = store_conversation(
            store, "stored alpha",
            {say(Role::User, {provider::Text{"build it"}}),
             say(Role::Assistant,
                 {provider::Text{"on it"}, provider::ToolUse{"u1", "shell", {{"command", "make"}}}}),
             say(Role::User, {provider::ToolResult{"u1", std::string("ok"), false}})},
            "2024-05-01 10:00:00");
        beta_id = store_conversation(store, "old", {say(Role::User, {provider::Text{"hi"}})},
                                     "2024-05-02 08:00:00");
    }
    // A stored scratch folder is kept when it lies under this one. "s1-5" is not created here and
    // still survives, whereas gamma's "/elsewhere/s1-1" is dropped.
    const fs::path chats = paths::data_dir() / "chats";
    // In this format string a doubled brace is a literal one and "{}" takes an argument. The five
    // arguments go in by position: alpha's space, store id and scratch, then beta's space and
    // store id. A new placeholder needs its argument at the matching place.
    write("tabs.json",
          fmt::format(R"([
  {{"title":"alpha","group":"work","space":"{}","agent_name":"rev","store_id":{},"touched":5,
    "acp_agent":"codex","hosted_prefs":{{"model":"m1"}},"auto_approve":true,"opened_level":"edits",
    "acp_session":"as-1","auto_branch":"feat","active":true,"scratch":"{}",
    "spend":{{"day":"2024-05-01","tokens":7,"usd":0.5,"lifted":true}}}},
  {{"title":"New session","group":"work","space":"{}","agent_name":"REV","store_id":{},"parent":"rev",
    "parent_proven":true,"active":true}},
  {{"title":"gamma","group":"ops","space":"/does/not/exist","agent_name":"agent-1","parent":"ghost",
    "remote":{{"host":"-oProxyCommand=x","path":"/srv"}},"scratch":"/elsewhere/s1-1","touched":9}},
  {{"title":"delta","group":"ops","parent":"agent-1","remote":{{"host":" build ","path":"/srv/app"}}}}
])",
                      alpha_dir.string(), alpha_id, (chats / "s1-5").string(), beta_dir.string(), beta_id));
    write("discussions.json",
          R"([{"id":"d1","turns":[{"n":1,"who":"a","model":"m","at":1,"kind":"say","text":"t"}],
                                   "conclusion":null,"participants":["a"]}])");

    Result<StartedSessions> started;
    const std::string err = start_quietly(started);
    ASSERT_TRUE(started) << started.error().message();
    // Compares all of stderr, so it also says what stays silent: gamma's missing folder, its
    // unknown parent "ghost", its foreign scratch path and beta's repeated name are corrected
    // without a warning.
    EXPECT_EQ(err,
              "warning: dropping a stored remote tab (-oProxyCommand=x): That does not look like an SSH "
              "destination.\n");
    SessionsManager& manager = *started->manager;
    ASSERT_TRUE(manager.store);
    EXPECT_EQ(started->bridge_port, 4711);

    const auto seen = tabs(manager);
    ASSERT_EQ(seen.size(), 4u);
    // Ids follow the order of the file, s1 for the first record to s4 for the last, and the parent
    // checks below rest on that.
    EXPECT_EQ(seen[0].id, "s1");
    EXPECT_EQ(seen[3].id, "s4");

    const TabState& alpha = seen[0].state;
    EXPECT_EQ(alpha.agent_name, "rev");
    EXPECT_EQ(alpha.space, alpha_dir);
    EXPECT_EQ(alpha.folder, "alpha");
    EXPECT_EQ(alpha.saved_id, alpha_id);
    EXPECT_EQ(alpha.acp_agent, "codex");
    EXPECT_EQ(alpha.hosted_prefs.at("model"), "m1");
    EXPECT_TRUE(alpha.auto_approve);
    EXPECT_EQ(alpha.opened_level, "edits");
    EXPECT_EQ(alpha.acp_session, "as-1");
    EXPECT_EQ(alpha.auto_branch, "feat");
    EXPECT_EQ(alpha.scratch, chats / "s1-5");
    EXPECT_EQ(alpha.spend, (Spend{"2024-05-01", 7, 0.5, true}));
    // The newest stored message's time replaces the stored touch.
    EXPECT_EQ(alpha.touched, 1714557600000u);

    const TabState& beta = seen[1].state;
    // The number skips agent-1 although gamma comes later in the file, so stored names have to be
    // known for the whole rail before new ones are given out.
    EXPECT_EQ(beta.agent_name, "agent-2");  // "REV" is "rev" again; agent-1 is gamma's
    // The file names the parent by agent name, the state holds a tab id. "rev" leads to s1, the
    // tab that kept the name, and not back to beta, which had it stored in other letters.
    EXPECT_EQ(beta.parent, "s1");
    EXPECT_TRUE(beta.parent_proven);
    EXPECT_EQ(beta.acp_agent, "gemini");
    EXPECT_EQ(beta.touched, 1714636800000u);

    const TabState& gamma = seen[2].state;
    EXPECT_EQ(gamma.agent_name, "agent-1");
    // Each unusable value is dropped by itself and the tab stays. With neither a space nor a
    // remote left, the folder label falls back to a dash.
    EXPECT_EQ(gamma.space, std::nullopt);
    EXPECT_EQ(gamma.remote, std::nullopt);
    EXPECT_EQ(gamma.folder, "\u2014");
    EXPECT_EQ(gamma.parent, std::nullopt);
    EXPECT_EQ(gamma.scratch, std::nullopt);
    // Without a store id there is no message time to take over, so the stored touch stands.
    EXPECT_EQ(gamma.touched, 9u);

    const TabState& delta = seen[3].state;
    // The stored host is " build "; the blanks around it are trimmed before it is used for the
    // remote and for the label made of host, colon and path.
    EXPECT_EQ(delta.remote, (RemoteSpace{"build", "/srv/app"}));
    EXPECT_EQ(delta.folder, "build:/srv/app");
    EXPECT_EQ(delta.parent, "s3");
    // No name is stored for delta. agent-1 belongs to gamma and agent-2 went to beta, so the next
    // free number is 3.
    EXPECT_EQ(delta.agent_name, "agent-3");

    // The later tab stored as active wins, and the workspace follows it.
    EXPECT_EQ(run(active_tab_id(manager)), "s2");
    // Beta's folder, because s2 became the active tab; alpha's folder would show up here if the
    // first active mark had won.
    EXPECT_EQ(workspace::load_workspace(), beta_dir);

    // Transcript, conversation and stored titles.
    SessionPtr s1 = run(find_session(manager, "s1"));
    auto lines = s1->transcript.entries();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "build it");
    EXPECT_EQ(lines[1].text, "on it");
    EXPECT_EQ(lines[2].text, "shell");
    run([&]() -> awaitable<void> {
        auto conversation = co_await s1->conversation.lock();
        EXPECT_EQ(conversation->id, alpha_id);
        EXPECT_EQ(conversation->messages.size(), 3u);
    }());
    auto store = *manager.store;
    // Alpha's tab title replaces the "stored alpha" in the database. Beta's tab is called "New
    // session", the title of a fresh tab, and that must not overwrite the conversation's own title
    // "old".
    EXPECT_EQ(stored_title(store, alpha_id), "alpha");
    EXPECT_EQ(stored_title(store, beta_id), "old");
    EXPECT_TRUE(manager.pending_names.empty());

    // Registries and the bridge come before the stored files, and the files are restored in the
    // order discussions, channels, reviews.
    EXPECT_EQ(services_->calls,
              (std::vector<std::string>{"registries", "bridge", "empty parts", "discussions discussions.json",
                                        "channels channels.json", "reviews reviews.json"}));
    ASSERT_EQ(services_->discussions.size(), 1u);
    EXPECT_EQ(services_->discussions[0].turns.at(0).text, "t");
    // Start-up writes no tabs.json and sends no event.
    EXPECT_EQ(events_->count(), 0u);
}

// Missing files are the normal first start and not damage, hence the empty stderr. The fresh tab
// lives in memory only: the rail file must still be absent afterwards.
TEST_F(Start, NothingStoredOpensOneFreshTab) {
    Result<StartedSessions> started;
    EXPECT_EQ(start_quietly(started), "");
    ASSERT_TRUE(started) << started.error().message();
    const auto seen = tabs(*started->manager);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].id, "s1");
    EXPECT_EQ(seen[0].state.title, "New session");
    EXPECT_EQ(seen[0].state.group, "main");
    EXPECT_EQ(seen[0].state.space, std::nullopt);
    EXPECT_EQ(seen[0].state.acp_agent, "gemini");
    EXPECT_EQ(run(active_tab_id(*started->manager)), "s1");
    EXPECT_FALSE(fs::exists(rail_file()));
}

TEST_F(Start, ADamagedRailIsKeptAsideAndAFreshTabOpensInTheRememberedWorkspace) {
    const fs::path proj = home_.home() / "proj";
    fs::create_directories(proj);
    // Saved before the start, since this is where the fresh tab gets its space from once the rail
    // has turned out to be unreadable.
    ASSERT_TRUE(workspace::save_workspace(proj));
    // Cut short: no record of it reads (a bad record alone is left out).
    const std::string damaged = R"([{"title":"lost","group":"g"},{"group":"no ti)";
    write("tabs.json", damaged);
    // Damaged as well, so two files must be set aside and the warnings for them must not be
    // confused with each other.
    write("discussions.json", "[{\"id\":");

    Result<StartedSessions> started;
    const std::string err = start_quietly(started);
    ASSERT_TRUE(started) << started.error().message();
    // Read twice at start, warned about once.
    EXPECT_EQ(err.find("warning: " + rail_file().string() + " could not be read (EOF while parsing"), 0u)
        << err;
    // The search begins at offset 1 to step over the warning found at offset 0; a further hit
    // would mean that the second read warned again.
    EXPECT_EQ(err.find("warning: " + rail_file().string(), 1), std::string::npos) << err;
    EXPECT_NE(err.find("warning: " + (config() / "discussions.json").string() + " could not be read"),
              std::string::npos)
        << err;
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(config()))
        if (e.path().filename().string().find(".unreadable-") != std::string::npos) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 2u);
    bool rail_kept = false;
    // The kept files are told apart by content, because only the ".unreadable-" part of their
    // names is fixed. Equality with the damaged text shows that nothing was rewritten on the way.
    for (const fs::path& p : aside) rail_kept = rail_kept || slurp(p) == damaged;
    EXPECT_TRUE(rail_kept);
    EXPECT_TRUE(services_->discussions.empty());

    const auto seen = tabs(*started->manager);
    ASSERT_EQ(seen.size(), 1u);
    // With a space but no stored group the tab is grouped under the folder's own name, "proj",
    // where the start without a workspace gives "main".
    EXPECT_EQ(seen[0].state.group, "proj");
    EXPECT_EQ(seen[0].state.space, proj);

    // The next save writes the new rail beside the kept file.
    run(save_rail(*started->manager));
    EXPECT_EQ(load_rail().size(), 1u);
}

TEST_F(Start, WithoutSessionsDbTabsComeBackWithoutConversations) {
    write("tabs.json", R"([{"title":"alpha","group":"g","store_id":1}])");
    // A folder where the file should be cannot be opened as a database.
    fs::create_directories(config() / "sessions.db");
    // The bridge fails in the same start as the database, which shows that neither failure ends
    // start-up: both become warnings, and the port is simply empty.
    services_->bridge = std::unexpected(std::string("address in use"));

    Result<StartedSessions> started;
    const std::string err = start_quietly(started);
    ASSERT_TRUE(started) << started.error().message();
    EXPECT_EQ(err.find("warning: session history unavailable: "), 0u) << err;
    EXPECT_NE(err.find("warning: the MCP tool bridge could not listen: address in use\n"), std::string::npos)
        << err;
    EXPECT_FALSE(started->manager->store);
    EXPECT_EQ(started->bridge_port, std::nullopt);
    const auto seen = tabs(*started->manager);
    ASSERT_EQ(seen.size(), 1u);
    // The id stays although its conversation cannot be loaded now, so the tab has not lost its
    // link to the stored conversation. Only the transcript is empty.
    EXPECT_EQ(seen[0].state.saved_id, 1);
    EXPECT_TRUE(run(find_session(*started->manager, "s1"))->transcript.entries().empty());
}

TEST_F(Start, AConfigurationThatCannotBeUsedLeavesTheDefaultsInForceAndSaysWhereItIsWrong) {
    struct Case {
        const char* what;
        std::string text;
        std::string place;  // in the warning and the notice
    };
    const std::vector<Case> cases = {
        {"not TOML", "[api\n", "line 1, column 5: "},
        {"a bad value", "[shell]\nenabled = 3\n", "line 2, column "},
        {"not UTF-8", "title = \"\xff\"\n", "did not contain valid UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The notices outlive a single start, so they are emptied before each round; otherwise the
        // second round would count the first one's notice too.
        util::clear_person_notices();
        write("config.toml", c.text);
        Result<StartedSessions> started;
        const std::string err = start_quietly(started);
        ASSERT_TRUE(started) << started.error().message();
        EXPECT_EQ(*started->config, config::default_config());
        // One line, saying where.
        EXPECT_EQ(err.find("warning: " + (config() / "config.toml").string() + " could not be used ("), 0u)
            << err;
        EXPECT_NE(err.find(c.place), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        const auto notices = util::person_notices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].key, "config-fault");
        EXPECT_EQ(notices[0].path, (config() / "config.toml").string());
        EXPECT_NE(notices[0].text.find(c.place), std::string::npos) << notices[0].text;
        // The person's file is left as it was.
        EXPECT_EQ(slurp(config() / "config.toml"), c.text);
        // The rest of the start went on.
        EXPECT_EQ(tabs(*started->manager).size(), 1u);
        EXPECT_TRUE(started->manager->store);
        services_ = std::make_shared<RecordingServices>();
    }
    util::clear_person_notices();
}

TEST_F(Start, ADamagedSessionsDbIsSetAsideAndANewOneStoresTheConversations) {
    util::clear_person_notices();
    write("tabs.json", R"([{"title":"alpha","group":"g","store_id":1}])");
    // SQLite recognises its files by a fixed header, which a run of "z" does not have. The file is
    // therefore present and can be opened, unlike the folder used in the test before.
    const std::string damaged(8192, 'z');
    write("sessions.db", damaged);

    Result<StartedSessions> started;
    const std::string err = start_quietly(started);
    ASSERT_TRUE(started) << started.error().message();
    // Only the beginning is compared, up to the dash, because the rest of the new name is not
    // fixed. The notice gives the full path, and the bytes are read back through it.
    EXPECT_EQ(err.find("warning: sessions.db was damaged and was set aside as " +
                       (config() / "sessions.db.unreadable-").string()),
              0u)
        << err;
    ASSERT_TRUE(started->manager->store);
    const auto notices = util::person_notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].key, "sessions-db-set-aside");
    EXPECT_EQ(slurp(notices[0].path), damaged);
    EXPECT_NE(notices[0].text.find(notices[0].path), std::string::npos) << notices[0].text;
    // The tab is back, without its lost conversation, on a store that works.
    const auto seen = tabs(*started->manager);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].state.title, "alpha");
    // An insert asks more than a successful open: the new database must be writable and already
    // have its sessions table.
    auto wrote = started->manager->store->pool->with(
        [](sqlite::Connection& conn) { return conn.exec("INSERT INTO sessions (title) VALUES ('new')"); });
    EXPECT_TRUE(wrote) << wrote.error().message();
    util::clear_person_notices();
}

}  // namespace
