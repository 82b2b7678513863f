// A tab out of view that wants the person, in the real window on a private
// X server and session bus, with the fake agent: its approval card raises a
// desktop notification (dunst on the test's bus), a count in the window's
// title and the launcher badge; looking at the tab takes them away. Three
// tabs behind that finish together are one notification naming each.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "process/child.hpp"
#include "support/desktop_peers.hpp"
#include "support/workspace_page.hpp"

namespace {

using trelvin::testing::read_until;
using json = nlohmann::json;

class AttentionPage : public trelvin::testing::WorkspacePage {
protected:
    AttentionPage() : WorkspacePage({.window_manager = true, .session_bus = true}) {}

    void SetUp() override {
        WorkspacePage::SetUp();
        if (!ready()) return;
        auto dunst = trelvin::testing::start_dunst(x_->display(), bus_->address());
        ASSERT_TRUE(dunst) << dunst.error();
        dunst_ = std::move(*dunst);
        auto dock = trelvin::testing::LauncherEntries::start(bus_->address());
        ASSERT_TRUE(dock) << dock.error();
        dock_ = std::move(*dock);
    }

    void TearDown() override {
        WorkspacePage::TearDown();
        if (dunst_.pid() > 0 && !dunst_.status()) (void)dunst_.kill_group(std::chrono::seconds(5));
    }

    std::vector<std::vector<std::string>> notifications() {
        return trelvin::testing::dunst_notifications(bus_->address());
    }

    std::string open_tab() {
        const json made = invoke("create_agent", {{"space", folder_.string()}, {"acpAgent", "fake"}});
        EXPECT_EQ(made["ok"], true) << made.dump();
        return made["value"].value("id", "");
    }

    trelvin::process::Child dunst_;
    std::unique_ptr<trelvin::testing::LauncherEntries> dock_;
};

TEST_F(AttentionPage, ABackgroundTabsApprovalIsAnnounced) {
    configure(R"(on session/prompt
  update {"sessionUpdate":"tool_call","toolCallId":"c1","title":"Write notes.txt","kind":"edit","status":"pending"}
  request session/request_permission {"sessionId":"sess-1","toolCall":{"toolCallId":"c1","title":"Write notes.txt","kind":"edit"},"options":[{"optionId":"yes","name":"Allow","kind":"allow_once"},{"optionId":"no","name":"Reject","kind":"reject_once"}]}
  reply {"stopReason":"end_turn"}
)");
    ASSERT_NO_FATAL_FAILURE(start_app());
    open_tab();
    const std::string behind = open_tab();
    ASSERT_TRUE(holds("document.querySelectorAll('.rail .tab').length === 3"));
    eval("document.querySelectorAll('.rail .tab')[1].click(); return null;");
    ASSERT_TRUE(holds("document.querySelector('.rail li.active .tab-who') !== null"));
    EXPECT_EQ(text_of(".titlebar .brand"), "Trelvin");

    // The tab behind asks for an approval while another is shown.
    eval("call('send_prompt', {session: " + json(behind).dump() +
         ", prompt: 'Write the notes'}); return null;");
    ASSERT_TRUE(holds("document.querySelector('.titlebar .brand').textContent === '(1) Trelvin'"));
    EXPECT_EQ(eval("return document.title;"), "(1) Trelvin");
    const auto badges = dock_->wait_for(1);
    ASSERT_FALSE(badges.empty());
    EXPECT_EQ(badges[0].properties, (nlohmann::ordered_json{{"count", 1}, {"count-visible", true}}));
    const auto seen = read_until([&] { return notifications(); }, [](const auto& n) { return !n.empty(); },
                                 250, std::chrono::milliseconds(40));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0][1], "Waiting for your approval: Write notes.txt");
    shot("attention-background-approval");

    // Looking at the tab takes the count and the badge away.
    eval("document.querySelectorAll('.rail .tab')[2].click(); return null;");
    EXPECT_TRUE(holds("document.querySelector('.titlebar .brand').textContent === 'Trelvin'"));
    const auto cleared = dock_->wait_for(2);
    ASSERT_EQ(cleared.size(), 2u);
    EXPECT_EQ(cleared[1].properties, (nlohmann::ordered_json{{"count", 0}, {"count-visible", false}}));
}

TEST_F(AttentionPage, TabsFinishingTogetherAreOneNotification) {
    configure(R"(on session/prompt
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"Done."}}
  reply {"stopReason":"end_turn"}
)");
    ASSERT_NO_FATAL_FAILURE(start_app());
    open_tab();
    std::vector<std::string> behind;
    for (int i = 0; i < 3; ++i) behind.push_back(open_tab());
    ASSERT_TRUE(holds("document.querySelectorAll('.rail .tab').length === 5"));
    eval("document.querySelectorAll('.rail .tab')[1].click(); return null;");
    ASSERT_TRUE(holds("document.querySelector('.rail li.active .tab-who') !== null"));
    // The shown tab's own turn is no notification.
    const std::string shown = invoke("list_agents")["value"]["active"].get<std::string>();

    std::string sends = "call('send_prompt', {session: " + json(shown).dump() + ", prompt: 'here'}); ";
    for (const auto& tab : behind)
        sends += "call('send_prompt', {session: " + json(tab).dump() + ", prompt: 'go'}); ";
    eval(sends + "return null;");
    ASSERT_TRUE(holds("document.querySelector('.titlebar .brand').textContent === '(3) Trelvin'"));
    const auto seen = read_until([&] { return notifications(); }, [](const auto& n) { return !n.empty(); },
                                 250, std::chrono::milliseconds(40));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0][0], "3 tabs finished") << seen[0][1];
    // Each tab behind has its line, by its agent's name; the shown one none.
    for (const auto& tab : invoke("list_agents")["value"]["sessions"]) {
        const std::string id = tab["id"].get<std::string>();
        if (tab["agent_name"] == "") continue;
        const std::string line = tab["agent_name"].get<std::string>() + " finished its turn";
        const bool named = seen[0][1].find(line) != std::string::npos;
        EXPECT_EQ(named, std::find(behind.begin(), behind.end(), id) != behind.end())
            << line << ": " << seen[0][1];
    }
    shot("attention-burst");
    // Nothing more comes of the same turns (waited past the burst's gathering).
    const auto later = read_until([&] { return notifications(); }, [](const auto& n) { return n.size() > 1; },
                                  40, std::chrono::milliseconds(50));
    EXPECT_EQ(later.size(), 1u);
}

// A workflow waiting in the tab the person looks at tells them there only;
// the same in a tab behind is a notification, named by that tab's title.
TEST_F(AttentionPage, AWorkflowWaitingInTheShownTabIsNoNotification) {
    configure("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n");
    ASSERT_NO_FATAL_FAILURE(make_repository());
    std::filesystem::create_directories(folder_ / ".trelvin" / "workflows");
    std::ofstream(folder_ / ".trelvin" / "workflows" / "ship.toml")
        << "name = \"Ship\"\n\n[[step]]\nid = \"go\"\nkind = \"approval\"\ntitle = \"Go\"\n"
           "message = \"Ship it?\"\napprover = \"person\"\n";
    ASSERT_NO_FATAL_FAILURE(start_app());
    open_tab();
    open_tab();
    ASSERT_TRUE(holds("document.querySelectorAll('.rail .tab').length === 3"));
    eval("document.querySelectorAll('.rail .tab')[1].click(); return null;");
    const json tabs = read_until([&] { return invoke("list_agents")["value"]; },
                                 [](const json& v) { return v["active"].is_string() && v["active"] != ""; }, 250);
    const std::string shown = tabs["active"].get<std::string>();
    std::string behind;
    for (const auto& tab : tabs["sessions"])
        if (tab["agent_name"] != "" && tab["id"] != shown) behind = tab["id"].get<std::string>();
    ASSERT_FALSE(behind.empty()) << tabs.dump();
    ASSERT_EQ(invoke("rename_session", {{"session", behind}, {"title", "Release notes"}})["ok"], true);

    const auto start = [&](const std::string& tab) {
        const json started =
            invoke("workflow_start", {{"session", tab}, {"id", "ship"}, {"note", ""}, {"reviewed", nullptr}});
        EXPECT_EQ(started["ok"], true) << started.dump();
    };
    // Each run waits for the person before the next starts, so the two
    // notices cannot come in one burst.
    const auto waiting = [&](const std::string& tab) {
        const json runs = read_until(
            [&] { return invoke("workflow_runs", {{"id", "ship"}})["value"]; },
            [&](const json& v) {
                return std::any_of(v.begin(), v.end(), [&](const json& r) {
                    return r.value("session", "") == tab && r.value("status", "") == "waiting";
                });
            },
            250);
        return runs.dump().find("\"waiting\"") != std::string::npos;
    };
    start(shown);
    ASSERT_TRUE(waiting(shown));
    start(behind);
    ASSERT_TRUE(waiting(behind));
    const auto seen = read_until([&] { return notifications(); }, [](const auto& n) { return !n.empty(); },
                                 250, std::chrono::milliseconds(40));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (std::vector<std::string>{"Release notes", "Ship: waiting for your approval"}));
    // Nothing more comes of the shown tab's run.
    const auto later = read_until([&] { return notifications(); }, [](const auto& n) { return n.size() > 1; },
                                  40, std::chrono::milliseconds(50));
    EXPECT_EQ(later.size(), 1u);
}

}  // namespace
