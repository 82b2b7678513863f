// A tab's checks and cross-review in the real window on a private X server,
// with real git and the fake agent: the space's check command set and run,
// passing and then failing with its output; the tab's changes reviewed by a
// second agent in a reviewer tab of its own, whose findings come back into
// the reviewed tab's view; the review skipped.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/workspace_page.hpp"

namespace {

using json = nlohmann::json;

class ChecksPage : public trelvin::testing::WorkspacePage {
protected:
    // A tab on the repository with one uncommitted change, its checks
    // panel open.
    void open_checks(const std::string& scenario) {
        configure(scenario);
        ASSERT_NO_FATAL_FAILURE(make_repository());
        std::ofstream(folder_ / "a.txt") << "one\ntwo\n";
        ASSERT_NO_FATAL_FAILURE(start_app());
        const json made = invoke("create_agent", {{"space", folder_.string()}, {"acpAgent", "fake"}});
        ASSERT_EQ(made["ok"], true) << made.dump();
        tab_ = made["value"]["id"].get<std::string>();
        ASSERT_TRUE(holds("document.querySelectorAll('.rail .tab').length === 2"));
        eval("[...document.querySelectorAll('.rail .tab')].at(-1).click(); return null;");
        click(".pane-head .checks-toggle");
        ASSERT_TRUE(shows(".checks-panel .check-command"));
    }

    std::string tab_;
};

TEST_F(ChecksPage, TheSpacesCheckIsSetAndRunWithItsResult) {
    ASSERT_NO_FATAL_FAILURE(open_checks("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n"));
    EXPECT_EQ(text_of(".checks-status .checks-summary"), "No check has run in this tab.");
    EXPECT_FALSE(eval("return document.querySelector('.check-on').checked;").get<bool>());

    // The command saved for the space, then switched on.
    type_into(".check-command", "grep -c two a.txt");
    click(".check-save");
    ASSERT_TRUE(holds("document.querySelector('.checks-runs code')?.textContent === 'grep -c two a.txt'"))
        << text_of(".checks-panel");
    click(".check-on");
    ASSERT_TRUE(holds(
        "document.querySelector('.check-on').checked && !document.querySelector('.check-on').disabled"));
    const json setting = invoke("check_settings", {{"session", tab_}})["value"];
    EXPECT_EQ(setting["on"], true) << setting.dump();
    EXPECT_EQ(setting["command"], "grep -c two a.txt");

    click(".check-now");
    ASSERT_TRUE(holds("document.querySelector('.checks-status')?.dataset.state === 'passed'"))
        << text_of(".checks-panel");
    EXPECT_EQ(text_of(".checks-output"), "1\n");
    shot("check-passed");

    // A failing run opens its output.
    std::ofstream(folder_ / "a.txt") << "one\n";
    click(".check-now");
    ASSERT_TRUE(holds("document.querySelector('.checks-status')?.dataset.state === 'failed'"))
        << text_of(".checks-panel");
    EXPECT_TRUE(eval("return document.querySelector('.checks-output-box').open;").get<bool>());
    EXPECT_EQ(text_of(".checks-status .checks-state"), "Failed");
    shot("check-failed");

    // The panel shows what the backend lists.
    const json listed = invoke("checks")["value"];
    ASSERT_EQ(listed.size(), 1u) << listed.dump();
    EXPECT_EQ(text_of(".checks-status .checks-summary"), listed[0]["summary"].get<std::string>());
}

TEST_F(ChecksPage, ASecondAgentReviewsTheChangesInItsOwnTab) {
    // Every fake tab answers as a reviewer would, after a moment.
    const json answer = {
        {"sessionUpdate", "agent_message_chunk"},
        {"content",
         {{"type", "text"}, {"text", "One thing to fix.\n\n- a.txt:2 — \"two\" should be a number"}}}};
    ASSERT_NO_FATAL_FAILURE(open_checks("on session/prompt\n  sleep 2500\n  update " + answer.dump() +
                                        "\n  reply {\"stopReason\":\"end_turn\"}\n"));
    EXPECT_NE(text_of(".cross-pick"), "");

    // Skipped while it runs: the reviewer tab goes, the record says so.
    click(".cross-now");
    ASSERT_TRUE(holds("document.querySelector('.cross-status')?.dataset.state === 'running'"))
        << text_of(".checks-panel");
    ASSERT_TRUE(holds("document.querySelectorAll('.rail .tab').length === 3"));
    ASSERT_TRUE(shows(".cross-reviewer"));
    shot("cross-review-running");
    click(".cross-skip");
    ASSERT_TRUE(holds("document.querySelector('.cross-status')?.dataset.state === 'skipped'"))
        << text_of(".checks-panel");
    EXPECT_EQ(text_of(".cross-status .cross-line"), "Review skipped");
    ASSERT_TRUE(holds("document.querySelectorAll('.rail .tab').length === 2"));

    // Asked again: the reviewer tab opens with its instructions and answers;
    // its findings come back to the reviewed tab's view.
    click(".cross-now");
    ASSERT_TRUE(holds("document.querySelectorAll('.rail .tab').length === 3")) << text_of(".checks-panel");
    ASSERT_TRUE(holds("document.querySelector('.cross-status')?.dataset.state === 'done'", 1500))
        << text_of(".checks-panel");
    EXPECT_EQ(eval("return [...document.querySelectorAll('.cross-note')].map(e => e.textContent);"),
              json::array({"a.txt:2 \"two\" should be a number"}));
    EXPECT_EQ(text_of(".cross-summary"), "One thing to fix.");
    const json listed = invoke("cross_reviews")["value"];
    ASSERT_EQ(listed.size(), 1u) << listed.dump();
    EXPECT_EQ(listed[0]["tab"], tab_);
    EXPECT_EQ(text_of(".cross-status .cross-line"), listed[0]["status"].get<std::string>());
    shot("cross-review-done");
}

}  // namespace
