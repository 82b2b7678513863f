// The agent-version panel's commands through the application's command
// table, on the state the running application builds: the status with and
// without a check, installing a person's own [acp] agent from a loopback
// ACP registry (the replaced entry kept at 0600), roll-backs of each kind,
// and the automatic-update switch.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agents/pins.hpp"
#include "agents/versions.hpp"
#include "paths/paths.hpp"
#include "roster/install.hpp"
#include "roster/update_check.hpp"
#include "support/app_commands.hpp"
#include "testing/async_run.hpp"
#include "testing/http_server.hpp"
#include "testing/scoped_env.hpp"
#include "testing/slurp.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using trelvin::testing::shown;
using trelvin::testing::slurp;

// The package is pinned to 2.0.0 and the entry has an env key but no name. Later assertions rest
// on each of these: the pin shows a change of version, and the key and the missing name show
// whether a roll-back brings the whole entry back.
constexpr const char* kZeta = R"(# my agents
[acp.zeta]
command = "uvx"
args = ["zeta-acp==2.0.0"]
env = { ZETA_KEY = "sk-zeta" }
)";

// Each test writes config.toml and builds the state with start(), then sends commands with run().
// Registry lookups reach registry_, which answers with whatever document_ holds at that moment, so
// a test changes the listing by calling list_zeta() before the command.
class AgentVersions : public trelvin::testing::AppCommandsTest {
protected:
    void SetUp() override {
        AppCommandsTest::SetUp();
        // The request is ignored, so any path gets the same document. The dump is made under the
        // lock, so an answer cannot mix two listings.
        registry_.set_handler([this](const trelvin::testing::RecordedRequest&) {
            std::lock_guard lock(mutex_);
            return trelvin::testing::ScriptedResponse::json(200, document_.dump());
        });
    }
    void start(const std::string& config) {
        // The temporary stream is closed at the end of this statement, so the whole file is on
        // disk before put_state() builds the state.
        std::ofstream(config_file()) << config;
        ASSERT_NO_FATAL_FAILURE(put_state());
    }
    // The registry lists zeta at this version, run by uvx.
    void list_zeta(const std::string& version) {
        std::lock_guard lock(mutex_);
        // The extra pair of braces makes "agents" an array with one object in it. For "2.1.0" the
        // package reads "zeta-acp==2.1.0", the form the entry's args take after an install.
        document_ = {{"agents",
                      {{{"id", "zeta"},
                        {"name", "Zeta"},
                        {"version", version},
                        {"distribution", {{"uvx", {{"package", "zeta-acp==" + version}}}}}}}}};
    }
    static fs::path config_file() { return paths::config_dir() / "config.toml"; }
    // Waits for at least n events, then returns all that have arrived. A timeout is not reported
    // here: the caller gets a shorter list, so it has to check the size before indexing.
    std::vector<ordered_json> settled(const std::string& event, std::size_t n) {
        trelvin::testing::eventually([&] { return events(event).size() >= n; });
        return events(event);
    }
    // Reads the entry through the running state's configuration instead of parsing config.toml
    // again, so it shows what the commands themselves would see.
    config::AcpAgentConfig zeta() {
        auto config = trelvin::testing::finish(runtime_, state_->config->current());
        return config->acp.at("zeta");
    }

    trelvin::testing::HttpServer registry_;
    // Has to stay below registry_, whose address it reads while the members are being built. The
    // variable is therefore set before SetUp() and before any state exists.
    trelvin::testing::ScopedEnv registry_url_{"TRELVIN_ACP_REGISTRY_URL", registry_.base_url()};
    std::mutex mutex_;
    ordered_json document_ = {{"agents", ordered_json::array()}};
};

TEST_F(AgentVersions, AConfiguredAgentIsReinstalledAndRolledBack) {
    ASSERT_NO_FATAL_FAILURE(start(kZeta));
    const config::AcpAgentConfig before = zeta();
    list_zeta("2.1.0");

    auto status = run("update_agent", {{"key", "zeta"}, {"version", "2.1.0"}});
    ASSERT_TRUE(status) << status.error();
    // The new entry comes from the registry's listing and is not merged with the old one: it gains
    // the listed name and loses ZETA_KEY. The kept file checked next is what still holds the key.
    EXPECT_EQ(zeta(), (config::AcpAgentConfig{
                          .command = "uvx", .args = {"zeta-acp==2.1.0"}, .name = "Zeta", .env = {}}));
    const fs::path kept = app::roster::previous_block_file("zeta");
    EXPECT_EQ(slurp(kept),
              R"({"command":"uvx","args":["zeta-acp==2.0.0"],"name":null,"env":{"ZETA_KEY":"sk-zeta"}})");
    struct stat st {};
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    // The mask drops the file type bits: a regular file's 0100600 becomes 0600, read and write for
    // the owner alone. The file holds the entry's key, so its mode matters.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // One job sends two events, running and then finished, tied together by the same id.
    const auto jobs = settled("background", 2);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0]["label"], "Updating zeta to 2.1.0");
    EXPECT_EQ(jobs[1]["state"], "done");
    EXPECT_EQ(jobs[0]["id"], jobs[1]["id"]);
    EXPECT_EQ(settled("agent-updates", 1), (std::vector<ordered_json>{"zeta"}));
    ordered_json row;
    // If no agent has this key, row stays null and the check below fails with the whole status
    // printed.
    for (const auto& agent : (*status)["agents"])
        if (agent["key"] == "zeta") row = agent;
    EXPECT_EQ(row["roll_back"], true) << status->dump();

    // Success answers with a status object, so the first character is enough to tell it from
    // "error: ".
    EXPECT_EQ(shown(run("rollback_agent", {{"key", "zeta"}})).substr(0, 1), "{");
    EXPECT_EQ(zeta(), before);
    // A roll-back uses up the kept file, which is why the second one below is refused.
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_EQ(settled("agent-updates", 2).back(), "zeta");
    EXPECT_EQ(shown(run("rollback_agent", {{"key", "zeta"}})),
              "error: There is no earlier zeta to go back to.");
}

TEST_F(AgentVersions, AConfiguredAgentKeepsItsEntryWhenTheRegistryMovedOn) {
    ASSERT_NO_FATAL_FAILURE(start(kZeta));
    const std::string before = slurp(config_file());
    list_zeta("2.2.0");
    // The caller names the version it was shown. The registry has moved from 2.1.0 to 2.2.0, so
    // the command refuses instead of installing a version nobody asked for.
    EXPECT_EQ(shown(run("update_agent", {{"key", "zeta"}, {"version", "2.1.0"}})),
              "error: The ACP registry now lists zeta 2.2.0, not 2.1.0. Check again.");
    // Compares the text of the file, so even a rewrite with the same meaning would fail.
    EXPECT_EQ(slurp(config_file()), before);
    EXPECT_FALSE(fs::exists(app::roster::previous_block_file("zeta")));
    EXPECT_TRUE(events("agent-updates").empty());
}

TEST_F(AgentVersions, RefusalsShowNoJob) {
    ASSERT_NO_FATAL_FAILURE(
        start(std::string(kZeta) + "[acp.x]\ncommand = \"x\"\n[acp.codex]\ncommand = \"codex-acp\"\n"));
    // Each row is wrong in one way. Zeta is managed, so "1.2" fails as a version; "1.0.0" is well
    // formed, so x fails for its command, which names no versioned package.
    struct Case {
        const char* command;
        ordered_json args;
        std::string want;
    } cases[] = {
        {"update_agent", {{"key", "zeta"}, {"version", "1.2"}}, "error: 1.2 is not a version"},
        {"update_agent", {{"key", "x"}, {"version", "1.0.0"}}, "error: Trelvin does not manage x's version."},
        {"rollback_agent", {{"key", "x"}}, "error: Trelvin does not manage x's version."},
        {"rollback_agent", {{"key", "codex"}}, "error: Trelvin does not manage codex's version."},
        {"rollback_agent", {{"key", "../zeta"}}, "error: Trelvin does not manage ../zeta's version."},
    };
    for (const Case& c : cases) EXPECT_EQ(shown(run(c.command, c.args)), c.want) << c.args.dump();
    EXPECT_TRUE(events("background").empty());
    // The refusals are decided before any request goes out to the registry.
    EXPECT_EQ(registry_.requests().size(), 0u);
}

TEST_F(AgentVersions, RollBacksOfEachKind) {
    ASSERT_NO_FATAL_FAILURE(start(kZeta));
    // An npm agent with a current and a previous pin.
    const fs::path claude = agents::agent_install_dir("claude");
    ASSERT_TRUE(agents::save_pins(claude, agents::Pins{"1.3.0", "1.2.0"}));
    EXPECT_EQ(shown(run("rollback_agent", {{"key", "claude"}})).substr(0, 1), "{");
    // The first roll-back moves 1.2.0 into the current place and leaves no previous pin. The
    // second still succeeds and clears the current pin too; the third finds nothing left and is
    // refused.
    EXPECT_EQ(agents::load_pins(claude), (agents::Pins{"1.2.0", std::nullopt}));
    EXPECT_EQ(shown(run("rollback_agent", {{"key", "claude"}})).substr(0, 1), "{");
    EXPECT_EQ(agents::load_pins(claude), agents::Pins{});
    EXPECT_EQ(shown(run("rollback_agent", {{"key", "claude"}})),
              "error: provider error: there is no earlier version to go back to");
    // The registry agent by its registry id.
    EXPECT_EQ(shown(run("rollback_agent", {{"key", "antigravity"}})),
              "error: provider error: there is no earlier antigravity-acp to go back to");

    // A configured agent's kept block: defaults filled in, or the reader's
    // refusal with the file left.
    const fs::path kept = app::roster::previous_block_file("zeta");
    // No update has run here to create the directory, and opening a stream does not create one.
    fs::create_directories(kept.parent_path());
    std::ofstream(kept) << "";
    EXPECT_EQ(shown(run("rollback_agent", {{"key", "zeta"}})),
              "error: EOF while parsing a value at line 1 column 0");
    EXPECT_TRUE(fs::exists(kept));
    // A repeated key and text after the object are both refused, and the kept file stays in place
    // each time.
    for (const char* text : {R"({"command":"x","command":"y"})", R"({"command":"x"} {})"}) {
        std::ofstream(kept) << text;
        EXPECT_TRUE(shown(run("rollback_agent", {{"key", "zeta"}})).starts_with("error: ")) << text;
        EXPECT_TRUE(fs::exists(kept)) << text;
    }
    // An unknown field is passed over, and the missing args, name and env take their empty
    // defaults.
    std::ofstream(kept) << R"({"command":"x","other":[1]})";
    EXPECT_EQ(shown(run("rollback_agent", {{"key", "zeta"}})).substr(0, 1), "{");
    EXPECT_EQ(zeta(), (config::AcpAgentConfig{.command = "x", .args = {}, .name = {}, .env = {}}));
    EXPECT_FALSE(fs::exists(kept));
    // Two roll-backs of claude and one of zeta succeeded. The exact list shows that the refused
    // ones in between announced nothing.
    EXPECT_EQ(settled("agent-updates", 3), (std::vector<ordered_json>{"claude", "claude", "zeta"}));
}

TEST_F(AgentVersions, TheStatusChecksOnlyWhenAsked) {
    ASSERT_NO_FATAL_FAILURE(start(kZeta));
    list_zeta("2.1.0");
    // A missing, null or false "check" all mean the same: report what is stored, with checked_at
    // still 0, and start no job.
    for (const ordered_json& args :
         {ordered_json::object(), ordered_json{{"check", nullptr}}, ordered_json{{"check", false}}}) {
        auto status = run("agent_versions", args);
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ((*status)["checked_at"], 0) << args.dump();
    }
    EXPECT_EQ(registry_.requests().size(), 0u);
    EXPECT_TRUE(events("background").empty());

    auto status = run("agent_versions", {{"check", true}});
    ASSERT_TRUE(status) << status.error();
    ordered_json row;
    for (const auto& agent : (*status)["agents"])
        if (agent["key"] == "zeta") row = agent;
    EXPECT_EQ(row["latest"], "2.1.0");
    // The entry pins 2.0.0, so the listed 2.1.0 is both the latest version and an update on offer.
    EXPECT_EQ(row["update"], "2.1.0");
    const auto jobs = settled("background", 2);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0]["label"], "Checking for agent updates");
    EXPECT_EQ(jobs[0]["state"], "running");
    EXPECT_EQ(jobs[1]["state"], "done");
    EXPECT_EQ(jobs[0]["id"], jobs[1]["id"]);
    EXPECT_TRUE(events("agent-updates").empty());

    // updates.json cannot be written: the job fails with the command.
    fs::remove_all(paths::data_dir() / "agents");
    // A plain file now stands where the directory was, so nothing can be written beneath that
    // path.
    std::ofstream(paths::data_dir() / "agents") << "x";
    const std::string failed = shown(run("agent_versions", {{"check", true}}));
    EXPECT_TRUE(failed.starts_with("error: ")) << failed;
    // Events add up over the whole test: the first check left entries 0 and 1, so this one's end
    // is entry 3.
    const auto after = settled("background", 4);
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[3]["state"], "failed");
    // The job carries the bare message; shown() puts "error: " in front of the command's.
    EXPECT_EQ("error: " + after[3]["error"].get<std::string>(), failed);
}

TEST_F(AgentVersions, TheAutomaticSwitchKeepsTheLastCheck) {
    ASSERT_NO_FATAL_FAILURE(start(""));
    // A fresh home: the next cycle checks at once.
    EXPECT_EQ(shown(run("set_agents_auto_update", {{"on", false}})), "null");
    EXPECT_EQ(app::roster::load_update_check(), (app::roster::Checked{.auto_update = false}));
    const app::roster::Checked checked{
        .checked_at = 77, .latest = {{"claude", "1.3.0"}}, .error = "provider error: x", .auto_update = true};
    // The stored switch is on and the other fields are filled, so turning it off must change that
    // one field and carry over the time, the versions and the error.
    ASSERT_TRUE(app::roster::save_update_check(checked));
    EXPECT_EQ(shown(run("set_agents_auto_update", {{"on", false}})), "null");
    app::roster::Checked want = checked;
    want.auto_update = false;
    EXPECT_EQ(app::roster::load_update_check(), want);
    // A string is not taken for a boolean; the seven characters compared are "error: ".
    EXPECT_EQ(shown(run("set_agents_auto_update", {{"on", "yes"}})).substr(0, 7), "error: ");
}

}  // namespace
}  // namespace trelvin::desktop
