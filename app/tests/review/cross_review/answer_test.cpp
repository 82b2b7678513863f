// Reading a reviewer's answer into a summary and findings.
#include "review/cross_review/answer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace trelvin::app::review;

// A line counts as a note when its path has a slash or dot, a number follows the colon and
// something follows the number. So "a/b:+12, note" passes, "word:12 a bare word" does not, and
// "main.go:1 " passes with empty text where "src/app.rs:42" fails.
TEST(ParseNoteLine, FindsFileLineAndText) {
    struct Case {
        std::string line;
        std::optional<CrossReviewNote> expected;
    };
    // The two large numbers sit on either side of the 32-bit limit: 4294967295 is kept, and one
    // more refuses the whole line rather than wrapping. A range such as 3-9 keeps its start.
    const std::vector<Case> cases = {
        {"- `src/app.rs:42` \u2014 the fix.", CrossReviewNote{"src/app.rs", 42, "the fix."}},
        {"**docs/a.md:7:** word", CrossReviewNote{"docs/a.md", 7, "word"}},
        {"  \u2022 lib/x.py:3-9 \u2013 a range", CrossReviewNote{"lib/x.py", 3, "a range"}},
        {"* a.c:10:5: column given", CrossReviewNote{"a.c", 5, "column given"}},
        {"a/b:+12, note", CrossReviewNote{"a/b", 12, "note"}},
        {"main.go:1 ", CrossReviewNote{"main.go", 1, ""}},
        {"word:12 a bare word", std::nullopt},
        {"src/app.rs:42", std::nullopt},
        {"src/app.rs:x something", std::nullopt},
        {"src/app.rs:4294967296 too big", std::nullopt},
        {"src/app.rs:4294967295 biggest", CrossReviewNote{"src/app.rs", 4294967295u, "biggest"}},
        {"src/app.rs something", std::nullopt},
        {":12 no path", std::nullopt},
        {"- ", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_note_line(c.line), c.expected) << c.line;
}

TEST(ParseReviewAnswer, TakesTheSummaryLineAndEveryFinding) {
    const auto read = parse_review_answer(
        "Intro\r\n## **Summary:** fix first \u2014 two bugs **\n- a.c:1 \u2014 one\r\n- b/c.h:2 \u2014 "
        "two\n");
    // The dash inside the summary stays, while the heading mark, the asterisks and the carriage
    // return around it are dropped.
    EXPECT_EQ(read.summary, "fix first \u2014 two bugs");
    EXPECT_EQ(read.notes, (std::vector<CrossReviewNote>{{"a.c", 1, "one"}, {"b/c.h", 2, "two"}}));
    EXPECT_EQ(parse_review_answer("SUMMARY: No issues.").summary, "No issues.");
    // A label in lower case is no summary line.
    EXPECT_EQ(parse_review_answer("\n  \nsummary: meh\nSeen.").summary, "summary: meh");
    // With nothing but blank lines there is no first line to fall back on, so the summary is
    // empty.
    EXPECT_EQ(parse_review_answer(" \n\t\n").summary, "");
}

TEST(CrossReviewSummaryLine, CountsTheNotes) {
    // The match ignores case and the final dot, and the status uses its own spelling. With zero
    // notes, other summaries give "see summary".
    EXPECT_EQ(cross_review_summary_line("Codex", 0, "SUMMARY: No Issues."), "Reviewed by Codex: No issues");
    EXPECT_EQ(cross_review_summary_line("Codex", 0, "SUMMARY: ship"), "Reviewed by Codex: see summary");
    EXPECT_EQ(cross_review_summary_line("Codex", 1, ""), "Reviewed by Codex: 1 note");
    EXPECT_EQ(cross_review_summary_line("Codex", 3, ""), "Reviewed by Codex: 3 notes");
}

}  // namespace
