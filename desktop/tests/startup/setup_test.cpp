// Setup in the real executable on a private X server: the tabs of the
// previous run are the application's open tabs, quitting counts them, and a
// config.toml that cannot be used still lets the window show, saying where.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "paths/paths.hpp"
#include "support/app_session.hpp"
#include "testing/slurp.hpp"

namespace {

namespace fs = std::filesystem;
using trelvin::testing::kPageCallJs;
using trelvin::testing::read_until;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Tests write their files with store() first and call start_app() after, so that the application
// finds them in the configuration folder when it starts.
class Setup : public trelvin::testing::AppSession {
protected:
    Setup() : AppSession({.window_manager = true}) {}

    void store(const std::string& name, const std::string& text) {
        fs::create_directories(trelvin::paths::config_dir());
        trelvin::testing::spit(trelvin::paths::config_dir() / name, text);
    }

    // Only beta carries "active" and only alpha names an acp_agent. With the second tab active,
    // falling back to the first one would show up as a wrong answer.
    void store_two_tabs() {
        store("tabs.json", R"([
  {"title":"alpha","group":"work","agent_name":"rev","acp_agent":"codex"},
  {"title":"beta","group":"work","agent_name":"ops","active":true}
])");
    }

    // The page's list_agents: {active, sessions}.
    json list_agents() {
        const json answer = invoke("list_agents");
        // A refused command is reported here with its whole answer, but EXPECT does not stop the
        // test, so callers that index into the list assert its size first.
        EXPECT_EQ(answer["ok"], true) << answer.dump();
        return answer["value"];
    }
};

TEST_F(Setup, TheStoredTabsAreTheOpenTabs) {
    store_two_tabs();
    ASSERT_NO_FATAL_FAILURE(start_app());
    const json listed = list_agents();
    const json& tabs = listed["sessions"];
    ASSERT_EQ(tabs.size(), 2u) << listed.dump();
    EXPECT_EQ(tabs[0]["title"], "alpha");
    EXPECT_EQ(tabs[0]["agent_name"], "rev");
    EXPECT_EQ(tabs[0]["acp_agent"], "codex");
    EXPECT_EQ(tabs[1]["title"], "beta");
    EXPECT_EQ(tabs[1]["agent_name"], "ops");
    // The stored tabs carry no ids, so the active one is compared with the id listed for beta
    // instead of a literal.
    EXPECT_EQ(listed["active"], tabs[1]["id"]);
    for (const json& tab : tabs) EXPECT_EQ(tab["status"], "idle");
}

// The commands the page uses at once find their parts of the running app.
TEST_F(Setup, ThePageCommandsReachTheRunningApp) {
    store_two_tabs();
    ASSERT_NO_FATAL_FAILURE(start_app());
    // These four take no arguments. Only "ok" is checked, so the test holds whatever lists or
    // numbers they return.
    for (const char* command : {"checkpoints", "subagents", "tasks", "spend_caps"}) {
        const json answer = invoke(command);
        EXPECT_EQ(answer["ok"], true) << command << ": " << answer.dump();
    }
    const json saved = invoke("saved_chats", {{"query", ""}});
    EXPECT_EQ(saved["ok"], true) << saved.dump();
    // Nothing is held: the registry answers for itself.
    const json resolved =
        invoke("resolve_approval", {{"id", "ap_1"}, {"approved", true}, {"allowCopy", false}});
    EXPECT_EQ(resolved["ok"], true) << resolved.dump();
}

TEST_F(Setup, QuittingWithAWorkingRestoredTabAsksFirst) {
    store_two_tabs();
    ASSERT_NO_FATAL_FAILURE(start_app());
    // The listener must be there before the exit call below, or the event could pass unheard.
    ok({{"op", "listen"}, {"event", "quit-ask"}});
    // Statuses go by position: alpha idle, beta working. Reading them back through list_agents
    // proves that the application itself holds them before it is asked to quit.
    ok({{"op", "tab_statuses"}, {"statuses", {"idle", "working"}}});
    const json tabs = list_agents()["sessions"];
    ASSERT_EQ(tabs.size(), 2u) << tabs.dump();
    EXPECT_EQ(tabs[1]["title"], "beta");
    EXPECT_EQ(tabs[1]["status"], "working");

    (void)app_->eval(std::string(kPageCallJs) + "call('plugin:process|exit', {code: 0}); return null;");
    // The script returns null without awaiting the exit call, so the event may come later and is
    // polled for.
    const json asks = read_until(
        [&] {
            return ok({{"op", "heard"}, {"event", "quit-ask"}})["payloads"];
        },
        [](const json& p) { return !p.empty(); }, 1500);
    // json{1} is the array [1]: one ask, whose payload counts the working tabs. Beta counts and
    // idle alpha does not; a count of all tabs would give [2].
    EXPECT_EQ(asks, (json{1}));
    EXPECT_TRUE(app_->running());
}

TEST_F(Setup, AConfigTomlThatCannotBeUsedStillShowsTheWindowAndSaysWhere) {
    store("config.toml", "[api\nthis is not TOML\n");
    ASSERT_NO_FATAL_FAILURE(start_app());
    EXPECT_TRUE(app_->running());
    const json notices = invoke("person_notices");
    ASSERT_EQ(notices["ok"], true) << notices.dump();
    ASSERT_EQ(notices["value"].size(), 1u) << notices.dump();
    EXPECT_EQ(notices["value"][0]["key"], "config-fault");
    EXPECT_EQ(notices["value"][0]["path"], (trelvin::paths::config_dir() / "config.toml").string());
    // "[api" is four characters long, so the line ends at column 5, where the closing bracket was
    // expected.
    EXPECT_NE(notices["value"][0]["text"].get<std::string>().find("line 1, column 5"), std::string::npos)
        << notices.dump();
    EXPECT_EQ(list_agents()["sessions"].size(), 1u);
    // The broken file must keep its exact text, so that the user can still mend it.
    EXPECT_EQ(trelvin::testing::slurp(trelvin::paths::config_dir() / "config.toml"),
              "[api\nthis is not TOML\n");
}

}  // namespace
