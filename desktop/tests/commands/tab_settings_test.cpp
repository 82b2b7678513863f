// Closing tabs and spaces, renaming, and a tab's agent, level and
// auto-approval through the application's command table, with the state the
// running application builds.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "ipc/command_table.hpp"
#include "ipc/dispatcher.hpp"
#include "paths/paths.hpp"
#include "startup/services.hpp"
#include "startup/setup.hpp"
#include "support/answers.hpp"
#include "support/app_commands.hpp"
#include "support/loop_thread.hpp"
#include "support/recording_sink.hpp"
#include "testing/async_run.hpp"
#include "testing/test_home.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;

// Shared by the rename rows that break the name rule: a name of 33 letters, one holding a space
// and one holding a dot must all be refused with this same sentence.
constexpr const char* kBadName = "An agent name is one word: letters, digits, - and _ (up to 32).";

// Fixture that drives the commands through `run` and looks at their effects in three places: the
// answer itself, the record in tabs.json and the events in `sink_`. The answer is checked at once.
// The file and the events follow later, so the helpers for them poll with `eventually` instead of
// reading once.
class TabSettings : public trelvin::testing::AppCommandsTest {
protected:
    void SetUp() override {
        AppCommandsTest::SetUp();
        // The state must be in place before the first command runs. A fatal failure inside
        // `put_state` ends SetUp here, and gtest then skips the test body, so no test works on
        // half-built state.
        ASSERT_NO_FATAL_FAILURE(put_state());
        // The application opens with one tab.
        first_ = (*run("list_agents", ordered_json::object()))["active"].get<std::string>();
    }

    // A tab in `group` of the work folder, running `agent`; it becomes active.
    std::string new_tab(const std::string& group, const std::string& agent = "gemini") {
        // `folder_` is the space of each tab made here, so tabs differ only by group and agent.
        // Tests rely on the side effect that the newest tab is the active one. A failed creation
        // is reported as a test failure and gives an empty id.
        auto made = run("create_agent", {{"group", group}, {"space", folder_.string()}, {"acpAgent", agent}});
        EXPECT_TRUE(made) << made.error();
        return made ? (*made)["id"].get<std::string>() : std::string();
    }
    // Keeps list order and repeated groups, so comparing the result checks which tabs are left and
    // their order in one step.
    std::vector<std::string> groups(const ordered_json& list) {
        std::vector<std::string> out;
        for (const auto& t : list["sessions"]) out.push_back(t["group"].get<std::string>());
        return out;
    }
    // The tab's record in tabs.json once `key` holds `value` there (the file
    // is written after the answer); the record as it stands otherwise.
    ordered_json saved_when(const std::string& tab, const std::string& key, const ordered_json& value) {
        // Declared outside the lambda so that the last record read survives the wait. When the
        // value never arrives, the caller's own expectation then shows what the file really held.
        // If no record was found, the result is an empty object.
        ordered_json kept;
        trelvin::testing::eventually([&] {
            kept = saved(tab);
            // A key that is absent reads as null. Waiting for a null value is therefore met by a
            // record that lacks the key as well as by one that stores null.
            return kept.is_object() && kept.value(key, ordered_json()) == value;
        });
        return kept.is_object() ? kept : ordered_json::object();
    }
    // The tab's record in tabs.json, found by its agent name.
    ordered_json saved(const std::string& tab) {
        // The caller's id is translated into the tab's present agent name through `list_agents`,
        // because the search in the file goes by that name. It is looked up again on every call,
        // so a rename in between does no harm.
        std::string name;
        const auto listed = run("list_agents", ordered_json::object());
        for (const auto& t : (*listed)["sessions"])
            if (t["id"] == tab) name = t["agent_name"].get<std::string>();
        std::ifstream in(paths::config_dir() / "tabs.json");
        // With exceptions turned off, a file that is missing or only partly written parses to a
        // discarded value. That is neither an object nor an array, so the search returns null and
        // a polling caller simply tries again.
        const auto file = ordered_json::parse(in, nullptr, false);
        // Depth-first search through objects and arrays at any depth, so the test doesn't depend
        // on where tabs.json nests its tabs. The first record whose `agent_name` matches exactly
        // wins. It is a `std::function` because the lambda has to call itself.
        std::function<ordered_json(const ordered_json&)> find = [&](const ordered_json& v) -> ordered_json {
            if (v.is_object() && v.value("agent_name", ordered_json()) == name) return v;
            if (v.is_structured())
                for (const auto& item : v)
                    if (auto got = find(item); !got.is_null()) return got;
            return nullptr;
        };
        return find(file);
    }
    // The payloads of "session-event" that are a bare tab id.
    std::vector<std::string> gone_events() {
        std::vector<std::string> out;
        const auto delivered = sink_.wait_for(0).value();
        // The same event name also carries whole tab records as objects, which `announced` looks
        // at. The payload's type is what tells the two apart.
        for (const auto& d : delivered)
            if (d.event == "session-event" && d.payload.is_string())
                out.push_back(d.payload.get<std::string>());
        return out;
    }

    // Events reach the window through its loop, after the command's answer.
    bool last_gone_is(const std::string& id) {
        // Only the newest bare id counts, so an earlier event with the same id followed by a
        // different one doesn't pass. In the closing tests the expected id is that of the tab left
        // active, not of the tab that was closed.
        return trelvin::testing::eventually([&] {
            const auto gone = gone_events();
            return !gone.empty() && gone.back() == id;
        });
    }

    struct Answer {
        std::string command;
        ordered_json args;
        std::optional<std::string> error;  // none: the answer is null
    };
    // Runs the rows in order against the same state, so a row may build on the renames before it.
    // The whole result is compared: a success with an unexpected value fails just as a wrong error
    // sentence does, and the trace names the row.
    void expect_answers(const std::vector<Answer>& answers) {
        for (const auto& a : answers) {
            SCOPED_TRACE(a.command + " " + a.args.dump());
            const auto got = run(a.command, a.args);
            if (a.error)
                EXPECT_EQ(got, CommandResult(std::unexpected(*a.error)));
            else
                EXPECT_EQ(got, CommandResult(nullptr));
        }
    }
    // Whether a tab's record passing `match` reaches the window in a
    // "session-event".
    bool announced(const std::function<bool(const ordered_json&)>& match) {
        // One matching record anywhere among the events is enough, including one delivered before
        // the call. `match` therefore has to name something that only the awaited change produces,
        // such as the new title together with the tab's id.
        return trelvin::testing::eventually([&] {
            for (const auto& info : events("session-event"))
                if (info.is_object() && match(info)) return true;
            return false;
        });
    }

    std::string first_;
};

TEST_F(TabSettings, ClosingTheLastTabOpensAFreshOneInTheRememberedFolder) {
    struct Case {
        const char* name;
        bool folder_gone;
        std::string group;
        ordered_json path;
    };
    // Each case closes the only tab, the fresh tab of the case before.
    std::string tab = new_tab("only");
    // Closing the start-up tab leaves `tab` as the only one, which each case needs. Its group is
    // "only", while the replacement is expected in "work" or "main", so a group copied from the
    // closed tab would be noticed.
    ASSERT_TRUE(run("close_session", {{"session", first_}, {"archive", false}}));
    for (const Case& c : std::vector<Case>{{"remembered folder", false, "work", folder_.string()},
                                           {"folder gone", true, "main", nullptr}}) {
        SCOPED_TRACE(c.name);
        // The folder isn't restored afterwards, so this case has to stay last. With the folder
        // gone, the fresh tab is expected in group "main" with a null path.
        if (c.folder_gone) fs::remove_all(folder_);
        auto closed = run("close_session", {{"session", tab}, {"archive", false}});
        ASSERT_TRUE(closed) << closed.error();
        ASSERT_EQ((*closed)["sessions"].size(), 1u);
        const auto& fresh = (*closed)["sessions"][0];
        EXPECT_EQ(fresh["title"], "New session");
        EXPECT_EQ(fresh["group"], c.group);
        EXPECT_EQ(fresh["path"], c.path);
        EXPECT_NE(fresh["acp_agent"], nullptr);  // the default agent
        EXPECT_EQ((*closed)["active"], fresh["id"]);
        EXPECT_NE(fresh["id"], tab);
        EXPECT_TRUE(last_gone_is(fresh["id"].get<std::string>()));
        // The id is copied out because `fresh` refers into `closed`, which ends with this pass. It
        // comes after the checks above, which still need the old id to prove that the tab is a new
        // one.
        tab = fresh["id"].get<std::string>();
    }
}

TEST_F(TabSettings, ClosingTheActiveTabActivatesTheFirstOfItsSpace) {
    const std::string a1 = new_tab("a");
    const std::string b1 = new_tab("b");
    const std::string a2 = new_tab("a");
    const std::string a3 = new_tab("a");
    // The rail holds main, a1, b1, a2, a3, and a3 is active as the newest. Closing it must
    // activate a1, the first tab of group "a", rather than its neighbour a2 or the first tab of
    // the whole list.
    auto closed = run("close_session", {{"session", a3}, {"archive", false}});
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_EQ((*closed)["active"], a1);
    EXPECT_EQ(groups(*closed), (std::vector<std::string>{"main", "a", "b", "a"}));
    // Closing a tab that is not active leaves the active one.
    closed = run("close_session", {{"session", b1}});
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_EQ((*closed)["active"], a1);
    EXPECT_TRUE(last_gone_is(a1));
    (void)a2;
}

TEST_F(TabSettings, ClosingASpaceComparesTheGroupExactly) {
    new_tab("main");
    new_tab("other");
    new_tab("main");
    struct Case {
        std::string group;
        std::vector<std::string> left;
    };
    // The start-up tab is in "main" too, so four tabs exist. "Main" and "nobody" match no group
    // and must succeed without closing anything, which is why they come before "main", which
    // removes three tabs and leaves "other".
    for (const Case& c : std::vector<Case>{{"Main", {"main", "main", "other", "main"}},
                                           {"nobody", {"main", "main", "other", "main"}},
                                           {"main", {"other"}}}) {
        SCOPED_TRACE(c.group);
        auto closed = run("close_space", {{"group", c.group}, {"archive", nullptr}});
        ASSERT_TRUE(closed) << closed.error();
        EXPECT_EQ(groups(*closed), c.left);
    }
}

TEST_F(TabSettings, RenamesTrimAndRefuseWithTheirSentences) {
    const std::string tab = new_tab("a");
    const std::string other = new_tab("a");
    ASSERT_TRUE(run("rename_agent", {{"session", other}, {"name", "Bob"}}));
    // Order matters in these rows. The blank title on an unknown session shows that the title is
    // checked before the session. "BOB" collides with "Bob" regardless of case, and the refusal
    // repeats the name as typed. The last row changes "Bob" to "bob" on the same tab, so a tab's
    // own name is no collision.
    const std::vector<Answer> cases = {
        {"rename_session", {{"session", "no-such"}, {"title", " \t "}}, "Name cannot be empty."},
        {"rename_session", {{"session", "no-such"}, {"title", "x"}}, "No such session."},
        {"rename_session", {{"session", tab}, {"title", "  my work  "}}, std::nullopt},
        {"rename_agent",
         {{"session", tab}, {"name", "EVERYONE"}},
         "EVERYONE is reserved: pick another name."},
        {"rename_agent", {{"session", tab}, {"name", std::string(33, 'a')}}, kBadName},
        {"rename_agent", {{"session", tab}, {"name", "a b"}}, kBadName},
        {"rename_agent", {{"session", tab}, {"name", "a.b"}}, kBadName},
        {"rename_agent", {{"session", tab}, {"name", "BOB"}}, "Another tab is already called BOB."},
        {"rename_agent", {{"session", "no-such"}, {"name", "carol"}}, "No such tab."},
        {"rename_agent", {{"session", tab}, {"name", "  carol  "}}, std::nullopt},
        {"rename_agent", {{"session", other}, {"name", "bob"}}, std::nullopt},
    };
    expect_answers(cases);
    auto listed = *run("list_agents", ordered_json::object());
    // Index 0 is the start-up tab, so `tab` is at 1 and `other` at 2. The refused renames must
    // have left no trace in these final names.
    EXPECT_EQ(listed["sessions"][1]["title"], "my work");
    EXPECT_EQ(listed["sessions"][1]["agent_name"], "carol");
    EXPECT_EQ(listed["sessions"][2]["agent_name"], "bob");
}

TEST_F(TabSettings, ARenamedTitleReachesTheWindowAndTabsJsonTrimmed) {
    const std::string tab = new_tab("a");
    // Spaces and tabs are trimmed at both ends only: the two spaces inside "my  work" must survive
    // in the file and in the event.
    ASSERT_EQ(run("rename_session", {{"session", tab}, {"title", " \t my  work \t "}}),
              CommandResult(nullptr));
    // A conversation never stored: the title lives in memory and tabs.json.
    EXPECT_EQ(saved_when(tab, "title", "my  work")["store_id"], nullptr);
    EXPECT_TRUE(announced(
        [&](const ordered_json& info) { return info["id"] == tab && info["title"] == "my  work"; }));
}

TEST_F(TabSettings, TheManagerTabIsRenamedLikeAnyTab) {
    const std::string tab = new_tab("a");
    ASSERT_TRUE(run("rename_agent", {{"session", tab}, {"name", "bob"}}));
    auto opened = run("manager_session", {{"agent", "acp:gemini"}});
    ASSERT_TRUE(opened) << opened.error();
    const std::string manager = opened->get<std::string>();
    // The manager tab is outside the rail: it is found by its id, and it is
    // not among the tabs whose names a rename must avoid.
    const std::vector<Answer> cases = {
        {"rename_session", {{"session", manager}, {"title", "  Boss  "}}, std::nullopt},
        {"rename_agent", {{"session", manager}, {"name", "BOB"}}, "Another tab is already called BOB."},
        {"rename_agent", {{"session", manager}, {"name", " boss "}}, std::nullopt},
        {"rename_agent", {{"session", tab}, {"name", "Boss"}}, std::nullopt},
    };
    expect_answers(cases);
    // Title and agent name are set by two separate commands, so only a record sent after both
    // renames can match.
    EXPECT_TRUE(announced([&](const ordered_json& info) {
        return info["id"] == manager && info["title"] == "Boss" && info["agent_name"] == "boss";
    }));
    const auto listed = run("list_agents", ordered_json::object());
    ASSERT_TRUE(listed) << listed.error();
    for (const auto& t : (*listed)["sessions"]) EXPECT_NE(t["id"], manager);
}

TEST_F(TabSettings, ATabMovedToBypassAndBackToAskStopsAutoApproving) {
    // `error` set means a refusal, and then `shown` and `auto_approve` aren't read. Otherwise
    // `shown` is the level expected in both the answer and the file.
    struct Step {
        std::string agent;
        std::string level;
        std::optional<std::string> error;
        ordered_json shown;
        bool auto_approve;
    };
    // A mode id of the tab's own agent sets the level it stands for.
    const std::vector<Step> steps = {
        {"gemini", "bypass", std::nullopt, "bypass", true},
        {"gemini", "ask", std::nullopt, "ask", false},
        {"gemini", "Bypass", "No such level.", nullptr, false},
        {"claude", "bypass", std::nullopt, "bypass", false},
        {"claude", "default", std::nullopt, "ask", false},
        {"claude", "bypassPermissions", std::nullopt, "bypass", false},
        {"codex", "agent-full-access", std::nullopt, "bypass", false},
        {"gemini", "bypassPermissions", "No such level.", nullptr, false},
    };
    // One tab per agent, made at its first step and reused, so each step starts from the level the
    // one before left. That is how gemini's "ask" proves that the auto-approval switched on by
    // "bypass" goes off again. For claude and codex it stays off even at "bypass".
    std::map<std::string, std::string> tabs;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.agent + " " + s.level);
        if (!tabs.contains(s.agent)) tabs[s.agent] = new_tab("a", s.agent);
        const auto got = run("set_tab_level", {{"session", tabs[s.agent]}, {"level", s.level}});
        if (s.error) {
            EXPECT_EQ(got, CommandResult(std::unexpected(*s.error)));
            // A refusal carries no tab record, so the checks below would have nothing to read.
            continue;
        }
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ((*got)["auto_approve"], s.auto_approve);
        // The rail shows the level the tab works at.
        EXPECT_EQ((*got)["level"], s.shown);
        auto kept = saved_when(tabs[s.agent], "opened_level", s.shown);
        EXPECT_EQ(kept["opened_level"], s.shown);
        EXPECT_EQ(kept["auto_approve"], s.auto_approve);
    }
    // The agent's own mode follows the level the tab shows.
    EXPECT_NE(saved_when(tabs["claude"], "opened_level", "bypass")["hosted_prefs"].dump().find(
                  "\"bypassPermissions\""),
              std::string::npos);
    // Both the session and the level are wrong here, and the answer names the tab: the session is
    // looked up before the level is judged.
    EXPECT_EQ(run("set_tab_level", {{"session", "no-such"}, {"level", "Bypass"}}),
              CommandResult(std::unexpected(std::string("No such tab."))));
}

TEST_F(TabSettings, AutoApproveAndKindChangeOnlyWhatTheyName) {
    EXPECT_EQ(run("set_auto_approve", {{"session", "no-such"}, {"on", true}}),
              CommandResult(std::unexpected(std::string("No session is available."))));
    const std::string tab = new_tab("a", "gemini");
    ASSERT_TRUE(run("set_tab_level", {{"session", tab}, {"level", "bypass"}}));
    // With no session given, the command acts on the active tab, which is `tab` as the newest.
    // Switching auto-approval off must leave the opened level at "bypass", as the saved record
    // shows.
    auto off = run("set_auto_approve", {{"on", false}});
    ASSERT_TRUE(off) << off.error();
    EXPECT_EQ((*off)["auto_approve"], false);
    EXPECT_EQ(saved_when(tab, "auto_approve", false)["opened_level"], "bypass");

    auto kind = run("set_session_kind", {{"session", tab}, {"kind", "trelvin"}, {"acpAgent", "codex"}});
    ASSERT_TRUE(kind) << kind.error();
    EXPECT_EQ((*kind)["acp_agent"], "codex");
    EXPECT_FALSE(run("set_session_kind", {{"session", tab}, {"kind", "other"}, {"acpAgent", "claude"}}));
    // The refused call before this one asked for claude. This one names no session, so it reaches
    // the active tab, and the agent must still be codex.
    auto same = run("set_session_kind", {{"kind", "claudecode"}, {"acpAgent", "codex"}});
    ASSERT_TRUE(same) << same.error();
    EXPECT_EQ((*same)["acp_agent"], "codex");
}

TEST_F(TabSettings, PreparingATabKeepsItsModelAndModeForItsAgent) {
    EXPECT_EQ(run("prepare_tab", {{"session", "no-such"}, {"model", "m"}}),
              CommandResult(std::unexpected(std::string("No such tab."))));

    struct Case {
        std::string agent;
        ordered_json model;
        ordered_json permissions;
        std::string prefs;  // hosted_prefs in tabs.json afterwards
        ordered_json level;
        bool auto_approve;
    };
    // " opus " is trimmed and the blank model is dropped. "bypass" becomes a mode in claude's
    // preferences, but for gemini it turns on auto-approval and leaves the preferences empty. The
    // preferences are compared as text, and `ordered_json` keeps insertion order, so "mode" before
    // "model" is part of what is expected.
    const std::vector<Case> cases = {
        {"claude", " opus ", "bypass", R"({"mode":"bypassPermissions","model":"opus"})", "bypass", false},
        {"gemini", "  ", "bypass", "{}", "bypass", true},
        // A mode id of the agent's own is kept as it is; the level stays.
        {"claude", nullptr, " plan ", R"({"mode":"plan"})", nullptr, false},
        {"codex", nullptr, nullptr, "{}", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.agent + " " + c.permissions.dump());
        // Each case gets its own tab, as claude appears twice and the second case expects neither
        // the model nor the level of the first.
        const std::string tab = new_tab("prep", c.agent);
        // Counted before the command so that the search below can start at this index and pass
        // over events for this tab that had already been delivered.
        const std::size_t events_before = sink_.wait_for(0).value().size();
        ASSERT_EQ(run("prepare_tab", {{"session", tab}, {"model", c.model}, {"permissions", c.permissions}}),
                  CommandResult(nullptr));
        const auto kept = saved_when(tab, "opened_level", c.level);
        EXPECT_EQ(kept["hosted_prefs"].dump(), c.prefs);
        EXPECT_EQ(kept["auto_approve"], c.auto_approve);
        EXPECT_TRUE(trelvin::testing::eventually([&] {
            const auto delivered = sink_.wait_for(0).value();
            for (std::size_t i = events_before; i < delivered.size(); ++i)
                if (delivered[i].event == "session-event" && delivered[i].payload.is_object() &&
                    delivered[i].payload["id"] == tab)
                    return true;
            return false;
        }));
    }
}

}  // namespace
}  // namespace trelvin::desktop
