// The agent commands through the application's command table: the person's
// own [acp] entries written into a config.toml that keeps its comments,
// restarting a tab's real agent program, the registry served from a
// loopback server, a tab's agent options and signing in; an agent key no
// configuration knows refused, and a hand edit of config.toml taken without
// a restart.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "paths/paths.hpp"
#include "support/app_commands.hpp"
#include "tabs/hosted_commands.hpp"
#include "testing/acp_peer.hpp"
#include "testing/async_run.hpp"
#include "testing/http_server.hpp"
#include "testing/run_child.hpp"
#include "testing/scoped_env.hpp"
#include "testing/slurp.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using trelvin::testing::shown;
using trelvin::testing::slurp;

// The fake agent programs this process started that are still running or
// not yet reaped.
std::set<pid_t> fake_agent_children() {
    std::set<pid_t> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // The numeric folders of /proc are processes; the rest is skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // "pid (comm) state ppid …"
        const std::string stat = slurp(entry.path() / "stat");
        // The program name in brackets may itself hold spaces or brackets, so the fields are
        // counted from the last ")". An entry without one, as when nothing could be read, is
        // passed over.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        // Skips the bracket and the blank after it: from "41 (fake_agent) S 7 41" the rest is "S 7
        // 41", which gives state S and parent 7.
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        // A zombie keeps its entry and its parent until it is waited for, so an agent that ended
        // but was not reaped still counts.
        if (parent == ::getpid() && stat.find("(fake_agent)") != std::string::npos)
            out.insert(static_cast<pid_t>(std::stoi(name)));
    }
    return out;
}

// Each test calls start() itself, because config.toml has to hold the test's own text before the
// state is built. Commands then go through run, while the fake agent's log tells what really
// reached the agent program.
class AgentCommands : public trelvin::testing::AppCommandsTest {
protected:
    // The application's state with `config` above the fake agent's entry
    // [acp.fake], which plays `scenario`.
    void start(const std::string& scenario, const std::string& config = "") {
        // Each temporary stream closes at the end of its statement, so both files are complete
        // before put_state reads the configuration.
        std::ofstream(scenario_file_) << scenario;
        std::ofstream(config_file()) << config << fake_entry("fake", scenario_file_, agent_log_);
        ASSERT_NO_FATAL_FAILURE(put_state());
        // Set after put_state, since the tabs it belongs to exist from then on.
        state_->tabs->spawn_options.echo_stderr = false;
    }
    // Builds the TOML text of one entry. The paths go in unescaped, so they must hold no quote or
    // backslash. Each entry has its own scenario and log, which lets a test run several fake
    // agents side by side.
    static std::string fake_entry(const std::string& key, const fs::path& scenario, const fs::path& log) {
        return "[acp." + key + "]\ncommand = \"" + trelvin::testing::bin_path("fake_agent").string() +
               "\"\nargs = [\"--scenario\", \"" + scenario.string() + "\", \"--log\", \"" + log.string() +
               "\"]\n";
    }
    static fs::path config_file() { return paths::config_dir() / "config.toml"; }

    // On failure the expectation is recorded and an empty id returned, so the caller's next
    // command fails by itself instead of this one reading an error as a value.
    std::string new_tab() {
        auto made = run("create_agent", {{"space", folder_.string()}, {"acpAgent", "fake"}});
        EXPECT_TRUE(made) << made.error();
        return made ? (*made)["id"].get<std::string>() : std::string();
    }
    // The log is kept across restarts of the agent, so counts cover all its processes since the
    // start of the test.
    std::vector<ordered_json> received(const std::string& method) const {
        return trelvin::testing::fake_agent_received(agent_log_, method);
    }

    fs::path scenario_file_ = home_.root() / "scenario.txt";
    fs::path agent_log_ = home_.root() / "agent.log";
};

// Holds the things a plain rewrite of the TOML would lose: full-line comments, a comment after a
// value, and the extra blanks before it.
constexpr const char* kCommentedConfig = R"(# my settings, by hand
[shell]
# keep this one
timeout_secs = 30   # half a minute

)";

TEST_F(AgentCommands, AnOwnAgentIsWrittenWithItsListsAndTheCommentsStay) {
    ASSERT_NO_FATAL_FAILURE(start("", kCommentedConfig));
    // Includes the [acp.fake] entry that start() put below the commented text.
    const std::string before = slurp(config_file());
    // An argument with a blank and one with both kinds of quote would come back changed if the
    // list were ever joined into one command line.
    const ordered_json agent = {{"command", "/opt/my agent"},
                                {"args", {"--flag", "two words", "it's \"quoted\""}},
                                {"name", "Mine"},
                                {"env", {{"API_KEY", "s3cret-value"}, {"MODE", "fast"}}}};
    // The blanks around the key are trimmed: it is stored and listed as "mine".
    EXPECT_EQ(shown(run("set_acp_agent", {{"key", "  mine  "}, {"agent", agent}})), "null");

    const std::string written = slurp(config_file());
    // A prefix match proves that the new entry was added at the end and that no earlier byte
    // changed.
    EXPECT_TRUE(written.starts_with(before)) << written;
    EXPECT_NE(written.find("[acp.mine]"), std::string::npos) << written;

    // Read back in force at once, the list kept as a list; no answer shows
    // an environment value.
    auto listed = run("acp_agents", ordered_json::object());
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed->dump().find("s3cret-value"), std::string::npos);
    ordered_json mine;
    for (const auto& a : *listed)
        if (a["key"] == "mine") mine = a;
    // "missing" is true because no program exists at that path. The last raw string needs the
    // delimiter j, as its text holds the characters )" after "hidden", which would end a plain
    // one.
    EXPECT_EQ(
        mine.dump(),
        R"({"key":"mine","name":"Mine","detail":"Your own ACP agent, from [acp.mine] in config.toml.",)"
        R"("built_in":false,"installed":false,"missing":true,"unconfined":false,"config":{"command":"/opt/my agent",)"
        R"("args":["--flag","two words","it's \"quoted\""],"name":"Mine",)"
        R"j("env":{"API_KEY":"(hidden)","MODE":"(hidden)"}}})j");

    // The window sends the hidden values back with its change: the stored
    // secret stays, a value it really changes is written.
    ordered_json changed = mine["config"];
    // A braced list of one string becomes a JSON array, so this replaces the whole argument list.
    changed["args"] = {"--other"};
    // API_KEY still holds "(hidden)" here and must be read as "leave it", while MODE now holds a
    // real value and must replace the stored "fast".
    changed["env"]["MODE"] = "slow";
    EXPECT_EQ(shown(run("set_acp_agent", {{"key", "mine"}, {"agent", changed}})), "null");
    // Checked in the configuration in force and not through acp_agents, which would show the
    // values hidden.
    const auto config = trelvin::testing::finish(runtime_, state_->config->current());
    ASSERT_TRUE(config->acp.contains("mine"));
    EXPECT_EQ(config->acp.at("mine").args, std::vector<std::string>{"--other"});
    EXPECT_EQ(config->acp.at("mine").env,
              (std::map<std::string, std::string>{{"API_KEY", "s3cret-value"}, {"MODE", "slow"}}));

    // Removing it (agent absent or null) leaves the file as it was around it.
    EXPECT_EQ(shown(run("set_acp_agent", {{"key", "mine"}, {"agent", nullptr}})), "null");
    // The entry is already gone by now, so this also shows that removing an agent that is not
    // there is no error.
    EXPECT_EQ(shown(run("set_acp_agent", {{"key", "mine"}})), "null");
    EXPECT_TRUE(slurp(config_file()).starts_with(before));
    // Neither the table header nor a left-over line of the entry may remain.
    EXPECT_EQ(slurp(config_file()).find("mine"), std::string::npos);
    EXPECT_FALSE(trelvin::testing::finish(runtime_, state_->config->current())->acp.contains("mine"));
}

TEST_F(AgentCommands, AnUnknownAgentIsRefusedUntilAHandEditAddsIt) {
    ASSERT_NO_FATAL_FAILURE(start("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n"));
    const ordered_json ask = {{"space", folder_.string()}, {"acpAgent", "mine"}};
    // The answer names the key asked for, the table to write and the full path of the file, so the
    // person can add the agent by hand.
    EXPECT_EQ(
        shown(run("create_agent", ask)),
        "error: There is no agent \"mine\": agents are the built-in ones and those set up in Settings > "
        "Agents, which keeps them under [acp.mine] in " +
            config_file().string() + ".");

    // Written by hand while the application runs: taken at the next read.
    std::ofstream(config_file(), std::ios::app) << fake_entry("mine", scenario_file_, agent_log_);
    // The same request as before now succeeds, with no command in between to reload the
    // configuration.
    auto made = run("create_agent", ask);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ((*made)["acp_agent"], "mine");
    auto agents = run("acp_agents", ordered_json::object());
    ASSERT_TRUE(agents);
    // The entry is the last in the file and comes last in the list.
    EXPECT_EQ(agents->back()["key"], "mine");

    // A broken edit leaves the configuration in force as it was.
    std::ofstream(config_file(), std::ios::app) << "[acp.mine\n";
    // The header lacks its closing bracket, so the file as a whole no longer parses. "mine" is
    // still known because the last configuration that could be read stays in use.
    EXPECT_TRUE(run("create_agent", ask));
}

// The card of an agent set to run unconfined says so: the list carries it
// for that agent alone, built in or the person's own, and follows a hand
// edit.
TEST_F(AgentCommands, AnAgentSetToRunUnconfinedIsListedSo) {
    // One name is the person's own entry and the other a built-in agent, so both kinds are
    // covered.
    ASSERT_NO_FATAL_FAILURE(start("", "[agents]\nunconfined = [\"fake\", \"codex\"]\n\n"));
    auto unconfined_keys = [&] {
        std::vector<std::string> keys;
        auto listed = run("acp_agents", ordered_json::object());
        EXPECT_TRUE(listed) << listed.error();
        if (listed)
            for (const auto& a : *listed)
                if (a["unconfined"] == true) keys.push_back(a["key"]);
        // Sorted because the order of the list is not what is tested here.
        std::sort(keys.begin(), keys.end());
        return keys;
    };
    EXPECT_EQ(unconfined_keys(), (std::vector<std::string>{"codex", "fake"}));
    // Opened without append, this replaces the whole file, and the [agents] table goes with it.
    std::ofstream(config_file()) << fake_entry("fake", scenario_file_, agent_log_);
    EXPECT_EQ(unconfined_keys(), std::vector<std::string>{});
}

// A config.toml kept elsewhere and linked in (a dotfiles folder) changes
// where no watch of the configuration folder sees it: still taken.
TEST_F(AgentCommands, AHandEditOfALinkedConfigurationIsTaken) {
    ASSERT_NO_FATAL_FAILURE(start("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n"));
    const ordered_json ask = {{"space", folder_.string()}, {"acpAgent", "mine"}};
    // Shows that "mine" is unknown to begin with, so the success at the end can come from nothing
    // but the edit.
    EXPECT_FALSE(run("create_agent", ask));
    const fs::path kept = home_.root() / "dotfiles" / "config.toml";
    fs::create_directories(kept.parent_path());
    fs::copy_file(config_file(), kept);
    // The link is made under another name and then renamed over config.toml. The rename replaces
    // the file in one step, so there is no moment without a configuration, and it moves the link
    // itself, not the file it points to.
    fs::create_symlink(kept, config_file().string() + ".link");
    fs::rename(config_file().string() + ".link", config_file());
    // The linked file has the same content as the old one, so the answer must not change yet.
    EXPECT_FALSE(run("create_agent", ask));
    // The text goes into the file in the other folder; nothing in the configuration folder
    // changes.
    std::ofstream(kept, std::ios::app) << fake_entry("mine", scenario_file_, agent_log_);
    auto made = run("create_agent", ask);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ((*made)["acp_agent"], "mine");
}

TEST_F(AgentCommands, RefusedEntriesWriteNothing) {
    ASSERT_NO_FATAL_FAILURE(start("", kCommentedConfig));
    const std::string before = slurp(config_file());
    struct Case {
        std::string key;
        ordered_json agent;
        std::string error;
    };
    const ordered_json good = {{"command", "run-me"}};
    // A dot in a key would read as a nested table in [acp.my.agent]. 41 characters are one too
    // many, and three blanks trim down to an empty key, which is refused even for a removal. The
    // empty variable name gives a message that begins with a blank, because the name stands in
    // front of it.
    const Case cases[] = {
        {"Mine", good, "An agent's key is lowercase letters, digits, - and _."},
        {"my.agent", good, "An agent's key is lowercase letters, digits, - and _."},
        {std::string(41, 'a'), good, "An agent's key is lowercase letters, digits, - and _."},
        {"   ", nullptr, "An agent's key is lowercase letters, digits, - and _."},
        // The key is checked first.
        {"BAD", {{"command", " "}}, "An agent's key is lowercase letters, digits, - and _."},
        {"mine", {{"command", " \t"}}, "Give the command that starts the agent."},
        {"mine",
         {{"command", "x"}, {"env", {{"PATH", "/bin"}, {"my-var", "1"}}}},
         "my-var is not an environment variable name."},
        {"mine", {{"command", "x"}, {"env", {{"", "1"}}}}, " is not an environment variable name."},
        // A built-in agent never reads stored variables.
        {"claude",
         {{"command", "claude-acp"}, {"env", {{"MODE", "1"}}}},
         "A built-in agent takes no environment variables here: set them where Trelvin starts, or add the "
         "agent under a key of its own."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shown(run("set_acp_agent", {{"key", c.key}, {"agent", c.agent}})), "error: " + c.error)
            << c.key;
    // Compared byte for byte after all the refusals, so one that wrote and then undid its change
    // inexactly would show up as well.
    EXPECT_EQ(slurp(config_file()), before);

    // Forty characters and names such as 1ST pass.
    const ordered_json fine = {{"command", "x"}, {"env", {{"1ST", "a"}, {"B", "b"}}}};
    // 40 characters is the longest key accepted, next to the 41 refused above.
    EXPECT_EQ(shown(run("set_acp_agent", {{"key", std::string(40, 'a')}, {"agent", fine}})), "null");
}

// Follows the agent by process id and by log: the first turn starts one process, the restart ends
// it without starting another, and the next turn starts the second.
TEST_F(AgentCommands, ARestartReapsTheOldAgentAndTheNextTurnTalksToANewOne) {
    ASSERT_NO_FATAL_FAILURE(start(R"(
on session/prompt
  reply {"stopReason":"end_turn"}
)"));
    const std::string tab = new_tab();
    ASSERT_EQ(shown(run("send_prompt", {{"session", tab}, {"prompt", "one"}})), "null");
    // Taken after a turn has ended, when the agent must be running, so the set holds the one
    // process whose end is checked below.
    const auto first = fake_agent_children();
    ASSERT_EQ(first.size(), 1u);
    const pid_t old_pid = *first.begin();

    EXPECT_EQ(shown(run("restart_agent", {{"session", tab}})), "null");
    // Waited for, not left a zombie: its /proc entry is gone by the answer.
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(old_pid)));
    EXPECT_EQ(shown(run("agent_sign_in", {{"session", tab}})), R"({"kind":"unknown"})");

    ASSERT_EQ(shown(run("send_prompt", {{"session", tab}, {"prompt", "two"}})), "null");
    const auto second = fake_agent_children();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(*second.begin(), old_pid);
    // Both processes write to the same log: two initialize requests mean two starts, and the
    // prompt at index 1 is the one the new process got.
    EXPECT_EQ(received("initialize").size(), 2u);
    ASSERT_EQ(received("session/prompt").size(), 2u);
    EXPECT_EQ(received("session/prompt")[1]["params"]["prompt"][0]["text"], "two");

    // Without a session the active tab's agent restarts; an unknown tab is
    // refused without falling back to it.
    EXPECT_EQ(shown(run("restart_agent", ordered_json::object())), "null");
    // A restart stops the program and leaves the next start to whatever needs the agent, so no
    // child is left here.
    EXPECT_TRUE(fake_agent_children().empty());
    EXPECT_EQ(shown(run("restart_agent", {{"session", "no-such-tab"}})), "error: No session is available.");
}

TEST_F(AgentCommands, OptionsAreTheAgentsWhileItRunsAndTheSavedChoicesAfterARestart) {
    ASSERT_NO_FATAL_FAILURE(start(R"(
on session/new
  reply {"sessionId":"s1","configOptions":[{"id":"model","currentValue":"small","options":[{"value":"small"},{"value":"large"}]}]}
on session/set_config_option
  reply {}
)"));
    const std::string tab = new_tab();
    // The agent has not run yet and nothing was chosen, so there is nothing to show.
    EXPECT_EQ(shown(run("hosted_config", {{"session", tab}})), "null");
    // The agent answers the change with an empty object, so "large" in this answer is the
    // application's own update of the options that session/new reported as "small".
    EXPECT_EQ(shown(run("set_hosted_config", {{"session", tab}, {"configId", "model"}, {"value", "large"}})),
              R"([{"id":"model","currentValue":"large","options":[{"value":"small"},{"value":"large"}]}])");
    EXPECT_EQ(shown(run("hosted_config", {{"session", tab}})),
              R"([{"id":"model","currentValue":"large","options":[{"value":"small"},{"value":"large"}]}])");
    ASSERT_EQ(received("session/set_config_option").size(), 1u);
    EXPECT_EQ(received("session/set_config_option")[0]["params"]["value"], "large");

    EXPECT_EQ(shown(run("restart_agent", {{"session", tab}})), "null");
    // The choice is saved but the list of values is not: what can be chosen is known from a
    // running agent, so "options" is empty until the next start.
    EXPECT_EQ(shown(run("hosted_config", {{"session", tab}})),
              R"([{"id":"model","currentValue":"large","options":[]}])");
    // Started again, the agent gets the saved choice back.
    auto started = run("hosted_config", {{"session", tab}, {"start", true}});
    ASSERT_TRUE(started) << started.error();
    // The new session begins at "small" again. The second request in the log is the application
    // sending the saved "large", without anyone choosing it anew.
    EXPECT_EQ(received("session/set_config_option").size(), 2u);
    EXPECT_EQ(shown(run("hosted_config", {{"session", "nope"}})), "error: No session is available.");
}

// Runs one agent per way of signing in: a command line for the terminal, an authenticate request
// that succeeds, one the agent refuses, and no way at all.
TEST_F(AgentCommands, SignInRoutes) {
    struct Case {
        std::string key;
        std::string scenario;
        // "error" for a refusal that carries the agent's own text.
        std::string answer;
        // Whether the agent must have received an authenticate request; the answer alone would not
        // show that one was sent needlessly.
        bool authenticates;
    };
    // In "line" each word is put in single quotes, and an apostrophe closes the quotes, adds an
    // escaped one and opens them again: it's becomes 'it'\''s'. The shell then sees the text after
    // the semicolon as part of the argument, not as a second command. "argv" carries the same
    // words unquoted.
    const Case cases[] = {
        // A terminal login keeps every argument literal.
        {"terminal",
         R"(
on initialize
  reply {"protocolVersion":1,"authMethods":[{"id":"t","name":"Log in","_meta":{"terminal-auth":{"command":"my tool","args":["--who","a b","it's \"x\"; rm -rf ~"]}}}]}
)",
         R"({"kind":"terminal","line":"'my tool' '--who' 'a b' 'it'\\''s \"x\"; rm -rf ~'","then":null,)"
         R"("label":"Log in","argv":["my tool","--who","a b","it's \"x\"; rm -rf ~"]})",
         false},
        {"method",
         R"(
on initialize
  reply {"protocolVersion":1,"authMethods":[{"id":"browser","name":"Browser","type":"agent"}]}
)",
         R"({"kind":"authenticate","method":"browser","label":"Browser"})", true},
        {"refusal",
         R"(
on initialize
  reply {"protocolVersion":1,"authMethods":[{"id":"browser","type":"agent"}]}
on authenticate
  answer {"error":{"code":-32000,"message":"no browser here"}}
)",
         "error", true},
        // An agent of one's own that offers no way.
        {"plain", "", R"({"kind":"unknown"})", false},
    };
    // Each case has its own key, scenario and log, so the authenticate requests of one do not
    // count for another.
    std::string config;
    for (const Case& c : cases) {
        const fs::path scenario = home_.root() / (c.key + ".txt");
        std::ofstream(scenario) << c.scenario;
        config += fake_entry(c.key, scenario, home_.root() / (c.key + ".log"));
    }
    ASSERT_NO_FATAL_FAILURE(start("", config));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        auto made = run("create_agent", {{"space", folder_.string()}, {"acpAgent", c.key}});
        ASSERT_TRUE(made) << made.error();
        const std::string tab = (*made)["id"];
        // Before its agent ever started the tab has no route.
        EXPECT_EQ(shown(run("agent_sign_in", {{"session", tab}})), R"({"kind":"unknown"})");
        // Starting the agent is what fetches its initialize reply, where the sign-in methods are
        // listed.
        ASSERT_TRUE(run("hosted_config", {{"session", tab}, {"start", true}}));
        const std::string got = shown(run("agent_sign_in", {{"session", tab}}));
        // The agent's own words must come through; the wording around them is left open.
        if (c.answer == "error") {
            EXPECT_TRUE(got.starts_with("error: ") && got.find("no browser here") != std::string::npos)
                << got;
        } else {
            EXPECT_EQ(got, c.answer);
        }
        const auto sent =
            trelvin::testing::fake_agent_received(home_.root() / (c.key + ".log"), "authenticate");
        // An ASSERT because the next check reads sent[0]. In the terminal case the agent gets no
        // request: the person runs the line instead.
        ASSERT_EQ(sent.size(), c.authenticates ? 1u : 0u);
        if (c.authenticates) {
            EXPECT_EQ(sent[0]["params"].dump(), R"({"methodId":"browser"})");
        }
    }
}

TEST_F(AgentCommands, ASignInThatNeverFinishesShowsWhatTheAgentAsksAndEnds) {
    // The authenticate step writes two lines to stderr and never replies, so the sign-in stays
    // open until something ends it.
    ASSERT_NO_FATAL_FAILURE(start(R"(
on initialize
  reply {"protocolVersion":1,"authMethods":[{"id":"browser","name":"Browser","type":"agent"}]}
on authenticate
  stderr Open https://auth.example.test/device?x=1 in a browser
  stderr and type the code WXYZ-1234
)"));
    auto made = run("create_agent", {{"space", folder_.string()}, {"acpAgent", "fake"}});
    ASSERT_TRUE(made) << made.error();
    const std::string tab = (*made)["id"];
    ASSERT_TRUE(run("hosted_config", {{"session", tab}, {"start", true}}));

    // send gives back a call number without waiting, where run would block on an answer that does
    // not come. The number fetches the answer after the cancel.
    const int signing = send("agent_sign_in", {{"session", tab}});
    // The two lines may be reported one after the other, so this waits until the latest event
    // holds both.
    ASSERT_TRUE(trelvin::testing::eventually([&] {
        const auto said = events("agent-sign-in");
        return !said.empty() && said.back()["lines"].size() == 2;
    }));
    // Each event repeats all lines so far. The link is picked out of the first line up to the
    // blank, so " in a browser" is not part of "url".
    EXPECT_EQ(events("agent-sign-in").back().dump(),
              R"({"session":")" + tab +
                  R"(","lines":["Open https://auth.example.test/device?x=1 in a browser",)"
                  R"("and type the code WXYZ-1234"],"url":"https://auth.example.test/device?x=1"})");
    // Meanwhile the settings answer as ever.
    EXPECT_TRUE(run("acp_agents", ordered_json::object()));
    EXPECT_TRUE(run("hosted_config", {{"session", tab}}));
    EXPECT_EQ(shown(run("cancel_agent_sign_in", {{"session", tab}})), "null");
    // The cancel has its own answer; the sign-in still waiting ends separately, with this
    // sentence.
    EXPECT_EQ(shown(answer(signing)), "error: Signing in was cancelled.");

    // One the person never gives up ends after the bound, with a sentence.
    state_->tabs->sign_in_limit = std::chrono::milliseconds(200);
    // The limit is changed on a running state and applies to the next sign-in. 200 milliseconds
    // come to 0 whole seconds, hence the odd number in the sentence.
    EXPECT_EQ(shown(run("agent_sign_in", {{"session", tab}})),
              "error: The agent did not finish signing in within 0 seconds. Try again, or sign in from a "
              "terminal.");
}

TEST(SignInOverdue, SaysTheBoundInWholeUnits) {
    EXPECT_EQ(
        app::tabs::sign_in_overdue(std::chrono::minutes(10)),
        "The agent did not finish signing in within 10 minutes. Try again, or sign in from a terminal.");
    // 61 seconds are cut down to whole minutes, so the odd second is dropped, and a single minute
    // takes the singular.
    EXPECT_EQ(app::tabs::sign_in_overdue(std::chrono::seconds(61)),
              "The agent did not finish signing in within 1 minute. Try again, or sign in from a terminal.");
}

// A registry document with one agent of each kind the listing meets.
constexpr const char* kRegistry = R"({"agents":[
  {"id":"claude-acp","name":"Claude","distribution":{"npx":{"package":"@x/claude"}}},
  {"id":"helper","name":"Helper","version":"1.2.0","description":"Helps.","repository":"https://example.org/helper",
   "distribution":{"npx":{"package":"@x/helper@1.2.0","args":["--acp"],"env":{"HELPER_MODE":"acp"}},
                   "binary":{"linux-x86_64":{"archive":"https://example.org/h.zip","cmd":"./h","sha256":"00"}}}},
  {"id":"snake","distribution":{"uvx":{"package":"snake-agent"}}},
  {"id":"mac-only","distribution":{"binary":{"darwin-aarch64":{"archive":"https://example.org/m.zip","cmd":"./m"}}}},
  {"id":"dash","distribution":{"npx":{"package":"--eval=evil"}}},
  {"id":"../escape","distribution":{"npx":{"package":"escape"}}}
]})";

TEST_F(AgentCommands, TheRegistryListsWhatCanBeAddedAndAddsIt) {
    trelvin::testing::HttpServer registry;
    registry.set_handler([](const trelvin::testing::RecordedRequest&) {
        return trelvin::testing::ScriptedResponse::json(200, kRegistry);
    });
    // The variable points the application at the loopback server and gets its old value back when
    // the test ends.
    trelvin::testing::ScopedEnv url("TRELVIN_ACP_REGISTRY_URL", registry.base_url());
    // snake is set up beforehand, so the listing has one agent that must show "added" as true.
    ASSERT_NO_FATAL_FAILURE(start("", kCommentedConfig + std::string("[acp.snake]\ncommand = \"uvx\"\n\n")));
    const std::string before = slurp(config_file());

    auto listed = run("acp_registry", ordered_json::object());
    ASSERT_TRUE(listed) << listed.error();
    // claude-acp and mac-only do not appear; the latter has a build for another platform alone.
    // helper offers both npx and a Linux binary and is listed as npx. Fields the registry leaves
    // out become empty text, and the website null. dash and ../escape are listed although adding
    // them is refused further down.
    EXPECT_EQ(
        listed->dump(),
        R"([{"id":"helper","name":"Helper","version":"1.2.0","description":"Helps.",)"
        R"("website":"https://example.org/helper","via":"npx","added":false},)"
        R"({"id":"snake","name":"","version":"","description":"","website":null,"via":"uvx","added":true},)"
        R"({"id":"dash","name":"","version":"","description":"","website":null,"via":"npx","added":false},)"
        R"({"id":"../escape","name":"","version":"","description":"","website":null,"via":"npx",)"
        R"("added":false}])");

    EXPECT_EQ(shown(run("add_registry_agent", {{"id", "helper"}})), "null");
    const auto config = trelvin::testing::finish(runtime_, state_->config->current());
    ASSERT_TRUE(config->acp.contains("helper"));
    // The arguments are "-y", which keeps npx from asking before it installs, then the package,
    // then the registry's own "--acp". The variables come from the registry entry too.
    EXPECT_EQ(config->acp.at("helper"), (config::AcpAgentConfig{.command = "npx",
                                                                .args = {"-y", "@x/helper@1.2.0", "--acp"},
                                                                .name = "Helper",
                                                                .env = {{"HELPER_MODE", "acp"}}}));
    EXPECT_TRUE(slurp(config_file()).starts_with(before));
    // The events may arrive after the command's answer. The result is not checked here, because
    // the ASSERT on the count below reports a shortfall better.
    trelvin::testing::eventually([&] { return events("background").size() >= 2; });
    const auto jobs = events("background");
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0]["label"], "Adding helper");
    EXPECT_EQ(jobs[0]["state"], "running");
    EXPECT_EQ(jobs[1]["state"], "done");

    const std::size_t asked = registry.requests().size();
    struct Case {
        std::string id;
        std::string error;
    };
    // The package of dash starts with "--", which npx would take for an option instead of a
    // package name.
    const Case refused[] = {
        {"nobody", "provider error: the ACP registry has no agent \"nobody\""},
        {"mac-only", "provider error: mac-only has no build for linux-x86_64"},
        {"dash", "provider error: the ACP registry's entry for dash is malformed"},
    };
    for (const Case& c : refused)
        EXPECT_EQ(shown(run("add_registry_agent", {{"id", c.id}})), "error: " + c.error) << c.id;
    // An id that would name a folder outside the agents folder is refused
    // before anything is fetched.
    EXPECT_EQ(shown(run("add_registry_agent", {{"id", "../escape"}})),
              "error: An agent's key is lowercase letters, digits, - and _.");
    // Each of the three refused agents cost one fetch of the registry and ../escape none, so the
    // count grows by exactly 3.
    EXPECT_EQ(registry.requests().size(), asked + std::size(refused));
    // The place where "../escape", taken from a folder directly under the data folder, would end
    // up.
    EXPECT_FALSE(fs::exists(paths::data_dir() / "escape"));
}

TEST_F(AgentCommands, RegistryFailuresSayWhatWentWrong) {
    ASSERT_NO_FATAL_FAILURE(start(""));
    trelvin::testing::HttpServer registry;
    struct Case {
        std::string name;
        std::string base;
        // Empty for the case where nothing listens, since no server is there to answer.
        std::optional<trelvin::testing::ScriptedResponse> response;
        std::string starts;
    };
    const std::string closed = "http://127.0.0.1:" + std::to_string(trelvin::testing::closed_port());
    // The expected texts are beginnings: what follows the last colon, such as the parser's or the
    // connection's own message, is left open.
    const Case cases[] = {
        {"nothing listens", closed, std::nullopt,
         "error: provider error: could not reach the ACP registry: "},
        {"a server error", registry.base_url(), trelvin::testing::ScriptedResponse::text(503, "down"),
         "error: provider error: could not reach the ACP registry: HTTP status 503"},
        {"not JSON", registry.base_url(), trelvin::testing::ScriptedResponse::json(200, "<html>"),
         "error: provider error: the ACP registry sent something unreadable: "},
    };
    for (const Case& c : cases) {
        // Set anew for each case although the state is already running, so the address has to be
        // read when a command needs it and not at the start.
        trelvin::testing::ScopedEnv url("TRELVIN_ACP_REGISTRY_URL", c.base);
        if (c.response) registry.push(*c.response);
        const std::string got = shown(run("acp_registry", ordered_json::object()));
        EXPECT_TRUE(got.starts_with(c.starts)) << c.name << ": " << got;
        // A pushed response serves one request. Adding an agent fetches the registry again instead
        // of reusing the listing, so it needs its own copy.
        if (c.response) registry.push(*c.response);
        const std::string added = shown(run("add_registry_agent", {{"id", "helper"}}));
        // Adding must fail with the same sentence as listing, so the person reads one cause
        // whichever they tried.
        EXPECT_TRUE(added.starts_with(c.starts)) << c.name << ": " << added;
    }
}

}  // namespace
}  // namespace trelvin::desktop
