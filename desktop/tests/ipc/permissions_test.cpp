// The shell-plugin permissions resolved from the program's grant, and the
// check every call passes before any command runs.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ipc/capabilities.hpp"
#include "ipc/permissions.hpp"

namespace {

using trelvin::desktop::access_grant;
using trelvin::desktop::build_permission_authority;
using trelvin::desktop::CallOrigin;
using trelvin::desktop::Glob;
using trelvin::desktop::PermissionAuthority;
using trelvin::desktop::plugin_permissions;
using trelvin::desktop::resolve_grant;

// Built on first use and shared by the tests that only read it. It is const, so a test that wants
// other rules builds an authority of its own, as the deny test below does.
const PermissionAuthority& authority() {
    static const PermissionAuthority a = build_permission_authority();
    return a;
}

TEST(Permissions, TheAllowedTableComesOutAsGrantedPerPlugin) {
    const auto& allowed = authority().allowed;
    std::map<std::string, int> names_per_plugin;
    std::size_t rules = 0;
    for (const auto& [name, list] : allowed) {
        ASSERT_TRUE(name.starts_with("plugin:")) << name;
        // "plugin:" is 7 characters long, so the plugin's name runs from index 7 to the bar. For
        // "plugin:dialog|open" the bar is at 13, and substr(7, 6) gives "dialog".
        names_per_plugin[name.substr(7, name.find('|') - 7)]++;
        rules += list.size();
    }
    EXPECT_EQ(allowed.size(), 125u);
    // The rules outnumber the names by four because exactly four commands, checked below, hold two
    // rules instead of one.
    EXPECT_EQ(rules, 129u);
    const std::map<std::string, int> expected = {
        {"app", 8},           {"dialog", 3},  {"event", 4},   {"image", 5},   {"menu", 22},
        {"notification", 16}, {"opener", 2},  {"path", 8},    {"process", 2}, {"resources", 1},
        {"tray", 12},         {"updater", 4}, {"webview", 4}, {"window", 34}};
    // The counts add up to the 125 names above, so a command gained or lost in a grant shows here
    // under its plugin. Both totals and this map change together.
    EXPECT_EQ(names_per_plugin, expected);

    // Reached through two permissions each: two equal rules.
    for (const auto* twice : {"plugin:dialog|open", "plugin:window|internal_toggle_maximize",
                              "plugin:window|is_focused", "plugin:window|is_maximized"}) {
        // Asserted, not merely expected, because the next line indexes both entries. A missing
        // name makes at() throw and fails the test as well.
        ASSERT_EQ(allowed.at(twice).size(), 2u) << twice;
        EXPECT_EQ(allowed.at(twice)[0], allowed.at(twice)[1]) << twice;
    }
    for (const auto& [name, list] : allowed)
        for (const auto& rule : list) {
            // Without a remote URL a rule serves only the application's own pages, which is why
            // the remote calls in the check test below are refused even for granted commands.
            EXPECT_FALSE(rule.remote_url) << name;
            EXPECT_TRUE(rule.webviews.empty()) << name;
            EXPECT_FALSE(rule.scope_id) << name;
            // Must hold before index 3 is read. The first and last labels also pin the order in
            // which the grant lists its windows.
            ASSERT_EQ(rule.windows.size(), 4u) << name;
            EXPECT_EQ(rule.windows[0].text(), "main");
            EXPECT_EQ(rule.windows[3].text(), "quick");
        }
    EXPECT_TRUE(authority().denied.empty());
    EXPECT_TRUE(authority().command_scopes.empty());
    EXPECT_FALSE(authority().own_command_manifest);
}

// A scope belongs to a whole plugin and not to one command. The entries are compared as dumped
// text, so the form of each object counts as well as its pattern.
TEST(Permissions, OnlyTheOpenerHasAGlobalScopeWithItsFourUrlPatterns) {
    ASSERT_EQ(authority().global_scopes.size(), 1u);
    const auto* opener = authority().global_scope("opener");
    ASSERT_NE(opener, nullptr);
    ASSERT_EQ(opener->allow.size(), 4u);
    EXPECT_EQ(opener->allow[0].dump(), R"({"url":"mailto:*"})");
    EXPECT_EQ(opener->allow[1].dump(), R"({"url":"tel:*"})");
    EXPECT_EQ(opener->allow[2].dump(), R"({"url":"http://*"})");
    EXPECT_EQ(opener->allow[3].dump(), R"({"url":"https://*"})");
    EXPECT_TRUE(opener->deny.empty());
    // The dialog plugin has granted commands but no scope, and such a plugin is reported as a null
    // pointer, not as an empty scope.
    EXPECT_EQ(authority().global_scope("dialog"), nullptr);
}

// check_call gives either the list of matching rules or the refusal text. A command passes by
// having a rule for the calling window or by being the application's own and called from a local
// page.
TEST(Permissions, TheCheckLetsThroughExactlyWhatIsGranted) {
    const auto local = CallOrigin::local();
    const auto remote = CallOrigin::remote("http://127.0.0.1:5173/page.html");
    struct Case {
        const char* command;
        const char* window;
        CallOrigin origin;
        bool passes;
        // How many rules a passing call gets back. It is 2 for "plugin:dialog|open", which is
        // granted twice, and 0 for own commands, where an empty list still means the call passes.
        std::size_t rules;
    };
    const Case cases[] = {
        {"plugin:window|start_dragging", "main", local, true, 1},
        {"plugin:opener|reveal_item_in_dir", "pet", local, true, 1},
        {"plugin:dialog|open", "office", local, true, 2},
        {"plugin:window|set_size", "main", local, false, 0},
        {"plugin:window|show", "quick", local, false, 0},
        {"plugin:window|hide", "main", local, false, 0},
        {"plugin:opener|open_path", "main", local, false, 0},
        {"plugin:deep-link|get_current", "main", local, false, 0},
        {"plugin:global-shortcut|register", "main", local, false, 0},
        // The capture bar is none of the granted windows.
        {"plugin:event|listen", "capture", local, false, 0},
        {"plugin:window|start_dragging", "main", remote, false, 0},
        // Own commands need no rule from the application's pages, from any window.
        {"spend_caps", "capture", local, true, 0},
        {"no_such_command", "main", local, true, 0},
        {"spend_caps", "main", remote, false, 0},
    };
    for (const auto& c : cases) {
        // The same label is given for the window and for the webview in it. The origin is what
        // separates the two start_dragging cases from "main": local passes with one rule, remote
        // is refused.
        auto checked = authority().check_call(c.command, c.window, c.window, c.origin);
        EXPECT_EQ(checked.has_value(), c.passes) << c.command << " from " << c.window;
        if (checked)
            EXPECT_EQ(checked->size(), c.rules) << c.command;
        else
            EXPECT_EQ(checked.error(), std::string("Command ") + c.command + " not allowed by ACL");
    }
}

// The allow rules of one command are copied into the denied table, so both tables match the same
// call and only their precedence can decide it. The command has to be granted in the first place,
// or at() throws.
TEST(Permissions, ADenyRuleWinsOverAnAllowRule) {
    PermissionAuthority a = build_permission_authority();
    a.denied["plugin:window|close"] = a.allowed.at("plugin:window|close");
    EXPECT_EQ(a.check_call("plugin:window|close", "main", "main", CallOrigin::local()).error(),
              "Command plugin:window|close not allowed by ACL");
}

// A pattern has to cover the text from its first to its last character. A star takes any run,
// including an empty one, and a question mark takes one character.
TEST(Permissions, GlobsMatchWholeTexts) {
    const auto g = [](const char* p) { return Glob::url(p); };
    EXPECT_TRUE(g("mailto:*").matches("mailto:someone@example.com"));
    EXPECT_TRUE(g("https://*").matches("https://"));
    EXPECT_FALSE(g("https://*").matches("file:///etc/passwd"));
    // The text has two b's, so the stars can split it as "XX" and "YYb" or as "XXbYY" and nothing.
    // With a d at the end neither split helps, since the pattern must end on c.
    EXPECT_TRUE(g("a*b*c").matches("aXXbYYbc"));
    EXPECT_FALSE(g("a*b*c").matches("aXXbYYbcd"));
    EXPECT_TRUE(g("m?in").matches("main"));
    EXPECT_FALSE(g("main").matches("mainx"));
    EXPECT_TRUE(g("*").matches(""));
}

// Each part spoils one thing in a grant or catalogue that otherwise resolves, and resolve_grant
// must answer with an error instead of leaving the bad entry out.
TEST(Permissions, AGrantThatCannotBeResolvedIsRefused) {
    auto grant = access_grant();
    grant.windows.push_back("bad label");
    EXPECT_FALSE(resolve_grant(grant, plugin_permissions()));

    // Started afresh, since the bad window label from above would otherwise still be in the grant
    // and could be the error reported.
    grant = access_grant();
    grant.permissions.push_back("dialog:allow-everything");
    EXPECT_EQ(resolve_grant(grant, plugin_permissions()).error(),
              "unknown permission dialog:allow-everything");

    auto catalogue = plugin_permissions();
    // The default set now names itself. Resolving follows sets into sets, so the loop has to be
    // noticed and reported, or it would never end.
    catalogue["process"].default_set.push_back("process:default");
    EXPECT_EQ(resolve_grant(access_grant(), catalogue).error(), "the set process:default contains itself");
}

}  // namespace
