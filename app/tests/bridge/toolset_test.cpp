// The tab's tool set as the bridge builds it for each request.
#include "bridge/toolset.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "bridge/bridge_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace trelvin::app::bridge {
namespace {

namespace fs = std::filesystem;
using testing::TestApp;

// Creates the .trelvin folder when it is absent and replaces the whole of policy.toml, because
// std::ofstream truncates by default. The stream is a temporary, so the text is flushed and the
// file closed before the next statement asks for a tool set.
void write_policy(const fs::path& folder, const std::string& text) {
    fs::create_directories(folder / ".trelvin");
    std::ofstream(folder / ".trelvin" / "policy.toml") << text;
}

// The tests change what a request depends on (the policy on disk, the configuration, the copies
// file, the open tabs) and then ask the same AppToolsets again. Tab "A" has a folder and "bare"
// has none, so one test can show that a change tied to a folder leaves the other tab alone.
class ToolsetTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = std::make_shared<TestApp>(rt, dir.path());
        toolsets = std::make_shared<AppToolsets>(app);
        fs::create_directories(folder);
        app->open_tab("A", folder);
        app->open_tab("bare", std::nullopt);
    }

    std::expected<tools::ToolRegistry, acp::RequestFailure> toolset(std::optional<std::string> tab) {
        std::optional<Caller> caller;
        if (tab) caller = Caller{*tab};
        return rt.block_on(toolsets->tab_toolset(caller));
    }

    // Builds a new registry for each call, so the answer reflects the state at that moment. A
    // failed build comes back as "error: ..." text and does not stop the test.
    std::string call(const std::string& tab, const std::string& tool, ordered_json args) {
        auto registry = toolset(tab);
        if (!registry) return "error: " + registry.error().message;
        calls::CallContext context;
        context.tab_id = tab;
        return rt.block_on(registry->call_tool(tool, std::move(args), context)).text;
    }

    // The caller repeats one id with another state and expects the later entry to take effect. The
    // worktree is what ties the copy to a tab: it has to name that tab's folder.
    void copy_in_state(const std::string& id, db::CopyState state, const fs::path& worktree) {
        db::CopyEntry entry;
        entry.id = id;
        entry.source = "main";
        entry.name = "main_copy_" + id;
        entry.worktree = worktree;
        entry.space = dir.path();
        entry.state = state;
        db::save_copies(app->copies_path(), entry);
    }

    // The order of these members matters. The initializer of folder reads dir, and destruction
    // runs backwards: the fixture lets go of toolsets and app before the runtime ends, and the
    // directory goes last.
    trelvin::testing::TempDir dir;
    fs::path folder = dir.path() / "work";
    async::Runtime rt{2, 2};
    std::shared_ptr<TestApp> app;
    std::shared_ptr<AppToolsets> toolsets;
};

TEST(EffectiveDbPolicy, TheStricterOfTheConfiguredAndTheFolders) {
    trelvin::testing::TempDir dir;
    sql::Policy configured;
    configured.protected_tables = {"Users"};
    configured.max_rows = 1000;
    write_policy(
        dir.path(),
        "[policy]\nprotected_tables = [\"users\", \"orders\"]\nmax_rows = 200\nrequire_where = true\n");
    auto combined = effective_db_policy(configured, dir.path());
    ASSERT_TRUE(combined) << combined.error();
    // "Users" and "users" count as one table and the configured spelling is kept; "orders" is
    // added from the folder. For the row limit the smaller number wins: 200 against 1000.
    EXPECT_EQ(combined->protected_tables, (std::vector<std::string>{"Users", "orders"}));
    EXPECT_EQ(combined->max_rows, 200u);
    EXPECT_TRUE(combined->require_where);

    // An unset limit means no limit, not zero: without a folder it stays unset, and with one the
    // folder's 200 applies alone.
    configured.max_rows.reset();
    EXPECT_EQ(effective_db_policy(configured, std::nullopt)->max_rows, std::nullopt);
    EXPECT_EQ(effective_db_policy(configured, dir.path())->max_rows, 200u);
}

TEST_F(ToolsetTest, ABrokenFolderPolicyFailsEveryRequestOfThatTabOnly) {
    write_policy(folder, "[policy\n");
    auto broken = toolset("A");
    ASSERT_FALSE(broken);
    // This is JSON-RPC's code for an internal error.
    EXPECT_EQ(broken.error().code, -32603);
    // Compared with the loader's own answer and not with fixed text, so a new wording in the
    // parser does not break this test.
    EXPECT_EQ(broken.error().message, sql::load_policy(folder).error());
    EXPECT_TRUE(toolset("bare"));
    // Mended on disk: the next request sees it without any notice.
    write_policy(folder, "[policy]\nrequire_where = true\n");
    EXPECT_TRUE(toolset("A"));
}

TEST_F(ToolsetTest, TheConfiguredToolListNarrowsTheSetByMappedNames) {
    auto all = toolset("A");
    ASSERT_TRUE(all);
    EXPECT_GT(all->size(), 2u);
    config::Config config;
    config.tools = std::vector<std::string>{"read", "run_query"};
    app->set_config(config, {});
    // "read" adds nothing to this set, so one name is left.
    EXPECT_EQ(toolset("A")->names(), std::vector<std::string>{"run_query"});
    // An empty list differs from an unset one: unset leaves the full set, empty leaves no tool at
    // all.
    config.tools = std::vector<std::string>{};
    app->set_config(config, {});
    EXPECT_EQ(toolset("A")->size(), 0u);
}

TEST_F(ToolsetTest, ACopyHidesItsSourceUntilReadyAndASkippedOneLeavesIt) {
    config::Config config;
    config::ConnectionConfig main;
    main.driver = sql::Driver::postgres;
    main.host = "127.0.0.1";
    main.port = 1;
    main.database = "app";
    config.connections["main"] = main;
    app->set_config(config, {});
    // Searches the whole listing for "main", which also occurs in "main_copy_c1". A true result
    // therefore does not tell the source from its copy; where that matters, the exact text is
    // compared.
    auto sees_main = [&](const std::string& tab) {
        return call(tab, "list_connections", ordered_json::object()).find("main") != std::string::npos;
    };
    EXPECT_TRUE(sees_main("A"));
    copy_in_state("c1", db::CopyState::Skipped, folder);
    EXPECT_TRUE(sees_main("A"));
    // The same folder spelled another way. "sub" is never created, so the match cannot depend on
    // its being there.
    copy_in_state("c1", db::CopyState::Making, folder / "sub" / "..");
    EXPECT_FALSE(sees_main("A")) << "a copy in the making hides the source";
    EXPECT_TRUE(sees_main("bare")) << "other tabs keep the source";
    copy_in_state("c1", db::CopyState::Ready, folder);
    EXPECT_EQ(call("A", "list_connections", ordered_json::object()),
              "main: Postgres \u2014 this tab's own copy (main_copy_c1) \u2014 not connected\n");
    EXPECT_EQ(call("bare", "list_connections", ordered_json::object()),
              "main: Postgres \u2014 not connected\n");
    // Two requests of the tab share the one handle made for the copy.
    auto first = toolset("A");
    auto second = toolset("A");
    auto handle = rt.block_on(toolsets->copy_handles().take("c1"));
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->name, "main_copy_c1");
    // The first take received the handle, so this one comes back empty, yet it still counts as a
    // second mark.
    EXPECT_FALSE(rt.block_on(toolsets->copy_handles().take("c1")));
    // While its removal is under way the copy is opened for nobody, and its
    // source stays hidden.
    EXPECT_FALSE(sees_main("A"));
    rt.block_on(toolsets->copy_handles().unmark("c1"));
    EXPECT_FALSE(sees_main("A")) << "taken twice, marked until both end";
    rt.block_on(toolsets->copy_handles().unmark("c1"));
    EXPECT_TRUE(sees_main("A"));
    // A closed tab is served without a folder: no copy, the source again.
    app->close_tab("A");
    EXPECT_TRUE(sees_main("A"));
}

}  // namespace
}  // namespace trelvin::app::bridge
