// workflow_share through the command table from any window, on the state the
// running application assembles, with the real identifier list: the user
// name and a configured connection whose host and user must not travel. The
// shared texts are read back and imported as a receiver would.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "paths/paths.hpp"
#include "support/app_commands.hpp"
#include "testing/scoped_env.hpp"
#include "util/version.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using trelvin::testing::shown;

ordered_json step(std::string id, std::string kind, std::string title) {
    return {
        {"id", std::move(id)}, {"kind", std::move(kind)}, {"title", std::move(title)}, {"icon", "wrench"}};
}

ordered_json ship_record() {
    ordered_json build = step("build", "agent", "Build");
    build["instructions"] = "Build the release.";
    ordered_json test = step("test", "check", "Test");
    test["check"] = "make test";
    return {{"id", "ship"}, {"name", "Ship It"}, {"steps", {build, test}}};
}

class WorkflowShare : public trelvin::testing::AppCommandsTest {
protected:
    // A fatal failure inside a helper only leaves that helper; the macro makes SetUp stop as well.
    // The host and user in the second argument are values the tests later look for in the shared
    // text.
    void SetUp() override {
        AppCommandsTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(start_with_fake_agent(
            "on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n",
            "\n[connections.orders]\ndriver = \"postgres\"\nhost = \"db.corp.internal\"\n"
            "user = \"appsvc\"\ndatabase = \"ledger\"\n"));
    }
    // Imports the shared text as a receiver's personal workflow `id`.
    CommandResult import(const ordered_json& shared, const std::string& id) {
        return run("workflow_import", {{"text", shared["text"]}, {"id", id}, {"scope", "personal"}});
    }
    // As a member this is in place before SetUp starts the application and is undone only after
    // TearDown, so the whole run sees `zorblat` as the user name.
    trelvin::testing::ScopedEnv user_{"USER", "zorblat"};
};

TEST_F(WorkflowShare, AnyWindowGetsTheTextWithNothingWrittenOrSent) {
    for (const char* window : {"main", "pet", "preview-1"}) {
        const auto shared = run("workflow_share", {{"workflow", ship_record()}}, window);
        ASSERT_TRUE(shared) << window << " " << shared.error();
        // With the three keys checked below, the size shows that the reply holds nothing else.
        // ordered_json keeps insertion order, so the next check also pins `text` as the first key.
        ASSERT_EQ(shared->size(), 3u);
        EXPECT_EQ(shared->begin().key(), "text");
        EXPECT_EQ((*shared)["changes"], ordered_json::array());
        // Built from the name, not the id: `Ship It` becomes `ship-it`.
        EXPECT_EQ((*shared)["file"], "ship-it.trelvin-workflow.toml");
        const std::string text = (*shared)["text"];
        EXPECT_TRUE(text.starts_with("# Shared from Trelvin " + std::string(util::kVersion) + ".\n# Import"))
            << text;
        EXPECT_NE(text.find("\n# and any {{fill: …}} must be filled in first.\nformat = 1\n\nname = "),
                  std::string::npos)
            << text;
    }
    // Stands before the import below, so that it speaks for the share calls alone.
    EXPECT_FALSE(fs::exists(paths::config_dir() / "workflows"));
    EXPECT_TRUE(events("workflows").empty());

    const auto shared = run("workflow_share", {{"workflow", ship_record()}});
    const auto parsed = run("workflow_parse", {{"id", "ship"}, {"text", (*shared)["text"]}});
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ((*parsed)["steps"][0]["id"], "build");
    EXPECT_EQ((*parsed)["steps"][1]["check"], "make test");
    const auto imported = import(*shared, "ship");
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ((*imported)["first_run"], true);
    EXPECT_EQ((*imported)["trusted"], false);
}

// Steps are counted from 1, so `steps[1]` is reported as step 2, while a field of the workflow
// itself has a null step. One field can yield several entries, and they do not follow the
// sentence: `appsvc` stands before `zorblat`, yet the user name is listed first.
TEST_F(WorkflowShare, ChangesNameTheirStepOrNullAndLocalNamesDoNotTravel) {
    ordered_json record = ship_record();
    record["name"] = "Ship to db.corp.internal";
    record["steps"][1]["instructions"] = "Log in as appsvc, then as zorblat.";
    const auto shared = run("workflow_share", {{"workflow", record}});
    ASSERT_TRUE(shared) << shared.error();
    EXPECT_EQ((*shared)["changes"].dump(),
              R"([{"step":null,"field":"name","what":"database host","placeholder":true},)"
              R"({"step":2,"field":"instructions","what":"user name","placeholder":true},)"
              R"({"step":2,"field":"instructions","what":"database user","placeholder":true}])");
    const std::string text = (*shared)["text"];
    for (const char* local : {"zorblat", "appsvc", "db.corp.internal"})
        EXPECT_EQ(text.find(local), std::string::npos) << local;
    // The file name is made after the host in the name was replaced; the placeholder adds nothing
    // to it, which leaves `ship-to`.
    EXPECT_EQ((*shared)["file"], "ship-to.trelvin-workflow.toml");
    ASSERT_TRUE(import(*shared, "ship-to")) << text;
}

// The URL is replaced as a whole, password included, so the configured user and host inside it get
// no entries of their own.
TEST_F(WorkflowShare, ADatabaseUrlTravelsAsAPlaceholderTheStartThenAsksFor) {
    ordered_json record = ship_record();
    record["steps"] = {step("migrate", "check", "Migrate")};
    record["steps"][0]["check"] = "psql postgres://appsvc:pw@db.corp.internal:5432/ledger -f up.sql";
    const auto shared = run("workflow_share", {{"workflow", record}});
    ASSERT_TRUE(shared) << shared.error();
    EXPECT_EQ((*shared)["changes"].dump(),
              R"([{"step":1,"field":"check","what":"database url","placeholder":true}])");
    const auto imported = import(*shared, "migrate");
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ((*imported)["steps"][0]["check"], "psql {{fill: database url}} -f up.sql");

    fs::create_directories(folder_);
    const std::string tab = new_fake_tab(folder_);
    // The answer is of kind `other`, not the `untrusted` question, although nobody has accepted
    // the imported workflow yet: placeholders are looked at before trust.
    EXPECT_EQ(
        shown(run("workflow_start", {{"session", tab}, {"id", "migrate"}, {"note", ""}})),
        R"({"kind":"other","message":"Fill in the placeholders first (Edit): step 1 check: {{fill: database url}}"})");
}

TEST_F(WorkflowShare, WithoutAHomeFolderTheShareStillGoesThrough) {
    ordered_json record = ship_record();
    record["steps"][1]["instructions"] = "Ask zorblat.";
    // The cast is needed because a braced list must deduce a single element type, which a bare
    // nullptr beside a string literal would prevent. The second value is not valid UTF-8, so HOME
    // is set but cannot be read as text.
    for (const char* home : {static_cast<const char*>(nullptr), "\xFF\xFE"}) {
        trelvin::testing::ScopedEnv unset("HOME", home);
        const auto shared = run("workflow_share", {{"workflow", record}});
        ASSERT_TRUE(shared) << shared.error();
        EXPECT_EQ((*shared)["changes"].dump(),
                  R"([{"step":2,"field":"instructions","what":"user name","placeholder":true}])");
    }
}

// The two halves fail at different stages. Without `kind` the record cannot be read at all; with a
// bad id it can, and only reading the produced text back, as an import would, turns it down.
TEST_F(WorkflowShare, ARecordThatDoesNotReadOrReadBackIsRefused) {
    ordered_json record = ship_record();
    record["steps"][0].erase("kind");
    const auto unread = run("workflow_share", {{"workflow", record}});
    ASSERT_FALSE(unread);
    EXPECT_NE(unread.error().find("kind"), std::string::npos) << unread.error();

    record = ship_record();
    record["id"] = "Not An Id";
    const auto refused = run("workflow_share", {{"workflow", record}});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("The shared file would not import: ")) << refused.error();
}

}  // namespace
}  // namespace trelvin::desktop
