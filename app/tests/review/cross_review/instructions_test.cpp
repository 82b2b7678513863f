// What a reviewer is told: the instructions byte for byte, the diff cut at
// 60000 bytes on a character boundary, and the task text from the tab's
// transcript.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "discussions/open_tab.hpp"
#include "review/cross_review/runs.hpp"
#include "testing/run_child.hpp"
#include "testing/slurp.hpp"

namespace {

using namespace trelvin::app;
using review::kReviewDiffBytes;

constexpr std::string_view kCut = "\n(The diff is cut here; read the files for the rest.)";

// The diff block as it stands in the instructions, with what follows it.
std::string diff_block(const std::string& instructions) {
    const std::string open = "```diff\n";
    const auto from = instructions.find(open) + open.size();
    return instructions.substr(from, instructions.find("\nAnswer in this shape") - from);
}

TEST(ReviewInstructions, MatchTheGoldenText) {
    const std::vector<std::string> files = {"x_test.c", "notes/todo.md"};
    const std::vector<sessions::TranscriptEntry> entries = {
        {sessions::TranscriptRole::You, "Make x work", {}},
        {sessions::TranscriptRole::Agent, "Done.", {}},
        {sessions::TranscriptRole::You, "and test it", {}}};
    const std::string got = review::review_instructions(discussions::reviewer_brief("fix/x", "abc123"),
                                                        "Fix x", review::review_task_text(entries, "Fix x"),
                                                        "--- a/x.c\n+++ b/x.c\n@@ -1 +1 @@\n-a\n+b", files);
    EXPECT_EQ(got, trelvin::testing::slurp(
                       trelvin::testing::source_path("app/tests/review/golden/ReviewInstructions.txt")));
}

TEST(ReviewInstructions, CutTheDiffOnACharacterBoundaryWithItsNote) {
    const std::string whole(kReviewDiffBytes, 'a');
    EXPECT_EQ(diff_block(review::review_instructions("", "t", "t", whole, {})), whole + "\n```\n");
    EXPECT_EQ(diff_block(review::review_instructions("", "t", "t", whole + "b", {})),
              whole + "\n```" + std::string(kCut) + "\n");
    // "é" takes bytes 59999 and 60000: the cut falls before it.
    const std::string split = std::string(kReviewDiffBytes - 1, 'a') + "\u00e9";
    EXPECT_EQ(diff_block(review::review_instructions("", "t", "t", split, {})),
              std::string(kReviewDiffBytes - 1, 'a') + "\n```" + std::string(kCut) + "\n");
    // Only new files: an empty diff block and the files line.
    EXPECT_EQ(diff_block(review::review_instructions("", "t", "t", "", std::vector<std::string>{"new.txt"})),
              "\n```\n\nNew files, not in the diff: new.txt\n");
}

TEST(ReviewTaskText, TakesThePersonsFirstAndLatestMessages) {
    using sessions::TranscriptRole;
    const sessions::TranscriptEntry you_a{TranscriptRole::You, "a", {}}, you_b{TranscriptRole::You, "b", {}},
        agent{TranscriptRole::Agent, "x", {}};
    EXPECT_EQ(review::review_task_text(std::vector{agent}, "Title"), "Title");
    EXPECT_EQ(review::review_task_text(std::vector{agent, you_a}, "Title"), "a");
    EXPECT_EQ(review::review_task_text(std::vector{you_a, you_a}, "Title"), "a");
    EXPECT_EQ(review::review_task_text(std::vector{you_a, you_b, you_a, you_b}, "Title"),
              "a\n\n(Latest message:)\nb");
}

}  // namespace
