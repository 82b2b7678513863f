/*
 * Runs start_hosted_agent against a scripted fake agent and checks what the agent was sent, what
 * the tab and the rail keep, and what the person is shown. A test first writes a scenario and puts
 * the agent into the configuration, then makes a tab and starts it; the fake agent logs the
 * requests it reads, and the log spans restarts within a test. Tabs made through the fixture are
 * remembered so that their agents can be stopped while the runtime still runs. The remote test
 * takes the same path through a real sshd, using a wrapper around ssh, and is skipped when no such
 * server is configured.
 */
#include "tabs/start_agent.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>

#include <fstream>

#include "sessions/rail.hpp"
#include "ssh/multiplex.hpp"
#include "support/tabs_fixture.hpp"
#include "tabs/hosted_options.hpp"
#include "testing/acp_peer.hpp"
#include "testing/async_run.hpp"
#include "testing/processes.hpp"
#include "testing/run_child.hpp"
#include "testing/scoped_env.hpp"

namespace trelvin::app::tabs {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using sessions::HostedAgent;
using sessions::SessionPtr;

using testing::process_gone;

// Adds a fake agent, its log and a list of tabs to the tabs fixture. Call use_fake or set a
// configuration before start, because the agent's command is looked up there by the tab's key.
class StartAgent : public testing::TabsTest {
protected:
    void SetUp() override {
        TabsTest::SetUp();
        // As the application does: an agent that has gone must not end us
        // while we write to it.
        ::signal(SIGPIPE, SIG_IGN);
        // Local agents run in this folder, so it has to exist before one starts.
        fs::create_directories(folder_);
        services_->spawn_options.echo_stderr = false;
    }
    void TearDown() override {
        // Agents end while the runtime still runs.
        for (const auto& tab : tabs_) {
            // A tab can hold a running agent and another kept for signing in. Both are collected
            // under their locks and stopped after the locks are released; the shared pointers keep
            // the connections alive in between.
            std::vector<std::shared_ptr<acp::AcpConnection>> open;
            run([&]() -> boost::asio::awaitable<void> {
                auto hosted = co_await tab->hosted.read();
                if (*hosted) open.push_back((*hosted)->connection);
            }());
            {
                std::lock_guard lock(tab->sign_in_mutex);
                if (tab->sign_in) open.push_back(tab->sign_in->connection);
            }
            for (auto& connection : open) stop(connection);
        }
    }

    // The fake agent under the key "fake" with this scenario.
    void use_fake(const std::string& scenario) {
        // The temporary stream closes at the end of its statement, so the scenario is complete on
        // disk before an agent can read it.
        const auto file = scratch_.path() / "scenario.txt";
        std::ofstream(file) << scenario;
        auto config = config::default_config();
        // Every start gets the same scenario and log file. Requests of a restarted agent therefore
        // add to those of the first, which is what the counts of "initialize" rely on.
        config.acp["fake"] = {testing::bin_path("fake_agent").string(),
                              {"--scenario", file.string(), "--log", agent_log_.string()},
                              std::nullopt,
                              {}};
        services_->set_config(std::move(config));
    }

    // Fills in the state that start reads: the agent's key, saved options, and the session to
    // resume, if any. Tabs made elsewhere would not be in tabs_, and TearDown would not stop their
    // agents.
    SessionPtr tab_with(std::optional<fs::path> folder, std::string key = "fake", Prefs prefs = {},
                        std::optional<std::string> acp_session = std::nullopt) {
        auto tab = run(sessions::add_tab(*manager_, "main", std::move(folder), std::nullopt, "t"));
        run([&]() -> boost::asio::awaitable<void> {
            auto state = co_await tab->state.write();
            state->acp_agent = key;
            state->hosted_prefs = std::move(prefs);
            state->acp_session = std::move(acp_session);
        }());
        tabs_.push_back(tab);
        return tab;
    }

    std::expected<HostedAgent, std::string> start(const SessionPtr& tab) {
        return run(start_hosted_agent(*services_, tab));
    }

    // Returns a copy, so the state's lock is released before a test looks at it.
    sessions::TabState state_of(const SessionPtr& tab) {
        return run(
            [&]() -> boost::asio::awaitable<sessions::TabState> { co_return *co_await tab->state.read(); }());
    }

    // What the agents of this test read, by method, in order.
    std::vector<ordered_json> received(const std::string& method) const {
        return trelvin::testing::fake_agent_received(agent_log_, method);
    }

    // "label:state" of each background event.
    std::vector<std::string> jobs() const {
        std::vector<std::string> out;
        for (const auto& job : events_named("background"))
            out.push_back(job["label"].get<std::string>() + ":" + job["state"].get<std::string>());
        return out;
    }

    // Built from the base class's scratch folder, which exists by the time these members are
    // initialised.
    fs::path folder_ = scratch_.path() / "work";
    fs::path agent_log_ = scratch_.path() / "fake.log";
    std::vector<SessionPtr> tabs_;
};

// Covers three starts on one tab: a fresh one, one while the agent runs, and one after it has
// ended.
TEST_F(StartAgent, StartsOnceThenHandsBackTheRunningAgent) {
    use_fake("");
    auto tab = tab_with(folder_);
    auto first = start(tab);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->session_id, "sess-1");
    EXPECT_EQ(jobs(),
              (std::vector<std::string>{"Starting fake:running", "Starting fake:done",
                                        "Opening a fake session:running", "Opening a fake session:done"}));
    EXPECT_EQ(received("session/new").at(0)["params"].dump(),
              R"({"cwd":")" + folder_.string() + R"(","mcpServers":[]})");
    // The new session's id is kept both in the tab and in the rail's file; the third start below
    // depends on it to resume.
    EXPECT_EQ(state_of(tab).acp_session, "sess-1");
    EXPECT_EQ(sessions::load_rail().at(0).acp_session, "sess-1");

    auto second = start(tab);
    ASSERT_TRUE(second);
    // The same connection, reply and call objects come back, so a caller of the second start sees
    // the state of the first. No second "initialize" and no further job events appear.
    EXPECT_EQ(second->connection, first->connection);
    EXPECT_EQ(second->reply, first->reply);
    EXPECT_EQ(second->calls, first->calls);
    EXPECT_EQ(received("initialize").size(), 1u);
    EXPECT_EQ(jobs().size(), 4u);

    // An agent that ended is started again, and resumes its session.
    stop(first->connection);
    // The tab still has its record of the ended agent, so a record alone is not enough to reuse
    // it. A new process starts and loads sess-1 instead of opening another session.
    auto third = start(tab);
    ASSERT_TRUE(third) << third.error();
    EXPECT_NE(third->connection, first->connection);
    EXPECT_EQ(received("initialize").size(), 2u);
    EXPECT_EQ(received("session/load").size(), 1u);
}

TEST_F(StartAgent, SavedOptionsGoBackModelFirstWithTheFallback) {
    // Blocks for the same method answer successive requests. The error therefore meets the first
    // option sent, the model, and the empty reply meets the second attempt.
    use_fake(R"(
on session/new
  reply {"sessionId":"n1","configOptions":[{"id":"model","currentValue":"sonnet","options":[{"value":"sonnet","name":"Sonnet"},{"value":"opus","name":"Opus"}]},{"id":"mode","currentValue":"ask"}]}
on session/set_config_option
  answer {"error":{"code":-32602,"message":"not now"}}
on session/set_config_option
  reply {}
)");
    // The saved model is written differently from the agent's choices; it is matched to "opus"
    // before it is sent.
    auto tab =
        tab_with(folder_, "fake", {{"mode", "plan"}, {"effort", "high"}, {"model", "claude-opus-4-5"}});
    auto agent = start(tab);
    ASSERT_TRUE(agent) << agent.error();

    std::vector<std::string> sent;
    for (const auto& request : received("session/set_config_option"))
        sent.push_back(request["params"]["configId"].get<std::string>() + "=" +
                       request["params"]["value"].get<std::string>());
    // The refused model falls back once to the model in force.
    EXPECT_EQ(sent, (std::vector<std::string>{"model=opus", "model=sonnet", "effort=high", "mode=plan"}));
    EXPECT_EQ(current_model(agent->config_options), "sonnet");
    // The preference now holds the model in force, so the refused one is not kept for the next
    // start. The other two are unchanged.
    EXPECT_EQ(state_of(tab).hosted_prefs, (Prefs{{"mode", "plan"}, {"effort", "high"}, {"model", "sonnet"}}));

    // The notice names the model as it was saved, not the matched "opus", so that the person
    // recognises it. It must reach them both as an event and as the last line of the transcript.
    const std::string notice =
        "Couldn't use claude-opus-4-5; running sonnet. This agent's models: sonnet, opus.";
    bool announced = false;
    for (const auto& event : events_named("agent-event"))
        announced |=
            event.dump() == R"({"session":")" + tab->id + R"(","kind":"notice","text":")" + notice + "\"}";
    EXPECT_TRUE(announced);
    const auto lines = tab->transcript.entries();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().text, notice);
}

// The agent repeats an old answer while it loads the session. That text belongs to the past, so it
// must appear neither in the current reply nor in any event.
TEST_F(StartAgent, ResumesTheStoredSessionWithoutItsReplay) {
    use_fake(R"(
on session/load
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"replayed answer"}}
  reply {"configOptions":[{"id":"mode","currentValue":"ask"}]}
)");
    auto tab = tab_with(folder_, "fake", {}, "old-1");
    auto agent = start(tab);
    ASSERT_TRUE(agent) << agent.error();
    EXPECT_EQ(agent->session_id, "old-1");
    EXPECT_EQ(agent->config_options.dump(), R"([{"id":"mode","currentValue":"ask"}])");
    EXPECT_EQ(received("session/load").at(0)["params"].dump(),
              R"({"sessionId":"old-1","cwd":")" + folder_.string() + R"(","mcpServers":[]})");
    EXPECT_TRUE(received("session/new").empty());
    {
        // The connection's side can write to the reply too, so its text is read under its mutex.
        std::lock_guard lock(agent->reply->mutex);
        EXPECT_EQ(agent->reply->text, "");
    }
    for (const auto& event : events_named("agent-event"))
        EXPECT_EQ(event.dump().find("replayed"), std::string::npos);
    // A resumed session changes nothing the rail keeps.
    EXPECT_FALSE(fs::exists(sessions::rail_file()));
}

// Losing the old session is not fatal: the reason goes to standard error, a new session opens, and
// its id takes the place of old-1 in the tab and in the rail, so the next start does not ask for
// old-1 again.
TEST_F(StartAgent, ARefusedResumeOpensANewSession) {
    use_fake(R"(
on session/load
  answer {"error":{"code":-32002,"message":"no such session"}}
)");
    auto tab = tab_with(folder_, "fake", {}, "old-1");
    ::testing::internal::CaptureStderr();
    auto agent = start(tab);
    // Taken before the first ASSERT, which returns from the test on failure and would leave
    // standard error captured.
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(agent) << agent.error();
    EXPECT_NE(err.find("acp: could not resume session old-1, starting fresh: "), std::string::npos) << err;
    EXPECT_EQ(agent->session_id, "sess-1");
    EXPECT_EQ(state_of(tab).acp_session, "sess-1");
    EXPECT_EQ(sessions::load_rail().at(0).acp_session, "sess-1");
}

TEST_F(StartAgent, AScheduledRunCarriesItsBudgetToANewSessionOnly) {
    use_fake("");
    SessionsTest::neighbours_->caps.scheduled.usd = 2.5;
    auto tab = tab_with(folder_);
    run([&]() -> boost::asio::awaitable<void> {
        auto state = co_await tab->state.write();
        // The mere presence of this value marks the run as unattended; it is left empty here.
        state->unattended_allow.emplace();
    }());
    ASSERT_TRUE(start(tab));
    // The 2.5 from the caps arrives unchanged as the session's budget.
    EXPECT_EQ(received("session/new").at(0)["params"]["_meta"].dump(),
              R"({"claudeCode":{"options":{"maxBudgetUsd":2.5}}})");
    // Zero and negative amounts give no budget entry at all, rather than a budget of nothing.
    EXPECT_EQ(claude_budget_meta(0), std::nullopt);
    EXPECT_EQ(claude_budget_meta(-1), std::nullopt);
}

// The agent starts a child of its own and then never answers "initialize". After the limit, that
// child must be gone as well, not just the process that was started directly.
TEST_F(StartAgent, AnInitializeTimeOutLeavesNoProcess) {
    const auto pid_file = scratch_.path() / "grandchild.pid";
    use_fake("start\n  grandchild " + pid_file.string() + "\non initialize\n  hang\n");
    // Short enough to keep the test quick; the scenario hangs, so this limit is what ends the
    // start.
    services_->spawn_options.timings.setup_limit = std::chrono::milliseconds(300);
    auto tab = tab_with(folder_);
    auto agent = start(tab);
    ASSERT_FALSE(agent);
    EXPECT_EQ(jobs().back(), "Starting fake:failed");
    // Stays 0 if the file is missing or holds no number, which the next check catches before the
    // id is used.
    pid_t pid = 0;
    std::ifstream(pid_file) >> pid;
    ASSERT_GT(pid, 0);
    // Processes end a little after the start has failed, so this waits instead of looking once.
    EXPECT_TRUE(testing::eventually([&] { return process_gone(pid); }));
    {
        // The failure leaves neither an agent to sign in on nor a hosted record that a later start
        // could take for a running agent.
        std::lock_guard lock(tab->sign_in_mutex);
        EXPECT_EQ(tab->sign_in, nullptr);
    }
    EXPECT_EQ(
        run([&]() -> boost::asio::awaitable<bool> { co_return *co_await tab->hosted.read() == nullptr; }()),
        true);
}

// The script writes to standard error and exits before it speaks the protocol. The error must
// carry that text, since it is the only thing that tells the person what to do.
TEST_F(StartAgent, AProgramThatCannotStartShowsItsOwnReason) {
    const fs::path script = scratch_.path() / "broken-agent";
    std::ofstream(script) << "#!/bin/sh\necho 'fatal: no API key set' >&2\nexit 3\n";
    ::chmod(script.c_str(), 0755);
    auto config = config::default_config();
    config.acp["broken"] = {script.string(), {}, std::nullopt, {}};
    services_->set_config(std::move(config));
    auto tab = tab_with(folder_, "broken");
    auto agent = start(tab);
    ASSERT_FALSE(agent);
    EXPECT_NE(agent.error().find("fatal: no API key set"), std::string::npos) << agent.error();
}

// The folder exists but the program does not, so starting it fails with the system's error 2. The
// whole message is compared, including the path.
TEST_F(StartAgent, AProgramThatIsMissingIsNamedInPlainWords) {
    auto config = config::default_config();
    config.acp["missing"] = {(scratch_.path() / "no-such-agent").string(), {}, std::nullopt, {}};
    services_->set_config(std::move(config));
    auto agent = start(tab_with(folder_, "missing"));
    ASSERT_FALSE(agent);
    EXPECT_EQ(agent.error(), "could not start " + (scratch_.path() / "no-such-agent").string() +
                                 ": No such file or directory (os error 2)");
}

// The agent answers "initialize" with a way to sign in and then refuses the session. The start
// fails, but the process is kept, because the sign-in has to happen on that same connection.
TEST_F(StartAgent, ASignInRequestKeepsTheAgentToSignInOn) {
    use_fake(R"(
on initialize
  reply {"protocolVersion":1,"agentCapabilities":{},"authMethods":[{"id":"login","name":"Log in with the browser"}]}
on session/new
  answer {"error":{"code":-32000,"message":"Authentication required"}}
)");
    auto tab = tab_with(folder_);
    auto agent = start(tab);
    ASSERT_FALSE(agent);
    EXPECT_EQ(agent.error(),
              "sign-in required: Authentication required. Sign in with: Log in with the browser.");
    std::shared_ptr<acp::AcpConnection> first;
    {
        std::lock_guard lock(tab->sign_in_mutex);
        ASSERT_NE(tab->sign_in, nullptr);
        EXPECT_FALSE(std::holds_alternative<std::monostate>(tab->sign_in->action));
        // A reference of the test's own, needed to ask about this agent after the tab has let go
        // of it.
        first = tab->sign_in->connection;
    }
    EXPECT_TRUE(run(first->agent_still_running()));

    // Trying again replaces that agent: the first one ends, none is left over.
    ASSERT_FALSE(start(tab));
    {
        std::lock_guard lock(tab->sign_in_mutex);
        EXPECT_NE(tab->sign_in->connection, first);
    }
    // The replaced agent ends in the background, so this waits for it.
    EXPECT_TRUE(testing::eventually([&] { return !run(first->agent_still_running()); }));
}

// Three reasons to refuse: a key without a configuration block, a tab without a folder, and a
// custom agent on a remote tab. Each must be found before a process is started or a job is shown.
TEST_F(StartAgent, RefusalsBeforeAnyProgramStarts) {
    use_fake("");
    struct Case {
        std::optional<fs::path> folder;
        std::optional<sessions::RemoteSpace> remote;
        std::string key;
        std::string error;
    };
    // The remote case also has no local folder, yet it gets the message about remote tabs, so that
    // check comes ahead of the one for a folder.
    const std::vector<Case> cases = {
        {folder_, std::nullopt, "nope", "No [acp.nope] block in config.toml — was it removed?"},
        {std::nullopt, std::nullopt, "fake",
         "Open a folder for this agent first — a hosted agent works in one."},
        {std::nullopt, sessions::RemoteSpace{"build", "/srv"}, "fake",
         "Custom ACP agents run locally only, for now."},
    };
    for (const auto& c : cases) {
        auto tab = tab_with(c.folder, c.key);
        if (c.remote) {
            run([&]() -> boost::asio::awaitable<void> {
                auto state = co_await tab->state.write();
                state->remote = c.remote;
            }());
        }
        auto agent = start(tab);
        // An unexpected success turns into an empty string, which matches none of the expected
        // errors.
        EXPECT_EQ(agent ? std::string() : agent.error(), c.error);
    }
    EXPECT_TRUE(received("initialize").empty());
    EXPECT_TRUE(jobs().empty());
}

// The tab has no folder, as in the refusal above, but it has a private one set that does not exist
// yet. Starting creates it with its missing parent and gives it to the agent as the working
// folder.
TEST_F(StartAgent, AChatTabsPrivateFolderIsMadeFirst) {
    use_fake("");
    auto tab = tab_with(std::nullopt);
    const fs::path scratch = scratch_.path() / "chats" / "s1-1";
    run([&]() -> boost::asio::awaitable<void> {
        auto state = co_await tab->state.write();
        state->scratch = scratch;
    }());
    ASSERT_TRUE(start(tab));
    EXPECT_TRUE(fs::is_directory(scratch));
    EXPECT_EQ(received("session/new").at(0)["params"]["cwd"], scratch.string());
}

}  // namespace
}  // namespace trelvin::app::tabs

namespace trelvin::app::tabs {
namespace {

TEST_F(StartAgent, SettingOneOptionOnTheRunningAgent) {
    // The four answers are used in turn: for the model, for the first change of mode, for the
    // refused one, and for the request from the second tab.
    use_fake(R"(
on session/new
  reply {"sessionId":"n1","configOptions":[{"id":"model","currentValue":"sonnet","options":[{"value":"opus","name":"Claude Opus 4.5"}]}]}
on session/set_config_option
  reply {"configOptions":[{"id":"mode","currentValue":"code"}]}
on session/set_config_option
  reply {"configOptions":[{"id":"mode","currentValue":"code"}]}
on session/set_config_option
  answer {"error":{"code":-32602,"message":"not now"}}
on session/set_config_option
  reply {}
)");
    auto tab = tab_with(folder_);
    auto agent = start(tab);
    ASSERT_TRUE(agent) << agent.error();
    // The connection and the session stay those of the first agent; only the tab varies, and with
    // it the record and preferences that are used and updated.
    auto set = [&](const SessionPtr& on, std::string id, std::string value) {
        return run(
            set_hosted_option(*on, *agent->connection, agent->session_id, std::move(id), std::move(value)));
    };

    // The model is matched to the agent's choices before it is sent.
    auto model = set(tab, "model", "Claude Opus 4.5");
    ASSERT_TRUE(model) << model.error();
    // The agent's list replaces the former one completely, so the model entry is gone from it,
    // although the saved preference for the model remains.
    EXPECT_EQ(model->dump(), R"([{"id":"mode","currentValue":"code"}])");
    EXPECT_EQ(received("session/set_config_option").at(0)["params"]["value"], "opus");
    // The agent's reported value wins over the one sent.
    ASSERT_TRUE(set(tab, "mode", "plan"));
    // "plan" was sent but the agent reported "code", so "code" is what gets saved.
    EXPECT_EQ(state_of(tab).hosted_prefs, (Prefs{{"model", "opus"}, {"mode", "code"}}));
    auto record = run([&]() -> boost::asio::awaitable<ordered_json> {
        co_return (*co_await tab->hosted.read())->config_options;
    }());
    EXPECT_EQ(record.dump(), R"([{"id":"mode","currentValue":"code"}])");

    // A refusal changes nothing.
    auto refused = set(tab, "mode", "ask");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("not now"), std::string::npos) << refused.error();
    // Preferences are written only after the agent accepts, so the refused "ask" leaves the
    // earlier values in place.
    EXPECT_EQ(state_of(tab).hosted_prefs, (Prefs{{"model", "opus"}, {"mode", "code"}}));

    // A tab without a hosted record sends the value as given and gets the answer unchanged.
    auto other = tab_with(folder_);
    // This tab was never started, so it has no list of choices to match against and the name goes
    // out as typed. The empty reply carries no options, hence the null result, and the preference
    // is saved all the same.
    auto plain = set(other, "model", "Claude Opus 4.5");
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->is_null());
    EXPECT_EQ(received("session/set_config_option").back()["params"]["value"], "Claude Opus 4.5");
    EXPECT_EQ(state_of(other).hosted_prefs, (Prefs{{"model", "Claude Opus 4.5"}}));
}

}  // namespace
}  // namespace trelvin::app::tabs

namespace trelvin::app::tabs {
namespace {

std::string env_or_empty(const char* name) {
    // An unset variable gives a null pointer, which a std::string must not be built from. Unset
    // and empty variables look alike to callers.
    const char* value = std::getenv(name);
    return value ? value : "";
}

void write_program(const fs::path& path, const std::string& text) {
    // The stream closes at the end of this statement; a program that is still open for writing may
    // be refused when it is run.
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_all);
}

// A remote tab's agent through the real sshd that scripts/test starts: ssh
// to this machine, the launch script looking for the adapter there, and the
// fake agent found as the remote account's claude adapter.
class RemoteStart : public StartAgent {
protected:
    void SetUp() override {
        // Checked before the base SetUp, so a skipped run starts nothing. TearDown still runs
        // after a skip and has to cope with empty members.
        host_ = env_or_empty("TRELVIN_TEST_SSH_HOST");
        port_ = env_or_empty("TRELVIN_TEST_SSH_PORT");
        if (host_.empty() || port_.empty() || env_or_empty("TRELVIN_TEST_SSH_KEY").empty())
            GTEST_SKIP() << "no test sshd: run through scripts/test (TRELVIN_TEST_SSH_HOST/PORT/KEY unset)";
        StartAgent::SetUp();
        const fs::path dir = scratch_.path() / "ssh";
        fs::create_directories(dir / "bin");
        // A copy, so that anything ssh adds to it stays within this test's folder.
        fs::copy_file(env_or_empty("TRELVIN_TEST_SSH_KNOWN_HOSTS"), dir / "known_hosts");
        std::ofstream(dir / "config")
            << "Host trelvin-remote\n  HostName " << host_ << "\n  Port " << port_ << "\n  User "
            << env_or_empty("TRELVIN_TEST_SSH_USER") << "\n  IdentityFile "
            << env_or_empty("TRELVIN_TEST_SSH_KEY") << "\n  IdentitiesOnly yes\n  UserKnownHostsFile "
            << (dir / "known_hosts").string() << "\n  GlobalKnownHostsFile /dev/null\n  LogLevel ERROR\n";
        fs::permissions(dir / "config", fs::perms::owner_read | fs::perms::owner_write);
        // The remote account's home is this test's own folder, so the launch
        // script finds the adapter below it and nothing of the real one.
        remote_home_ = scratch_.path() / "remote-home";
        fs::create_directories(remote_home_ / ".local/bin");
        // Takes the place of the adapter under the name the launch script looks for. The remote
        // side is this same machine, so the scenario and log paths are valid there and the test
        // can read the log directly.
        write_program(remote_home_ / ".local/bin/claude-agent-acp",
                      "#!/bin/sh\nexec '" + testing::bin_path("fake_agent").string() + "' --scenario '" +
                          (scratch_.path() / "scenario.txt").string() + "' --log '" + agent_log_.string() +
                          "'\n");
        std::ofstream(scratch_.path() / "scenario.txt") << "";
        ssh_ = dir / "bin/ssh";
        // Puts an env command that sets HOME right behind the host, which is the first argument
        // after "--". So "-- host cmd" becomes "-- host env HOME=... cmd", while a call without
        // "--" keeps its arguments as they are. The real ssh is named by its full path, since a
        // search through PATH would find this wrapper again.
        write_program(ssh_,
                      "#!/bin/bash\nargs=(); after=0; placed=0\nfor a in \"$@\"; do\n"
                      "  if [ $after = 1 ] && [ $placed = 0 ]; then args+=(\"$a\" env 'HOME=" +
                          remote_home_.string() +
                          "'); placed=1; continue; fi\n"
                          "  [ \"$a\" = -- ] && after=1\n  args+=(\"$a\")\ndone\nexec /usr/bin/ssh -F '" +
                          (dir / "config").string() + "' \"${args[@]}\"\n");
        // The wrapper's folder goes first, so a plain "ssh" finds the wrapper. It is an optional
        // because the variable may only change once the skip has been ruled out.
        path_.emplace("PATH", (dir / "bin").string() + ":" + env_or_empty("PATH"));
    }
    void TearDown() override {
        // Agents are stopped first, while the shared connection they run over is still open.
        StartAgent::TearDown();
        // The connection master outlives its runs; end it now.
        if (auto path = ssh::control_path(); path && !ssh_.empty())
            (void)testing::run_child(ssh_, {"-o", "ControlPath=" + *path, "-O", "exit", "trelvin-remote"});
    }

    std::string host_, port_;
    fs::path remote_home_, ssh_;
    std::optional<testing::ScopedEnv> path_;
};

// The tab has no local folder, only a host and a path there. The host is the alias from the ssh
// configuration written in SetUp.
TEST_F(RemoteStart, TheAgentRunsOverSshInTheRemoteFolder) {
    auto tab = tab_with(std::nullopt, "claude");
    run([&]() -> boost::asio::awaitable<void> {
        auto state = co_await tab->state.write();
        state->remote.emplace(sessions::RemoteSpace{"trelvin-remote", "/srv/app"});
    }());
    auto agent = start(tab);
    ASSERT_TRUE(agent) << agent.error();
    EXPECT_EQ(agent->session_id, "sess-1");
    EXPECT_EQ(agent->adapter_version, std::nullopt);
    // The remote path is the session's folder, and a remote agent gets no MCP servers.
    EXPECT_EQ(received("session/new").at(0)["params"].dump(), R"({"cwd":"/srv/app","mcpServers":[]})");
    // The job is labelled with the agent's display name, not with its key "claude".
    EXPECT_EQ(jobs().front(), "Starting Claude Code:running");
}

}  // namespace
}  // namespace trelvin::app::tabs
