// The commands an agent may call and run, as listed to it, and how a call's
// arguments are fitted to the calling tab.
#include "app_control/catalogue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>

namespace {

using namespace trelvin::app::app_control;
using trelvin::json::ordered_json;

// Checks the catalogue from two sides: the text an agent is shown, and the entries behind it. A
// line is a dash and the name, with the arguments in brackets where there are some, so "-
// connections" stands beside "- run_sql(connection, sql)". The total and both ends are pinned, so
// adding, dropping or moving an entry at either end means changing this test as well.
TEST(Catalogue, TheListingHasALinePerEntryInOrder) {
    const auto lines = catalogue_listing();
    ASSERT_EQ(lines.size(), 195u);
    EXPECT_EQ(lines.front(), "- connections");
    EXPECT_EQ(lines.back(), "- notify(title, body)");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "- run_sql(connection, sql)"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "- summarize_chat(id, agent)"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "- create_agent(group, space)"), lines.end());
    // Matching on the prefix also catches a "models" entry that takes arguments, which a search
    // for the bare line would miss.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("- models"); }),
              0);
    // A set drops repeats, so a name entered twice would leave fewer than 195 here even though the
    // listing still had 195 lines.
    std::set<std::string_view> names;
    for (const auto& entry : app_command_catalogue()) names.insert(entry.name);
    EXPECT_EQ(names.size(), 195u) << "a command is listed twice";
}

TEST(Catalogue, NamesMatchExactly) {
    struct Case {
        std::string_view name;
        bool entry, ui;
    };
    // The near misses differ from a real name by one thing: a capital, a trailing space or dot, a
    // missing last letter. They must miss, because a lookup that trimmed or folded case would
    // accept names the listing does not show. A dotted name such as "panel.visuals" is a UI
    // command and has no catalogue entry.
    const Case cases[] = {
        {"run_sql", true, false},
        {"Run_sql", false, false},
        {"run_sql ", false, false},
        {"run_sq", false, false},
        {"", false, false},
        {"models", false, false},
        {"write_workspace_file", false, false},
        {"open_file_beside", true, false},
        {"panel.visuals", false, true},
        {"settings.import", false, true},
        {"app.import-conductor", false, true},
        {"Panel.visuals", false, false},
        {"panel.visuals ", false, false},
        {"panel", false, false},
        {"settings.import.", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(find_catalogue_entry(c.name) != nullptr, c.entry) << c.name;
        EXPECT_EQ(is_ui_command(c.name), c.ui) << c.name;
    }
    EXPECT_EQ(find_catalogue_entry("run_sql")->args, "connection, sql");
    EXPECT_EQ(ui_commands().size(), 59u);
    EXPECT_EQ(ui_commands().front(), "panel.visuals");
    EXPECT_EQ(ui_commands().back(), "settings.import");
}

// scope_call_args returns either the arguments to send on or the text of a refusal. It decides
// from the command, the caller's tab, which may be absent, and the tab on screen.
TEST(ScopeCallArgs, SessionIsFilledInAndTheViewIsTheLookersOnly) {
    const std::string elsewhere =
        "` acts on the tab the person is looking at, which is not yours. Use your own tools in your folder, "
        "open_tabs for new tabs, or a command that names the tab.";
    using Out = std::expected<ordered_json, std::string>;
    // std::unexpect builds the error side directly; a plain string could be taken for a JSON
    // value, which is the success side.
    auto refused = [&](std::string_view command) {
        return Out(std::unexpect, "`" + std::string(command) + elsewhere);
    };
    const std::optional<std::string> t1 = "t1", none = std::nullopt;
    struct Case {
        const char* command;
        ordered_json args;
        std::optional<std::string> caller;
        const char* on_screen;
        Out want;
    };
    const ordered_json sql = {{"connection", "db"}, {"sql", "select 1"}};
    // With caller t1 and t2 on screen, run_sql is refused; with t1 on screen its arguments pass
    // unchanged. For stop_turn a null session counts as missing and becomes "t1", while an
    // explicit "t9" is kept. The order of checks shows in the value 5: with a tab the complaint is
    // about the object, without one it is about the missing session. create_agent passes from
    // another tab if both space and group are given, and a null group counts as not given.
    const Case cases[] = {
        {"run_sql", sql, t1, "t2", refused("run_sql")},
        {"run_sql", sql, t1, "t1", sql},
        {"run_sql", sql, none, "t1", refused("run_sql")},
        {"stop_turn", ordered_json::object(), t1, "t2", ordered_json{{"session", "t1"}}},
        {"stop_turn", {{"session", nullptr}}, t1, "t2", ordered_json{{"session", "t1"}}},
        {"stop_turn", {{"session", "t9"}}, t1, "t2", ordered_json{{"session", "t9"}}},
        {"stop_turn", {{"session", "t9"}}, none, "t2", ordered_json{{"session", "t9"}}},
        {"stop_turn", {{"extra", 1}}, t1, "t2", ordered_json{{"extra", 1}, {"session", "t1"}}},
        {"stop_turn", 5, t1, "t2", Out(std::unexpect, "`args` must be an object.")},
        {"skills", nullptr, t1, "t2", Out(std::unexpect, "`args` must be an object.")},
        {"stop_turn", ordered_json::object(), none, "t2",
         Out(std::unexpect, "`stop_turn` needs `session`: which tab it is about.")},
        {"stop_turn", 5, none, "t2",
         Out(std::unexpect, "`stop_turn` needs `session`: which tab it is about.")},
        {"create_agent",
         {{"space", "s"}, {"group", "g"}},
         t1,
         "t2",
         ordered_json{{"space", "s"}, {"group", "g"}}},
        {"create_agent", {{"group", "g"}}, t1, "t2", refused("create_agent")},
        {"create_agent", {{"space", "s"}, {"group", nullptr}}, t1, "t2", refused("create_agent")},
        {"create_agent", {{"group", "g"}}, t1, "t1", ordered_json{{"group", "g"}}},
        {"write_workspace_file", {{"path", "a"}}, t1, "t2", refused("write_workspace_file")},
        {"write_workspace_file", {{"path", "a"}}, t1, "t1", ordered_json{{"path", "a"}}},
        {"connections", 5, none, "t1", ordered_json(5)},
        {"no_such_command", {{"session", nullptr}}, none, "t1", ordered_json{{"session", nullptr}}},
        // A looking caller still gets its session filled in.
        {"git_log", {{"limit", 5}}, t1, "t1", ordered_json{{"limit", 5}, {"session", "t1"}}},
    };
    // Comparing whole expected values checks the outcome and its content together: arguments never
    // equal a refusal, whatever the text.
    for (const Case& c : cases)
        EXPECT_EQ(scope_call_args(c.command, c.args, c.caller, c.on_screen), c.want)
            << c.command << " " << c.args.dump() << " from " << c.caller.value_or("(no tab)");
}

}  // namespace
