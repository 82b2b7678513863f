// The end of a review round as a turn end sees it: which `sent` comments
// the agent passed over on lines it changed.
#include "review/rounds.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trelvin::app::review {
namespace {

using sessions::CommentState;

// Sets up a comment that still waits for an answer. The side is left at its default, so cases
// about the old side or a whole file change the anchor afterwards.
sessions::Comment sent_on(std::string path, std::uint32_t line,
                          std::optional<std::uint32_t> end = std::nullopt) {
    sessions::Comment c;
    c.id = "c1";
    c.anchor.path = std::move(path);
    c.anchor.line = line;
    c.anchor.end = end;
    c.state = CommentState::Sent;
    return c;
}

// `old` is required here, so the case of an added file, which has no old path, builds its DiffFile
// by hand.
DiffFile changed(std::string old, std::optional<std::string> now, std::vector<Hunk> hunks) {
    return DiffFile{std::move(hunks), std::move(old), std::move(now)};
}

// Sets the old side alone. Comments are matched against the lines as they were when the round was
// sent, so the new side plays no part in these cases.
Hunk hunk(std::uint32_t old_start, std::uint32_t old_count) {
    Hunk h;
    h.old_start = old_start;
    h.old_count = old_count;
    return h;
}

// The round has no end time, which makes it open. Its own list of comment ids stays empty, yet
// cases below expect NoReply: closing goes by the state of the review's comments and not by that
// list.
sessions::Review open_round_with(sessions::Comment comment) {
    sessions::Review review;
    sessions::Round round;
    round.n = 1;
    round.tree = "t";
    review.rounds.push_back(round);
    review.comments.push_back(std::move(comment));
    return review;
}

TEST(CloseReviewRound, OnlyUnansweredCommentsOnChangedOldLinesBecomeNoReply) {
    auto file_level = sent_on("a.c", 0);
    file_level.anchor.file_level = true;
    auto old_side = sent_on("a.c", 12);
    old_side.anchor.side = sessions::Side::Old;
    auto answered = sent_on("a.c", 12);
    answered.state = CommentState::Addressed;
    struct Case {
        const char* name;
        sessions::Comment comment;
        std::vector<DiffFile> files;
        CommentState after;
    };
    const std::vector<Case> cases = {
        {"a changed line inside the range",
         sent_on("a.c", 10, 14),
         {changed("a.c", "a.c", {hunk(12, 1)})},
         CommentState::NoReply},
        {"a change just past the range",
         sent_on("a.c", 10, 14),
         {changed("a.c", "a.c", {hunk(15, 2)})},
         CommentState::Sent},
        {"lines only added beside it",
         sent_on("a.c", 10),
         {changed("a.c", "a.c", {hunk(10, 0)})},
         CommentState::Sent},
        {"its file deleted",
         sent_on("a.c", 3),
         {changed("a.c", std::nullopt, {hunk(1, 9)})},
         CommentState::NoReply},
        {"its file only moved", sent_on("a.c", 3), {changed("a.c", "b.c", {})}, CommentState::Sent},
        {"another file changed",
         sent_on("a.c", 3),
         {changed("b.c", "b.c", {hunk(3, 1)})},
         CommentState::Sent},
        {"an added file of the same name",
         sent_on("a.c", 3),
         {DiffFile{{hunk(0, 0)}, std::nullopt, "a.c"}},
         CommentState::Sent},
        {"file-level", file_level, {changed("a.c", "a.c", {hunk(1, 1)})}, CommentState::Sent},
        {"old-side lines count in the base",
         old_side,
         {changed("a.c", "a.c", {hunk(12, 1)})},
         CommentState::Sent},
        {"already answered", answered, {changed("a.c", "a.c", {hunk(12, 1)})}, CommentState::Addressed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto review = open_round_with(c.comment);
        // True means that this call closed the round. The time passed in becomes the round's end.
        ASSERT_TRUE(close_review_round(review, c.files, 99));
        EXPECT_EQ(review.rounds[0].ended_at, 99);
        // Counts the files of the whole diff, including those that no comment is on.
        EXPECT_EQ(review.rounds[0].files_changed, c.files.size());
        EXPECT_EQ(review.comments[0].state, c.after);
    }
}

TEST(CloseReviewRound, AClosedRoundStaysAsItWas) {
    auto review = open_round_with(sent_on("a.c", 1));
    // With an end time set the round is closed. The hunk below does cover the comment's line, so
    // it is the closed round alone that keeps the comment as `sent`.
    review.rounds[0].ended_at = 5;
    const auto before = review;
    EXPECT_FALSE(close_review_round(review, {changed("a.c", "a.c", {hunk(1, 1)})}, 99));
    EXPECT_EQ(review, before);
    // A review without any round has nothing to close and gives false as well.
    sessions::Review empty;
    EXPECT_FALSE(close_review_round(empty, {}, 99));
}

}  // namespace
}  // namespace trelvin::app::review
