// The status the window shows: installed and latest versions, the update
// offered, the roll-back each kind of agent allows, the tool-update label,
// and what agent_changed leaves behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "async/runtime.hpp"
#include "roster/roster_fixture.hpp"
#include "roster/update_check.hpp"
#include "roster/update_status.hpp"
#include "sessions/command_helpers.hpp"
#include "support/sessions_fixture.hpp"
#include "testing/async_run.hpp"

namespace {

namespace app = trelvin::app;
namespace agents = trelvin::agents;
namespace async = trelvin::async;
namespace json = trelvin::json;
namespace th = trelvin::testing;
using app::roster::AgentUpdateStatus;
using app::roster::AgentVersion;

// Drives the real status code against a throwaway agents home: a test installs, pins or configures
// agents in home_, asks for the status, and reads single rows out of it. Coroutines are run to
// their end by th::finish, so the bodies read as plain sequential code. googletest builds a new
// fixture for each test, so nothing installed in one shows up in the next.
class UpdateStatusTest : public ::testing::Test {
protected:
    // Computed afresh on each call, so a test can change the home and ask again.
    AgentUpdateStatus status() {
        return th::finish(runtime_, app::roster::agent_update_status(*home_.services));
    }
    // The result points into s.agents, so the status must outlive it. On a temporary, as in
    // row(status(), "grok")->cli, it is good until the end of that full expression. An unknown key
    // gives nullptr.
    const AgentVersion* row(const AgentUpdateStatus& s, const std::string& key) {
        for (const auto& r : s.agents)
            if (r.key == key) return &r;
        return nullptr;
    }

    // Declared before home_, so it is destroyed after it.
    async::Runtime runtime_{2, 2};
    th::RosterHome home_;
};

// Versions are compared by their parts and not as text: 1.10.0 is newer than 1.9.0, though it
// sorts before it as a string. A pre-release is older than its release, and the short "1.2" counts
// as older than "1.2.0".
TEST_F(UpdateStatusTest, OffersAnUpdateOnlyWhenLatestIsNewerThanInstalled) {
    struct Case {
        // nullopt installs nothing; a known latest version then gives no update.
        std::optional<std::string> installed;
        std::string latest;
        std::optional<std::string> update;
    } cases[] = {
        {std::nullopt, "1.2.0", std::nullopt}, {"1.2", "1.2.0", "1.2.0"},
        {"1.2.0", "1.2.0-beta", std::nullopt}, {"1.2.0-beta", "1.2.0", "1.2.0"},
        {"1.2.0", "1.2.0", std::nullopt},      {"1.10.0", "1.9.0", std::nullopt},
    };
    for (const Case& c : cases) {
        th::RosterHome home;  // each its own installs
        if (c.installed) home.install_globally("claude", *c.installed);
        ASSERT_TRUE(app::roster::save_update_check({.checked_at = 3, .latest = {{"claude", c.latest}}}));
        const auto got = th::finish(runtime_, app::roster::agent_update_status(*home.services));
        // Points into got, which is why the status has a name here and is not a temporary.
        const AgentVersion* claude = row(got, "claude");
        ASSERT_TRUE(claude);
        // Checked beside the update, so that an installed version that was misread cannot pass as
        // "nothing to offer".
        EXPECT_EQ(claude->installed, c.installed);
        EXPECT_EQ(claude->latest, c.latest);
        EXPECT_EQ(claude->update, c.update) << c.installed.value_or("none") << " -> " << c.latest;
    }
}

// One agent of each kind: codex looks at its npm pins, antigravity at previous.json, and the
// configured zeta at previous-block.json.
TEST_F(UpdateStatusTest, RollBackFollowsEachKindsOwnRecord) {
    home_.configure(R"(
[acp.zeta]
command = "npx"
args = ["zeta-acp==2.0.0"]
)");
    // Dereferences the rows unchecked, so the three keys must be in the status; the local s keeps
    // the rows alive while the flags are copied out.
    auto roll_backs = [&] {
        const auto s = status();
        return std::array<bool, 3>{row(s, "codex")->roll_back, row(s, "antigravity")->roll_back,
                                   row(s, "zeta")->roll_back};
    };
    EXPECT_EQ(roll_backs(), (std::array<bool, 3>{false, false, false}));

    // A first pin is enough for a roll-back even with no version before it: rolling back then
    // removes the pin.
    home_.pin_npm("codex", "0.4.0");
    // An empty object is enough here: the flag turns true without a version in the file.
    th::roster_fixture::write_file(home_.agents_dir() / "antigravity-acp/previous.json", "{}");
    th::roster_fixture::write_file(home_.agents_dir() / "zeta/previous-block.json", "{}");
    EXPECT_EQ(roll_backs(), (std::array<bool, 3>{true, true, true}));

    // Files the other kinds keep say nothing: a pin for the registry agent,
    // a previous.json for an npm agent.
    std::filesystem::remove(home_.agents_dir() / "antigravity-acp/previous.json");
    std::filesystem::remove(home_.agents_dir() / "zeta/previous-block.json");
    ASSERT_TRUE(agents::rollback_pin("codex"));  // 0.4.0 had nothing before it: unpinned
    th::roster_fixture::write_file(home_.agents_dir() / "codex/previous.json", "{}");
    th::roster_fixture::write_file(home_.agents_dir() / "antigravity-acp/pins.json",
                                   R"({"current":"1.0.0","previous":null})");
    EXPECT_EQ(roll_backs(), (std::array<bool, 3>{false, false, false}));
}

// Pins the window's JSON byte for byte: key order, null for what is absent, and the configured
// zeta after the built-in agents. The [acp.gemini] block names a program of its own, and the
// golden text has no row for gemini.
TEST_F(UpdateStatusTest, GoldenStatusWithTheToolLabelOnlyWhileTheToolIsOnThePath) {
    home_.pin_npm("claude", "1.2.0");
    // A program on the path gives copilot its label, yet its installed version stays null.
    home_.put_program("copilot");
    home_.download("antigravity", "1.0.0");
    home_.configure(R"(
[acp.zeta]
command = "npx"
args = ["zeta-acp==2.0.0"]
[acp.gemini]
command = "my-gemini"
)");
    // grok has a latest version but no install, and zeta is already at its latest, so neither gets
    // an update. The error and the auto_update setting reach the JSON as "error" and "auto".
    ASSERT_TRUE(
        app::roster::save_update_check({.checked_at = 1234,
                                        .latest = {{"claude", "1.3.0"}, {"zeta", "2.0.0"}, {"grok", "9.0.0"}},
                                        .error = "provider error: npm names no version for opencode-ai",
                                        .auto_update = false}));
    const char* golden =
        R"({"auto":false,"checked_at":1234,"error":"provider error: npm names no version for opencode-ai","agents":[)"
        R"({"key":"claude","installed":"1.2.0","latest":"1.3.0","update":"1.3.0","roll_back":true,"cli":null},)"
        R"({"key":"copilot","installed":null,"latest":null,"update":null,"roll_back":false,"cli":"Update Copilot CLI"},)"
        R"({"key":"opencode","installed":null,"latest":null,"update":null,"roll_back":false,"cli":null},)"
        R"({"key":"codex","installed":null,"latest":null,"update":null,"roll_back":false,"cli":null},)"
        R"({"key":"antigravity","installed":"1.0.0","latest":null,"update":null,"roll_back":false,"cli":null},)"
        R"({"key":"grok","installed":null,"latest":"9.0.0","update":null,"roll_back":false,"cli":null},)"
        R"({"key":"zeta","installed":"2.0.0","latest":"2.0.0","update":null,"roll_back":false,"cli":null}]})";
    EXPECT_EQ(app::roster::write_agent_update_status(status()).dump(), golden);

    home_.remove_program("copilot");
    EXPECT_EQ(row(status(), "copilot")->cli, std::nullopt);
    home_.put_program("claude");
    home_.put_program("opencode");
    const auto s = status();
    EXPECT_EQ(row(s, "claude")->cli, "Update Claude Code");
    EXPECT_EQ(row(s, "opencode")->cli, "Update OpenCode");
    // grok has no tool-update label, even with its program on the path.
    home_.put_program("grok");
    EXPECT_EQ(row(status(), "grok")->cli, std::nullopt);
}

// Keys become folder names under the agents folder, so one with a path separator has to be dropped
// before a lookup, a row or a folder is made from it.
TEST_F(UpdateStatusTest, AKeyThatCouldLeaveTheAgentsFolderAppearsNowhere) {
    th::RosterRegistries registries;
    home_.configure(R"(
[acp."../x"]
command = "npx"
args = ["x-acp==1.0.0"]
[acp."a/b"]
command = "npx"
args = ["ab-acp==1.0.0"]
)");
    // Both are listed with a newer version than the configured 1.0.0, so a key that slipped
    // through would be found as an update.
    registries.list("../x", "2.0.0");
    registries.list("a/b", "2.0.0");
    home_.point_at(registries);
    // The check as a whole still succeeds; the odd keys are passed over and do not fail it.
    ASSERT_TRUE(th::finish(runtime_, app::roster::check_agent_updates(*home_.services)));
    EXPECT_EQ(registries.acp_server().requests().size(), 0u);
    EXPECT_TRUE(app::roster::load_update_check().latest.empty());
    const auto s = status();
    EXPECT_EQ(s.agents.size(), 7u);  // the built-ins alone
    EXPECT_FALSE(row(s, "../x"));
    EXPECT_FALSE(std::filesystem::exists(home_.home().home() / ".local/share/trelvin/x"));
    // "a" is the parent folder that storing something for "a/b" would have created.
    EXPECT_FALSE(std::filesystem::exists(home_.agents_dir() / "a"));
}

TEST_F(UpdateStatusTest, AgentChangedForgetsTheOptionsThenTellsTheWindow) {
    auto events = std::make_shared<th::RecordingEvents>();
    auto entry = app::sessions::agent_options_entry("claude");
    // The entry is passed as a parameter, which the coroutine frame keeps for itself. The guard is
    // released when the coroutine ends, so the lock is free for agent_changed.
    th::finish(runtime_, [](auto entry) -> boost::asio::awaitable<void> {
        auto held = co_await entry->options.lock();
        *held = json::ordered_json::parse(R"([{"id":"model","options":[{"value":"opus"}]}])");
    }(entry));
    th::finish(runtime_, app::roster::agent_changed(*events, "claude"));
    // try_lock must succeed, so this also shows that the lock was let go; the options behind it
    // are then empty.
    EXPECT_FALSE(*entry->options.try_lock().value());
    app::roster::agents_updated(*events);
    const auto sent = events->sent();
    // Both calls send the same event name. The payload tells them apart: the key for one changed
    // agent, null from agents_updated.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].event, "agent-updates");
    EXPECT_EQ(sent[0].payload, json::ordered_json("claude"));
    EXPECT_EQ(sent[1].event, "agent-updates");
    EXPECT_TRUE(sent[1].payload.is_null());
}

}  // namespace
