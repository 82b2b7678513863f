// The New tab dialog and the window's keys in the real window on a private
// X server, driven as a person would: each kind of tab (chat, folder, git
// worktree on a named or a named-for-it branch, remote over SSH) with the
// fake agent and what the backend then holds of it; then the keyboard:
// typing after Ctrl+T stays in the dialog, Escape closes it, Ctrl+1…9 and
// Ctrl+Tab walk the rail's order, Ctrl+W closes the tab and Ctrl+Q quits.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/workspace_page.hpp"
#include "testing/run_child.hpp"

namespace {

using trelvin::testing::read_until;
using json = nlohmann::json;

class NewTabDialog : public trelvin::testing::WorkspacePage {
protected:
    void choose(const std::string& selector, const std::string& value) {
        eval("const s = document.querySelector(" + json(selector).dump() + "); s.value = " +
             json(value).dump() + "; s.dispatchEvent(new Event('change', {bubbles: true})); return null;");
    }

    json tabs() { return invoke("list_agents")["value"]; }
};

struct Row {
    const char* name;
    const char* kind;
    // Field selector and text, typed in order.
    std::vector<std::pair<std::string, std::string>> typed;
};

TEST_F(NewTabDialog, EachKindOfTabIsMadeFromTheDialog) {
    configure("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n");
    ASSERT_NO_FATAL_FAILURE(make_repository());
    ASSERT_NO_FATAL_FAILURE(start_app());
    const std::string folder = folder_.string();
    const std::vector<Row> rows = {
        {"chat", "chat", {}},
        {"folder", "local", {{".new-tab-folder", folder}}},
        {"worktree on a named branch",
         "worktree",
         {{".new-tab-folder", folder}, {".new-tab-branch", "fix-login"}}},
        {"worktree on a branch named for it", "worktree", {{".new-tab-folder", folder}}},
        {"remote", "remote", {{".new-tab-host", "me@build.example"}, {".new-tab-remote-path", "/srv/app"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t before = tabs()["sessions"].size();
        click(".rail .new-tab");
        ASSERT_TRUE(shows("[role=dialog][aria-modal=true].new-tab-dialog"));
        click(std::string("input[name=kind][value=") + row.kind + "]");
        // A kind picked with the pointer takes the keys on to its path.
        if (!row.typed.empty())
            EXPECT_TRUE(holds("document.activeElement.matches(" + json(row.typed[0].first).dump() + ")"));
        ASSERT_TRUE(shows(".new-tab-agent option[value=fake]"));
        choose(".new-tab-agent", "fake");
        for (const auto& [field, text] : row.typed) {
            ASSERT_TRUE(shows(field));
            type_into(field, text);
        }
        click(".new-tab-create");
        ASSERT_TRUE(holds("document.querySelector('.new-tab-dialog') === null"))
            << text_of(".new-tab-dialog .error");
        const json list = read_until([&] { return tabs(); },
                                     [&](const json& l) { return l["sessions"].size() == before + 1; }, 500);
        ASSERT_EQ(list["sessions"].size(), before + 1);
        const json tab = list["sessions"].back();
        EXPECT_EQ(list["active"], tab["id"]);
        // The new tab's composer has the keys.
        EXPECT_TRUE(holds("document.activeElement.matches('.composer textarea')"));
        EXPECT_EQ(tab["acp_agent"], "fake");
        EXPECT_EQ(tab["chat"], std::string(row.kind) == "chat");
        const std::string kind = row.kind;
        if (kind == "local") {
            EXPECT_EQ(tab["path"], folder);
            EXPECT_EQ(tab["group"], "project");
            EXPECT_EQ(tab["branch"], nullptr);
        } else if (kind == "worktree") {
            // A checkout of its own, never the project's.
            ASSERT_TRUE(tab["path"].is_string());
            EXPECT_NE(tab["path"], folder);
            EXPECT_TRUE(std::filesystem::exists(tab["path"].get<std::string>() + "/.git"));
            const std::string branch = tab["branch"].is_string() ? tab["branch"].get<std::string>() : "";
            if (row.typed.size() == 2) {
                EXPECT_EQ(branch, "fix-login");
            } else {
                EXPECT_FALSE(branch.empty());
            }
        } else if (kind == "remote") {
            EXPECT_EQ(tab["remote"], json({{"host", "me@build.example"}, {"path", "/srv/app"}}));
        } else {
            EXPECT_EQ(tab["group"], "Chats");
        }
        shot(std::string("new-tab-") + row.kind);
    }
}

struct KeyStep {
    const char* keys;
    // The agent name of the tab then active, or the page test that must then hold.
    std::string active;
    std::string holds;
};

TEST_F(NewTabDialog, TheKeyboardWalksTheRailAndKeepsToTheDialog) {
    configure("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n");
    ASSERT_NO_FATAL_FAILURE(start_app());
    // The first tab, then three made in the order folder, chat, folder: the
    // rail shows the folder's two tabs together, above the chat.
    ASSERT_TRUE(holds("document.querySelectorAll('.rail .tab').length === 1"));
    const std::string first = tabs()["sessions"][0]["agent_name"];
    std::vector<std::string> names;
    for (const json& args : {json{{"space", folder_.string()}, {"group", "project"}}, json{{"chat", "chat"}},
                             json{{"space", folder_.string()}, {"group", "project"}}}) {
        json with = args;
        with["acpAgent"] = "fake";
        const json made = invoke("create_agent", with);
        ASSERT_EQ(made["ok"], true) << made.dump();
        names.push_back(made["value"]["agent_name"]);
    }
    ASSERT_TRUE(holds("document.querySelectorAll('.rail .tab').length === 4")) << tabs().dump();
    click(".rail .tab");
    ASSERT_TRUE(shows(".composer textarea"));
    const std::string composer_empty = "document.querySelector('.composer textarea').value === ''";
    const std::string in_dialog = "document.activeElement.closest('.new-tab-dialog') !== null";
    const std::vector<KeyStep> steps = {
        // The keys start in the dialog's first field, on the kind it has chosen.
        {"ctrl+t", "", "document.activeElement.matches('.new-tab-dialog input[name=kind]:checked')"},
        {"h i", "", in_dialog + " && " + composer_empty},
        {"Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab", "", in_dialog},
        {"shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab", "", in_dialog},
        // Nothing moves behind the dialog.
        {"ctrl+2", first, in_dialog},
        {"ctrl+Tab", first, in_dialog},
        {"Escape", "", "document.querySelector('.new-tab-dialog') === null"},
        {"ctrl+2", names[0], ""},
        {"ctrl+3", names[2], ""},
        {"ctrl+4", names[1], ""},
        {"ctrl+1", first, ""},
        {"ctrl+shift+Tab", names[1], ""},
        {"ctrl+Tab", first, ""},
        {"ctrl+Tab", names[0], ""},
        {"ctrl+w", "", "document.querySelectorAll('.rail .tab').length === 3"},
    };
    for (const KeyStep& step : steps) {
        SCOPED_TRACE(step.keys);
        press(step.keys);
        if (!step.holds.empty()) {
            EXPECT_TRUE(holds(step.holds));
        }
        if (step.active.empty()) continue;
        const json active = read_until(
            [&] {
                const json list = tabs();
                for (const json& tab : list["sessions"])
                    if (tab["id"] == list["active"]) return tab["agent_name"];
                return json();
            },
            [&](const json& name) { return name == step.active; }, 500);
        EXPECT_EQ(active, step.active);
    }
    EXPECT_TRUE(holds(composer_empty));
    // The closed tab was the one shown.
    for (const json& tab : tabs()["sessions"]) EXPECT_NE(tab["agent_name"], names[0]);
    // A tab made next never takes the closed tab's name.
    EXPECT_NE(invoke("create_agent", {{"chat", "chat"}, {"acpAgent", "fake"}})["value"]["agent_name"], names[0]);
    // With no agent at work, Ctrl+Q quits without a question.
    press("ctrl+q");
    EXPECT_TRUE(app_->wait(std::chrono::seconds(10)));
}

}  // namespace
