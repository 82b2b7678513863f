// workflow_start through the command table from the window labels, on the
// state the running application assembles, with a workflow file in the
// tab's folder and the fake agent in the tab.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/app_commands.hpp"
#include "testing/acp_peer.hpp"
#include "testing/async_run.hpp"
#include "workflows/listing.hpp"
#include "workflows/trust.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using trelvin::testing::eventually;
using trelvin::testing::shown;

class WorkflowStart : public trelvin::testing::AppCommandsTest {
protected:
    void SetUp() override {
        AppCommandsTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(
            start_with_fake_agent("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n"));
        fs::create_directories(folder_ / ".trelvin" / "workflows");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the tab opens on the folder. The id the tests ask for is the file's stem, `ship`, not
        // the name `Ship`.
        std::ofstream(folder_ / ".trelvin" / "workflows" / "ship.toml")
            << "name = \"Ship\"\n\n[[step]]\nid = \"build\"\nkind = \"agent\"\ntitle = \"Build\"\n"
               "instructions = \"Build it.\"\n\n[[step]]\nid = \"test\"\nkind = \"check\"\ntitle = \"Test\"\n"
               "check = \"make test\"\n";
        tab_ = new_fake_tab(folder_);
    }
    // A null `reviewed` stands for a first request, made before any hash has been handed out.
    ordered_json args(std::string id, ordered_json reviewed = nullptr) const {
        return {{"session", tab_}, {"id", std::move(id)}, {"note", ""}, {"reviewed", std::move(reviewed)}};
    }
    std::string tab_;
};

// The tab does not exist in either loop, so the answers show the order of the checks: the window
// label is tested before the tab is looked up. Windows that may start a workflow get as far as the
// missing tab, which comes back as a result and not as a failed call.
TEST_F(WorkflowStart, OnlyAPersonsWindowStartsOne) {
    for (const char* window : {"pet", "preview-1", "notes"})
        EXPECT_EQ(
            shown(run("workflow_start", {{"session", "no-such-tab"}, {"id", "x"}, {"note", ""}}, window)),
            "error: Only a person can do that.")
            << window;
    for (const char* window : {"main", "quick", "office", "web"})
        EXPECT_EQ(
            shown(run("workflow_start", {{"session", "no-such-tab"}, {"id", "x"}, {"note", ""}}, window)),
            R"({"kind":"other","message":"No such tab."})")
            << window;
}

TEST_F(WorkflowStart, AnUntrustedOneIsAnsweredWithItsCommandsThenStartsWithTheHash) {
    const auto first = run("workflow_start", args("ship"));
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ((*first)["kind"], "untrusted");
    // Holds pairs of step id and command. Only the check step has a command, so the agent step
    // `build` does not appear.
    EXPECT_EQ((*first)["commands"].dump(), R"([["test","make test"]])");
    const std::string hash = (*first)["hash"];
    // A hash other than the one handed out gets the question again.
    EXPECT_EQ((*run("workflow_start", args("ship", std::string(64, '0'))))["kind"], "untrusted");

    const auto started = run("workflow_start", args("ship", hash));
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ((*started)["session"], tab_);
    EXPECT_TRUE((*started)["id"].get<std::string>().starts_with("wr_"));
    // Starting with the matching hash also marks the workflow as trusted in later listings.
    const auto listed = app::workflows::list_workflows(folder_);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed[0].trusted);
    // The prompt may reach the agent after the command has returned, so the log is polled.
    EXPECT_TRUE(eventually(
        [&] { return !trelvin::testing::fake_agent_received(agent_log_, "session/prompt").empty(); }));
}

// `reviewed` is left out here too, but calls above get by without it. Of the two only `note` is
// required, and it may be empty.
TEST_F(WorkflowStart, AMissingArgumentFailsTheCall) {
    const auto missing = run("workflow_start", {{"session", tab_}, {"id", "ship"}});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("note"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace trelvin::desktop
