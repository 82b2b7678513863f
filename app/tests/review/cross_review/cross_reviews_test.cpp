/*
 * Checks the per-tab store of cross-reviews and the JSON made from its records. For each tab the
 * store holds a record, the fingerprint of the last claimed change set and a generation number,
 * and the tests drive these through claims, resets and stored records. A claim succeeds or is
 * refused by the running state and the recorded fingerprint, while a generation tells a current
 * run from one that a later run or a reset has overtaken. The last test compares the JSON with
 * fixed text and checks that the window event carries the same value.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "review/cross_review/cross_reviews.hpp"
#include "support/test_window.hpp"

namespace {

using namespace trelvin::app::review;

// Leaves every other field at its default, so two calls with the same state compare equal.
CrossReview review_in(CrossReviewState state) { return CrossReview{.tab = "t", .state = state}; }

TEST(CrossReviews, ClaimsAndResetsFollowTheRecordedChangeSet) {
    struct Case {
        const char* what;
        std::function<void(CrossReviews&)> before;
        std::uint64_t fingerprint;
        bool force;
        bool claimed;
        std::optional<std::uint64_t> recorded;  // the fingerprint a later unforced claim of it refuses
    };
    // Each row prepares tab "t" through before, then makes one claim. The forced row shows that
    // force gets past a recorded fingerprint, the running row that it does not get past a review
    // under way.
    const std::vector<Case> cases = {
        {"first claim", [](CrossReviews&) {}, 7, false, true, 7},
        {"same fingerprint again", [](CrossReviews& s) { s.claim_change_set("t", 7, false); }, 7, false,
         false, 7},
        {"another fingerprint", [](CrossReviews& s) { s.claim_change_set("t", 7, false); }, 8, false, true,
         8},
        {"same fingerprint forced", [](CrossReviews& s) { s.claim_change_set("t", 7, false); }, 7, true, true,
         7},
        {"running refuses even forced",
         [](CrossReviews& s) { s.store_cross_review("t", review_in(CrossReviewState::Running)); }, 7, true,
         false, std::nullopt},
        {"a finished review does not refuse",
         [](CrossReviews& s) { s.store_cross_review("t", review_in(CrossReviewState::Done)); }, 7, false,
         true, 7},
        {"reset with a fingerprint records it", [](CrossReviews& s) { s.reset_review_entry("t", 7); }, 7,
         false, false, 7},
        {"reset without one keeps the recorded",
         [](CrossReviews& s) {
             // The claim records 7 first; the reset that follows brings no fingerprint, so 7 must
             // still refuse the next unforced claim.
             s.claim_change_set("t", 7, false);
             s.reset_review_entry("t", std::nullopt);
         },
         7, false, false, 7},
        {"another tab's claim is its own", [](CrossReviews& s) { s.claim_change_set("u", 7, false); }, 7,
         false, true, 7},
    };
    // A new store per row keeps one row's claims from refusing the next one's.
    for (const Case& c : cases) {
        CrossReviews store;
        c.before(store);
        EXPECT_EQ(store.claim_change_set("t", c.fingerprint, c.force), c.claimed) << c.what;
        if (c.recorded) {
            // Putting a finished record in place rules out the running state as the reason for a
            // refusal, so only the recorded fingerprint can cause the one expected below.
            store.store_cross_review("t", review_in(CrossReviewState::Done));
            EXPECT_FALSE(store.claim_change_set("t", *c.recorded, false)) << c.what;
        }
    }
}

// A run compares the number it was given with the current one. The first run gets 1, the reset
// moves the tab to 2, and the next run gets 3, so the run holding 1 can tell it is out of date.
TEST(CrossReviews, GenerationsMoveOnWithRunsAndResets) {
    CrossReviews store;
    EXPECT_FALSE(store.is_current_generation("t", 0));  // no entry yet
    EXPECT_EQ(store.next_generation("t"), 1u);
    EXPECT_TRUE(store.is_current_generation("t", 1));
    store.reset_review_entry("t", std::nullopt);
    EXPECT_FALSE(store.is_current_generation("t", 1));
    EXPECT_EQ(store.next_generation("t"), 3u);
    // Tab "u" starts at 1 although "t" has reached 3: the count is kept per tab.
    EXPECT_EQ(store.next_generation("u"), 1u);
}

TEST(CrossReviews, KeepsCopiesOfTheRecords) {
    CrossReviews store;
    EXPECT_EQ(store.cross_review_of("t"), std::nullopt);
    store.next_generation("empty");  // an entry without a record is not listed
    CrossReview a = review_in(CrossReviewState::Running);
    store.store_cross_review("t", a);
    a.status = "changed after storing";
    EXPECT_EQ(store.cross_review_of("t"), review_in(CrossReviewState::Running));
    store.store_cross_review("u", CrossReview{.tab = "u", .state = CrossReviewState::Failed});
    auto all = store.all_cross_reviews();
    std::vector<std::string> tabs;
    for (const auto& r : all) tabs.push_back(r.tab);
    // Sorted first, so the test does not depend on the order in which the store lists its records.
    std::sort(tabs.begin(), tabs.end());
    EXPECT_EQ(tabs, (std::vector<std::string>{"t", "u"}));

    EXPECT_FALSE(store.is_noted_tab("t"));
    store.note_cross_review_tab("t");
    // Noting a tab twice is allowed and leaves it noted.
    store.note_cross_review_tab("t");
    EXPECT_TRUE(store.is_noted_tab("t"));
    EXPECT_FALSE(store.is_noted_tab("u"));
}

TEST(CrossReviewJson, WritesTheGoldenFormAndSendsIt) {
    const CrossReview done{
        .tab = "t1",
        .state = CrossReviewState::Done,
        .reviewer = "t2",
        .agent = "Codex",
        .model = "default model",
        .summary = "One bug.",
        .notes = {{.path = "src/a.rs", .line = 12, .text = "off by one"},
                  {.path = "b", .line = 0, .text = ""}},
        .body = "Summary\n\"quoted\"",
        .status = "Reviewed by Codex",
    };
    EXPECT_EQ(
        write_cross_reviews_json(done).value(),
        R"({"tab":"t1","state":"done","reviewer":"t2","agent":"Codex","model":"default model",)"
        R"("summary":"One bug.","notes":[{"path":"src/a.rs","line":12,"text":"off by one"},)"
        R"({"path":"b","line":0,"text":""}],"body":"Summary\n\"quoted\"","status":"Reviewed by Codex"})");
    // With no reviewer set the key is still written, as null, and the empty texts and notes are
    // written too rather than left out.
    const CrossReview skipped{.tab = "t1", .state = CrossReviewState::Skipped};
    EXPECT_EQ(
        write_cross_reviews_json(skipped).value(),
        R"({"tab":"t1","state":"skipped","reviewer":null,"agent":"","model":"","summary":"","notes":[],)"
        R"("body":"","status":""})");
    EXPECT_EQ(cross_review_state_word(CrossReviewState::Running), "running");
    EXPECT_EQ(cross_review_state_word(CrossReviewState::Failed), "failed");

    trelvin::testing::TestWindow window;
    emit_cross_review(window, done);
    EXPECT_EQ(window.payloads("cross-review"), std::vector{cross_review_json(done)});
}

}  // namespace
