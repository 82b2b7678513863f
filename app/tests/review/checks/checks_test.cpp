// The per-tab check table: which check may store views, and how an older or
// abandoned check is told to stop.
#include "review/checks/checks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace trelvin::app::review;

// Command, summary and output are fixed, so two views differ only in tab and state and can be
// compared whole.
CheckView view_of(std::string tab, CheckState state) { return {std::move(tab), state, "make", "s", ""}; }

TEST(Checks, OnlyTheLatestTurnTicketCounts) {
    Checks checks;
    // A tab without a finished turn has no latest ticket, so 0 does not count by accident.
    EXPECT_FALSE(checks.turn_end_is_latest("t", 0));
    const auto first = checks.note_turn_end("t");
    const auto second = checks.note_turn_end("t");
    EXPECT_FALSE(checks.turn_end_is_latest("t", first));
    EXPECT_TRUE(checks.turn_end_is_latest("t", second));
}

TEST(Checks, ANewerCheckStopsTheOlderAndOnlyItStores) {
    Checks checks;
    // The arguments are the tab, a number that identifies the change set, and whether to force.
    auto older = checks.begin_check("t", 7, false);
    ASSERT_TRUE(older);
    EXPECT_TRUE(checks.store_check_view(older->generation, view_of("t", CheckState::Checking)));
    EXPECT_FALSE(older->stop->is_cancelled());
    // The same change set is not begun again unless forced.
    EXPECT_FALSE(checks.begin_check("t", 7, false));
    auto newer = checks.begin_check("t", 7, true);
    ASSERT_TRUE(newer);
    // Beginning the newer check cancels the older one's signal at once, before the newer has
    // stored anything.
    EXPECT_TRUE(older->stop->is_cancelled());
    EXPECT_FALSE(checks.store_check_view(older->generation, view_of("t", CheckState::Failed)));
    // This is still the older check's own first view: its late Failed was refused and the newer
    // has stored none yet.
    EXPECT_EQ(checks.check_view_of_tab("t")->state, CheckState::Checking);
    // A final view ends the newer check's signal too.
    EXPECT_TRUE(checks.store_check_view(newer->generation, view_of("t", CheckState::Passed)));
    EXPECT_TRUE(newer->stop->is_cancelled());
    // Change set 8 differs from 7, so it begins without force.
    EXPECT_TRUE(checks.begin_check("t", 8, false));
}

TEST(Checks, ASkipReplacesOnlyTheViewOfATabWithAnEntry) {
    Checks checks;
    checks.replace_check_view(view_of("none", CheckState::Skipped));
    EXPECT_FALSE(checks.check_view_of_tab("none"));
    auto begun = checks.begin_check("t", 1, false);
    checks.store_check_view(begun->generation, view_of("t", CheckState::Checking));
    // A skip changes only what is shown. It neither cancels the running check nor takes a new
    // generation, so that check's Passed still replaces it below.
    checks.replace_check_view(view_of("t", CheckState::Skipped));
    EXPECT_EQ(checks.check_view_of_tab("t")->state, CheckState::Skipped);
    EXPECT_FALSE(begun->stop->is_cancelled());
    EXPECT_TRUE(checks.store_check_view(begun->generation, view_of("t", CheckState::Passed)));
    EXPECT_EQ(checks.list_check_views(), std::vector{view_of("t", CheckState::Passed)});
}

TEST(Checks, ClosedTabsLoseTheirEntryAndTheirCheckStops) {
    Checks checks;
    auto gone = checks.begin_check("gone", 1, false);
    auto kept = checks.begin_check("kept", 1, false);
    checks.retain_checks_for_tabs(std::vector<std::string>{"kept"});
    EXPECT_TRUE(gone->stop->is_cancelled());
    EXPECT_FALSE(kept->stop->is_cancelled());
    // The generation died with the entry, so a late result cannot bring a closed tab back.
    EXPECT_FALSE(checks.store_check_view(gone->generation, view_of("gone", CheckState::Passed)));
    EXPECT_FALSE(checks.check_view_of_tab("gone"));
    // An empty list means that no tab is open, so the last entry goes and its check stops too.
    checks.retain_checks_for_tabs({});
    EXPECT_TRUE(kept->stop->is_cancelled());
}

}  // namespace
