// A tab's running agent version against the installed one, and its restart
// on it, through the application's command table: the fake agent installed
// as claude's pinned adapter (a real package.json per version folder), the
// install moved on under a running tab; and the tool updaters' command.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "agents/builtin_agents.hpp"
#include "agents/pins.hpp"
#include "agents/versions.hpp"
#include "paths/paths.hpp"
#include "sessions/manager.hpp"
#include "support/app_commands.hpp"
#include "testing/acp_peer.hpp"
#include "testing/async_run.hpp"
#include "testing/run_child.hpp"
#include "testing/scoped_env.hpp"
#include "testing/slurp.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using trelvin::testing::shown;

// Parsed once and used both in the scenario and as the expected answer of a restart, so the two
// cannot drift apart.
const ordered_json kOptions = ordered_json::parse(
    R"([{"id":"model","type":"select","currentValue":"a","options":[{"value":"a","name":"A"}]}])");

// Built from kOptions, which must stay above it: globals in one file are initialised from top to
// bottom. A prompt asks for permission before it replies, so a turn stays open until the test
// answers the approval.
const std::string kScenario = R"(on session/new
  reply {"sessionId":"sess-1","configOptions":)" +
                              kOptions.dump() + R"(}
on session/load
  reply {"configOptions":)" + kOptions.dump() +
                              R"(}
on session/prompt
  request session/request_permission {"sessionId":"sess-1","toolCall":{"toolCallId":"c1","title":"Run make","kind":"execute","rawInput":{"command":"make"}},"options":[{"optionId":"yes","name":"Allow","kind":"allow_once"},{"optionId":"no","name":"Reject","kind":"reject_once"}]}
  reply {"stopReason":"end_turn"}
)";

// Leaves the manager without an active tab, so a command called without a session has none to fall
// back on.
boost::asio::awaitable<void> no_active_tab(app::sessions::SessionsManager& manager) {
    auto active = co_await manager.active_id.write();
    active->clear();
}

// A turn that begins while a restart waits for the tab's agent slot: the
// slot is held a while, and the tab is working before it is let go.
boost::asio::awaitable<void> turn_begins_meanwhile(app::sessions::SessionPtr tab, std::promise<void>* held) {
    // This read lock is what a restart has to wait for; it lasts until the coroutine ends.
    auto hosted = co_await tab->hosted.read();
    // Signalled only once the lock is held, so the test cannot start its restart too early.
    held->set_value();
    // Gives the restart 300 ms to arrive and queue up for the slot while the tab still looks idle.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                    std::chrono::milliseconds(300));
    co_await timer.async_wait(boost::asio::use_awaitable);
    // Taken while the slot is still held. Locals are destroyed in reverse order, so the state lock
    // goes first and the slot last: whoever gets the slot next already finds the tab working.
    auto state = co_await tab->state.write();
    state->status = app::sessions::TabStatus::Working;
}

// Takes back the Working status that turn_begins_meanwhile leaves behind, since no real turn is
// there to end it.
boost::asio::awaitable<void> set_idle(app::sessions::SessionPtr tab) {
    auto state = co_await tab->state.write();
    state->status = app::sessions::TabStatus::Idle;
}

// Signal 0 delivers nothing and only checks that the process exists. A failure other than ESRCH,
// such as lacking permission, still means it is there. An ended child that nobody has waited for
// counts as alive too.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// Fixture for tabs whose agent is a script that leaves traces: a pid file and a log for each
// version, from which the tests read which process ran and what it was asked.
class HostedAgent : public trelvin::testing::AppCommandsTest {
protected:
    // Does not build the application: each test first lays out its installs and configuration,
    // then has the state built.
    void SetUp() override {
        AppCommandsTest::SetUp();
        std::ofstream(scenario_file_) << kScenario;
        fs::create_directories(folder_);
    }

    // claude's adapter at `version` as npm leaves it, pinned: its program
    // the fake agent, writing its pid and its log per version.
    void install_claude(const std::string& version) {
        const agents::BuiltinAgent* claude = agents::builtin_agent("claude");
        const std::string package(claude->package);
        // Each version has a folder of its own, so installing 1.3.0 leaves 1.2.0 in place for the
        // running agent and for a rollback.
        const fs::path root = agents::agent_install_dir("claude") / version;
        const fs::path modules = root / "node_modules";
        fs::create_directories(modules / package / "bin");
        std::ofstream(modules / package / "package.json")
            << ordered_json{{"name", package}, {"version", version}}.dump();
        const fs::path program = modules / package / "bin" / "cli.js";
        // `$$` is the shell's pid and exec keeps it, so the pid written is that of the agent
        // itself. Appending makes the number of lines the number of starts.
        std::ofstream(program) << "#!/bin/sh\necho $$ >> '" << pids_of(version).string() << "'\nexec '"
                               << trelvin::testing::bin_path("fake_agent").string() << "' --scenario '"
                               << scenario_file_.string() << "' --log '" << log_of(version).string() << "'\n";
        fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
        fs::create_directories(modules / ".bin");
        // The target is relative to the link's own folder: from node_modules/.bin it leads to
        // node_modules/<package>/bin/cli.js.
        fs::create_symlink("../" + package + "/bin/cli.js",
                           modules / ".bin" / std::string(claude->executables.front()));
        // Pinned last, when the files are complete. Installing a version therefore also makes it
        // the one a restart moves to.
        ASSERT_TRUE(agents::pin_agent_version(agents::agent_install_dir("claude"), version));
    }
    fs::path pids_of(const std::string& version) const { return home_.root() / ("pids-" + version); }
    fs::path log_of(const std::string& version) const {
        return home_.root() / ("claude-" + version + ".log");
    }
    // A version that was never started has no file, and the result is then empty.
    std::vector<pid_t> pids(const std::string& version) const {
        std::vector<pid_t> out;
        std::ifstream in(pids_of(version));
        for (pid_t pid = 0; in >> pid;) out.push_back(pid);
        return out;
    }
    // Uses EXPECT because ASSERT cannot return from a function with a result; on failure the id is
    // empty and the commands after it fail in turn.
    std::string new_tab(const std::string& agent) {
        auto made = run("create_agent", {{"space", folder_.string()}, {"acpAgent", agent}});
        EXPECT_TRUE(made) << made.error();
        return made ? (*made)["id"].get<std::string>() : std::string();
    }
    // The app on no configuration, claude 1.2.0 installed, and a claude tab.
    void start_on_claude(std::string& tab) {
        // The install and the empty configuration come before put_state, so the application finds
        // both when it is built.
        ASSERT_NO_FATAL_FAILURE(install_claude("1.2.0"));
        std::ofstream(paths::config_dir() / "config.toml") << "";
        ASSERT_NO_FATAL_FAILURE(put_state());
        // Only possible after put_state, which provides state_.
        state_->tabs->spawn_options.echo_stderr = false;
        tab = new_tab("claude");
    }
    std::string version_of(const std::string& tab) {
        return shown(run("hosted_version", {{"session", tab}}));
    }
};

TEST_F(HostedAgent, RestartMovesTheTabOntoTheInstalledVersionAndReopensItsSession) {
    std::string tab;
    ASSERT_NO_FATAL_FAILURE(start_on_claude(tab));

    // Not running: nothing to restart to, though a version is installed.
    EXPECT_EQ(version_of(tab), R"({"running":null,"restart_to":null})");
    // With no agent to end, a restart only starts it, and still tells.
    EXPECT_EQ(run("restart_hosted", {{"session", tab}}), CommandResult(kOptions));
    // One event whose payload is JSON null; a tool update, by contrast, sends the tool's key.
    EXPECT_EQ(events("agent-updates"), std::vector<ordered_json>{nullptr});
    EXPECT_EQ(version_of(tab), R"({"running":"1.2.0","restart_to":null})");

    ASSERT_NO_FATAL_FAILURE(install_claude("1.3.0"));
    // The install moved the pin but not the process, so the two versions differ and a restart is
    // offered.
    EXPECT_EQ(version_of(tab), R"({"running":"1.2.0","restart_to":"1.3.0"})");
    // Only the first character is checked: an object means success, while a failure would begin
    // with "error". The rollback puts the pin back on 1.2.0, which is what runs, so the offer goes
    // away.
    EXPECT_EQ(shown(run("rollback_agent", {{"key", "claude"}})).substr(0, 1), "{");
    EXPECT_EQ(version_of(tab), R"({"running":"1.2.0","restart_to":null})");
    // Moves the pin forward again without a new install; the 1.3.0 folder is still there.
    ASSERT_TRUE(agents::pin_agent_version(agents::agent_install_dir("claude"), "1.3.0"));
    EXPECT_EQ(version_of(tab), R"({"running":"1.2.0","restart_to":"1.3.0"})");

    // Read before the restart. Exactly one pid shows that the version queries above started no
    // further agent.
    const std::vector<pid_t> old = pids("1.2.0");
    ASSERT_EQ(old.size(), 1u);
    ASSERT_TRUE(alive(old[0]));
    EXPECT_EQ(run("restart_hosted", {{"session", tab}}), CommandResult(kOptions));
    // Checked without waiting: by the time the restart answers, the old process must be gone.
    EXPECT_FALSE(alive(old[0]));
    ASSERT_EQ(pids("1.3.0").size(), 1u);
    EXPECT_TRUE(alive(pids("1.3.0")[0]));
    // The log belongs to 1.3.0 alone, so this load can only come from the new agent. Together with
    // the absence of session/new it shows the conversation was reopened, not begun afresh.
    const auto loads = trelvin::testing::fake_agent_received(log_of("1.3.0"), "session/load");
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0]["params"]["sessionId"], "sess-1");
    EXPECT_TRUE(trelvin::testing::fake_agent_received(log_of("1.3.0"), "session/new").empty());
    EXPECT_EQ(events("agent-updates").back(), nullptr);
    EXPECT_EQ(version_of(tab), R"({"running":"1.3.0","restart_to":null})");
}

TEST_F(HostedAgent, ATabWaitingOnAnApprovalKeepsItsAgent) {
    std::string tab;
    ASSERT_NO_FATAL_FAILURE(start_on_claude(tab));
    // Sent without waiting for the answer, which cannot come before the approval is resolved.
    const int prompt = send("send_prompt", {{"session", tab}, {"prompt", "build it"}});
    std::string approval;
    // The approval's id is needed to end the turn later, and its arrival proves that the turn is
    // under way.
    ASSERT_TRUE(trelvin::testing::eventually([&] {
        for (const auto& card : events("approval-request")) approval = card["id"];
        return !approval.empty();
    }));
    ASSERT_EQ(pids("1.2.0").size(), 1u);
    const pid_t agent = pids("1.2.0")[0];

    EXPECT_EQ(shown(run("restart_hosted", {{"session", tab}})),
              "error: The agent is working. Stop it or let it finish, then refresh.");
    // A refused restart changes nothing: same process, no second start, and no event to the
    // window.
    EXPECT_TRUE(alive(agent));
    EXPECT_EQ(pids("1.2.0").size(), 1u);
    EXPECT_TRUE(events("agent-updates").empty());
    EXPECT_EQ(version_of(tab), R"({"running":"1.2.0","restart_to":null})");

    // Refusing the permission lets the fake agent reply end_turn, so the prompt's own answer can
    // be collected before the test ends.
    EXPECT_EQ(run("resolve_approval", {{"id", approval}, {"approved", false}, {"allowCopy", false}}),
              CommandResult(nullptr));
    EXPECT_EQ(answer(prompt), CommandResult(nullptr));
}

TEST_F(HostedAgent, ATurnBegunWhileTheRestartWaitedKeepsItsAgent) {
    std::string id;
    ASSERT_NO_FATAL_FAILURE(start_on_claude(id));
    // Starts the agent, so there is a process the refused restart must leave alone.
    ASSERT_EQ(run("restart_hosted", {{"session", id}}), CommandResult(kOptions));
    const pid_t agent = pids("1.2.0").at(0);
    const auto tab =
        trelvin::testing::finish(runtime_, app::sessions::find_session(state_->tabs->manager(), id));
    ASSERT_TRUE(tab);

    std::promise<void> held;
    auto turn = boost::asio::co_spawn(runtime_.make_strand(), turn_begins_meanwhile(tab, &held),
                                      boost::asio::use_future);
    // From here on the slot is taken, and the restart below has to wait for it.
    held.get_future().wait();
    // The tab was idle when this call was made and is working when the slot comes free. A check
    // made only before the wait would have ended the agent in the middle of a turn.
    EXPECT_EQ(shown(run("restart_hosted", {{"session", id}})),
              "error: The agent is working. Stop it or let it finish, then refresh.");
    // Passes on any exception from the coroutine and makes sure it is done with `held`, which
    // lives on this stack frame.
    turn.get();
    EXPECT_TRUE(alive(agent));
    EXPECT_EQ(pids("1.2.0").size(), 1u);
    EXPECT_EQ(version_of(id), R"({"running":"1.2.0","restart_to":null})");
    trelvin::testing::finish(runtime_, set_idle(tab));
}

TEST_F(HostedAgent, NoTabNoVersionAndAStartThatFails) {
    // Adds a second agent whose program does not exist, for the start that fails further down.
    ASSERT_NO_FATAL_FAILURE(start_with_fake_agent(
        "", "[acp.broken]\ncommand = \"" + (home_.root() / "missing").string() + "\"\n"));
    // Without this, leaving out the session could mean the active tab; now both the missing and
    // the unknown id must end in the same error.
    trelvin::testing::finish(runtime_, no_active_tab(state_->tabs->manager()));
    for (const char* command : {"hosted_version", "restart_hosted"}) {
        EXPECT_EQ(shown(run(command, ordered_json::object())), "error: No session is available.") << command;
        EXPECT_EQ(shown(run(command, {{"session", "nope"}})), "error: No session is available.") << command;
    }

    // The fake agent's command names no version to record.
    const std::string fake = new_tab("fake");
    EXPECT_EQ(shown(run("restart_hosted", {{"session", fake}})), "null");
    EXPECT_EQ(version_of(fake), R"({"running":null,"restart_to":null})");

    const std::string broken = new_tab("broken");
    const std::string failed = shown(run("restart_hosted", {{"session", broken}}));
    EXPECT_TRUE(failed.starts_with("error: could not start ")) << failed;
    EXPECT_EQ(version_of(broken), R"({"running":null,"restart_to":null})");
    // The one event belongs to the fake agent's restart; the failed start of the broken one sent
    // none.
    EXPECT_EQ(events("agent-updates").size(), 1u);
}

TEST_F(HostedAgent, AToolUpdateTellsTheWindowAfterItsJobIsDone) {
    const fs::path bin = home_.root() / "bin";
    fs::create_directories(bin);
    // Prints a blank line between the two others; the command's answer is expected without it.
    std::ofstream(bin / "claude") << "#!/bin/sh\necho Checking\necho\necho Updated to 2.0.1\n";
    fs::permissions(bin / "claude", fs::perms::owner_all);
    // Narrowed to the test's folder and the system's, so the updater finds this `claude` and the
    // script still finds its shell.
    trelvin::testing::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
    std::ofstream(paths::config_dir() / "config.toml") << "";
    ASSERT_NO_FATAL_FAILURE(put_state());

    EXPECT_EQ(run("update_agent_cli", {{"key", "claude"}}),
              CommandResult(ordered_json("Checking\nUpdated to 2.0.1")));
    std::vector<std::string> order;
    ASSERT_TRUE(trelvin::testing::eventually([&] {
        // Every poll reads the whole list of deliveries again, so the order is rebuilt from
        // nothing; otherwise events would be counted twice.
        order.clear();
        const auto delivered = sink_.wait_for(0).value();
        for (const auto& d : delivered) {
            if (d.event == "background") order.push_back(d.payload["state"].get<std::string>());
            if (d.event == "agent-updates") order.push_back("agent-updates " + d.payload.dump());
        }
        return order.size() >= 3;
    }));
    // The job is reported done before the window hears of the update. The payload is dumped as
    // JSON, hence the quotes around claude.
    EXPECT_EQ(order, (std::vector<std::string>{"running", "done", "agent-updates \"claude\""}));
    EXPECT_EQ(shown(run("update_agent_cli", {{"key", "gemini"}})),
              "error: provider error: gemini has no updater of its own");
}

}  // namespace
}  // namespace trelvin::desktop
