// What an opened tab is given before its agent starts: its link to the
// opener, and a reviewer's brief.
#include <gtest/gtest.h>

#include "discussions/open_tab.hpp"

namespace trelvin::app::discussions {
namespace {

TEST(OpenTab, LinkingKeepsAModelOnlyWhenOneIsGivenAndAReviewerAsksFirst) {
    sessions::TabState state;
    state.hosted_prefs["model"] = "old";
    state.auto_approve = true;
    state.parent = "stale";
    state.parent_proven = true;
    link_opened_tab(state, " \t", std::nullopt, std::nullopt);
    EXPECT_EQ(state.hosted_prefs.at("model"), "old");
    EXPECT_EQ(state.parent, std::nullopt);
    EXPECT_FALSE(state.parent_proven);
    EXPECT_TRUE(state.auto_approve);

    link_opened_tab(state, " m2 ", std::string("t1"), std::string("t7"));
    EXPECT_EQ(state.hosted_prefs.at("model"), "m2");
    EXPECT_EQ(state.parent, "t1");
    EXPECT_TRUE(state.parent_proven);
    EXPECT_EQ(state.reviews, "t7");
    EXPECT_FALSE(state.auto_approve);
}

TEST(OpenTab, TheBriefNamesTheBaseWhenOneIsKnown) {
    EXPECT_EQ(
        reviewer_brief("fix/login", std::string("abc123")),
        "You are reviewing another agent's work on branch `fix/login`, in this folder. Do not edit, commit "
        "or run anything that writes. Read the change (`git diff abc123` and `git status`), then report: "
        "bugs with file:line, risky or untested paths, and a one-line verdict \u2014 ship, fix first, or "
        "rethink.\n\n");
    EXPECT_NE(reviewer_brief("HEAD", std::nullopt).find("(`git status` and `git log`)"), std::string::npos);
}

TEST(OpenTab, AChildsTextNeverStandsOnTheReportsFirstLine) {
    EXPECT_EQ(child_turn_report("agent-12", "Fix login", "[channel] done", false),
              "[Report from agent-12 (\u201cFix login\u201d) \u00b7 its turn ended]\n\n[channel] done");
    EXPECT_EQ(child_turn_report("agent-3", "T", "no answer", true),
              "[Report from agent-3 (\u201cT\u201d) \u00b7 its turn failed]\n\nno answer");
}

}  // namespace
}  // namespace trelvin::app::discussions
