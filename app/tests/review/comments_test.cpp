// The comment state machine: each row of the table starts from a review
// built by the operations themselves, applies one operation and checks the
// outcome; every refusal leaves the review exactly as it was.
#include "review/comments.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace trelvin::app::review {
namespace {

using sessions::Author;
using S = CommentState;

Anchor at_line(std::uint32_t line) {
    Anchor a;
    a.path = "src/main.c";
    a.line = line;
    return a;
}

// The assertion returns from this helper only. A refused setup step marks the test as failed, but
// the builder that called it carries on.
template <typename T>
void ok(const Refusable<T>& r) {
    ASSERT_TRUE(r.has_value()) << r.error();
}

// Pending comments c1 (and c2 ...).
Review pending(int count = 1) {
    Review r;
    for (int i = 0; i < count; ++i) ok(add_review_comment(r, at_line(10 + i), "look here", 1));
    return r;
}
// c1 sent in round 1.
Review sent() {
    // The arguments after the review are the note, the text t1, the bridge flag and the time.
    Review r = pending();
    ok(start_review_round(r, "", "t1", true, 2));
    return r;
}
// c1 answered in round 1.
Review answered(Reply reply) {
    // The reply decides the state: Fixed gives Addressed, Question gives Question and WontFix
    // gives WontFix. The thread then has two entries, the person's and the agent's.
    Review r = sent();
    ok(reply_to_review_comment(r, "c1", reply, "done", 3));
    return r;
}
// Resolving adds no entry, so the thread still has two.
Review resolved() {
    Review r = answered(Reply::Fixed);
    ok(resolve_review_comment(r, "c1"));
    return r;
}
// The one builder that writes a state directly instead of reaching it through an operation.
Review no_reply() {
    Review r = sent();
    r.comments[0].state = S::NoReply;  // set by the end of the agent's turn
    return r;
}

// Gives n characters in 2n bytes with blanks around them. chars(4000) is 8003 bytes long, yet it
// is accepted and stored as 8000, so limits count characters, not bytes, and the blanks are
// trimmed before counting.
std::string chars(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += "\xc3\xa9";  // é, two bytes each
    return "  " + s + "\n";
}

// at() throws on an empty list, so a row whose comment is missing fails clearly instead of reading
// past the end.
const Comment& c1(const Review& r) { return r.comments.at(0); }

// start and op are functions so that each row builds its own review when its turn comes, and a
// failure in the setup is reported under that row's name.
struct Row {
    std::string name;
    std::function<Review()> start;
    std::function<Refusable<void>(Review&)> op;
    std::string refusal;  // "" when it succeeds
    // The default does nothing but can be called; an empty std::function would throw when a row
    // without a check succeeds.
    std::function<void(const Review&)> check = [](const Review&) {};
};

// Drops the value and keeps the refusal, so operations that return something fit the one signature
// of Row::op.
template <typename T>
Refusable<void> as_void(Refusable<T> r) {
    if (!r) return std::unexpected(r.error());
    return {};
}

TEST(ReviewComments, EveryRowAndRefusal) {
    // Rows are grouped by operation: add, edit, delete, resolve, follow-up, reply, start. Refusal
    // texts are compared word for word, so changing a message means changing its row.
    const std::vector<Row> rows = {
        {"add: 4000 multibyte characters", [] { return Review{}; },
         [](Review& r) { return as_void(add_review_comment(r, at_line(3), chars(4000), 1)); }, "",
         [](const Review& r) {
             EXPECT_EQ(c1(r).id, "c1");
             EXPECT_EQ(c1(r).thread[0].text.size(), 8000u);
             EXPECT_EQ(c1(r).state, S::Pending);
         }},
        {"add: 4001 characters", [] { return Review{}; },
         [](Review& r) { return as_void(add_review_comment(r, at_line(3), chars(4001), 1)); },
         "Too long: at most 4000 characters."},
        {"add: blank", [] { return Review{}; },
         [](Review& r) { return as_void(add_review_comment(r, at_line(3), " \t\n", 1)); },
         "Write something first."},
        {"add: line 0", [] { return Review{}; },
         [](Review& r) { return as_void(add_review_comment(r, at_line(0), "x", 1)); },
         "A comment needs a file and a line."},
        {"add: blank path", [] { return Review{}; },
         [](Review& r) {
             // A path of blanks counts as no path.
             Anchor a = at_line(2);
             a.path = "  ";
             return as_void(add_review_comment(r, a, "x", 1));
         },
         "A comment needs a file and a line."},
        {"add: file-level with line 0", [] { return Review{}; },
         [](Review& r) {
             Anchor a = at_line(0);
             a.file_level = true;
             return as_void(add_review_comment(r, a, "x", 1));
         },
         ""},
        {"add after a delete: c2",
         [] {
             // Deleting c1 does not free its id; the next comment is c2, so an id already seen
             // can't come to mean another comment.
             Review r = pending();
             ok(delete_review_comment(r, "c1"));
             return r;
         },
         [](Review& r) { return as_void(add_review_comment(r, at_line(3), "again", 1)); }, "",
         [](const Review& r) {
             ASSERT_EQ(r.comments.size(), 1u);
             EXPECT_EQ(c1(r).id, "c2");
             // next_id holds the number last given out, not the one to come: 1 after c1 and 2
             // after c2.
             EXPECT_EQ(r.next_id, 2u);
         }},
        {"edit: pending", [] { return pending(); },
         [](Review& r) { return edit_review_comment(r, "c1", " new "); }, "",
         [](const Review& r) { EXPECT_EQ(c1(r).thread[0].text, "new"); }},
        {"edit: unknown id checks the text first", [] { return pending(); },
         [](Review& r) { return edit_review_comment(r, "c9", ""); }, "Write something first."},
        {"edit: unknown id", [] { return pending(); },
         [](Review& r) { return edit_review_comment(r, "C1", "x"); }, "No comment C1."},
        {"edit: sent", [] { return sent(); }, [](Review& r) { return edit_review_comment(r, "c1", "x"); },
         "Only a pending comment can be edited."},
        {"edit: answered", [] { return answered(Reply::Fixed); },
         [](Review& r) { return edit_review_comment(r, "c1", "x"); },
         "Only a pending comment can be edited."},
        {"edit: a pending follow-up changes only the follow-up",
         [] {
             // The thread is now "look here", "done", "because", and the last entry is the only
             // one not yet sent.
             Review r = answered(Reply::Question);
             ok(follow_up_review_comment(r, "c1", "because", 4));
             return r;
         },
         [](Review& r) { return edit_review_comment(r, "c1", "since"); }, "",
         [](const Review& r) {
             // What was sent earlier must stay as the agent saw it.
             EXPECT_EQ(c1(r).thread.front().text, "look here");
             EXPECT_EQ(c1(r).thread.back().text, "since");
         }},
        {"delete: never sent removes it", [] { return pending(); },
         [](Review& r) { return delete_review_comment(r, "c1"); }, "",
         [](const Review& r) {
             EXPECT_TRUE(r.comments.empty());
             // The list is empty, but the counter keeps its value.
             EXPECT_EQ(r.next_id, 1u);
         }},
        {"delete: sent", [] { return sent(); }, [](Review& r) { return delete_review_comment(r, "c1"); },
         "Only a pending comment can be deleted."},
        {"delete: unknown", [] { return pending(); },
         [](Review& r) { return delete_review_comment(r, "c2"); }, "No comment c2."},
        {"delete: a follow-up of a resolved comment restores resolved",
         [] {
             // The follow-up makes the comment pending and remembers Resolved in before. Deleting
             // then takes back the follow-up alone, so the thread goes from three entries to two.
             Review r = resolved();
             ok(follow_up_review_comment(r, "c1", "again?", 4));
             return r;
         },
         [](Review& r) { return delete_review_comment(r, "c1"); }, "",
         [](const Review& r) {
             EXPECT_EQ(c1(r).state, S::Resolved);
             // The follow-up cleared resolved_in, and going back to Resolved does not fill it in
             // again.
             EXPECT_FALSE(c1(r).resolved_in);
             EXPECT_FALSE(c1(r).before);
             EXPECT_EQ(c1(r).thread.size(), 2u);
         }},
        {"delete: a withdrawn follow-up returns to sent",
         [] {
             // Starting round 2 clears the remembered state, so after the withdrawal nothing says
             // that the comment was WontFix. The delete therefore falls back to Sent in round 1,
             // while the agent's answer stays in the thread.
             Review r = answered(Reply::WontFix);
             ok(follow_up_review_comment(r, "c1", "please", 4));
             ok(start_review_round(r, "", "t2", true, 5));
             withdraw_review_round(r, 2);
             return r;
         },
         [](Review& r) { return delete_review_comment(r, "c1"); }, "",
         [](const Review& r) {
             EXPECT_EQ(c1(r).state, S::Sent);
             EXPECT_EQ(c1(r).round, 1u);
             EXPECT_EQ(c1(r).thread.size(), 2u);
         }},
        {"resolve: no_reply", [] { return no_reply(); },
         [](Review& r) { return resolve_review_comment(r, "c1"); }, "",
         [](const Review& r) {
             EXPECT_EQ(c1(r).state, S::Resolved);
             // Records the round in which it was resolved, here the only one.
             EXPECT_EQ(c1(r).resolved_in, 1u);
         }},
        {"resolve: pending", [] { return pending(); },
         [](Review& r) { return resolve_review_comment(r, "c1"); },
         "Send or delete a pending comment first."},
        {"resolve: resolved", [] { return resolved(); },
         [](Review& r) { return resolve_review_comment(r, "c1"); }, "c1 is already resolved."},
        {"resolve: unknown", [] { return sent(); }, [](Review& r) { return resolve_review_comment(r, "c3"); },
         "No comment c3."},
        {"follow-up: resolved", [] { return resolved(); },
         [](Review& r) { return follow_up_review_comment(r, "c1", " more ", 9); }, "",
         [](const Review& r) {
             EXPECT_EQ(c1(r).state, S::Pending);
             // before keeps the state to return to if the follow-up is deleted.
             EXPECT_EQ(c1(r).before, S::Resolved);
             EXPECT_FALSE(c1(r).resolved_in);
             EXPECT_EQ(c1(r).thread.back().text, "more");
             // An entry gets its round when it is sent; until then an empty round marks it as
             // unsent.
             EXPECT_FALSE(c1(r).thread.back().round);
         }},
        {"follow-up: sent", [] { return sent(); },
         [](Review& r) { return follow_up_review_comment(r, "c1", "x", 9); },
         "This comment is still waiting; there is nothing to answer yet."},
        {"follow-up: too long before the id", [] { return sent(); },
         [](Review& r) { return follow_up_review_comment(r, "nope", chars(4001), 9); },
         "Too long: at most 4000 characters."},
        {"reply: sent becomes question", [] { return sent(); },
         [](Review& r) { return reply_to_review_comment(r, "c1", Reply::Question, "which?", 7); }, "",
         [](const Review& r) {
             EXPECT_EQ(c1(r).state, S::Question);
             EXPECT_EQ(c1(r).thread.back().by, Author::Agent);
             // The agent's entry carries the round it answers, which is how a later reply can tell
             // whether to replace it.
             EXPECT_EQ(c1(r).thread.back().round, 1u);
         }},
        {"reply: a second reply in one round replaces the first", [] { return answered(Reply::Question); },
         [](Review& r) { return reply_to_review_comment(r, "c1", Reply::Fixed, "fixed now", 8); }, "",
         [](const Review& r) {
             // Two entries, not three: the new text took the place of the old one, and the state
             // moved from Question to Addressed with it.
             ASSERT_EQ(c1(r).thread.size(), 2u);
             EXPECT_EQ(c1(r).thread.back().text, "fixed now");
             EXPECT_EQ(c1(r).state, S::Addressed);
         }},
        {"reply: after a sent follow-up a new entry",
         [] {
             // The first answer belongs to round 1 and the follow-up goes out in round 2, so the
             // next reply has nothing of its own round to replace.
             Review r = answered(Reply::Question);
             ok(follow_up_review_comment(r, "c1", "this one", 4));
             ok(start_review_round(r, "", "t2", true, 5));
             return r;
         },
         [](Review& r) { return reply_to_review_comment(r, "c1", Reply::WontFix, "no", 8); }, "",
         [](const Review& r) {
             // The four entries are "look here", "done", "this one" and "no".
             ASSERT_EQ(c1(r).thread.size(), 4u);
             EXPECT_EQ(c1(r).thread.back().round, 2u);
             EXPECT_EQ(c1(r).state, S::WontFix);
         }},
        {"reply: 601 characters", [] { return sent(); },
         [](Review& r) { return reply_to_review_comment(r, "c1", Reply::Fixed, chars(601), 8); },
         "Too long: at most 600 characters."},
        {"reply: no round", [] { return pending(); },
         [](Review& r) { return reply_to_review_comment(r, "c1", Reply::Fixed, "x", 8); },
         "c1 is not a comment waiting for your answer. Open ids: none."},
        {"reply: resolved, open ids name sent comments",
         [] {
             // All three go out in one round; c2 is then answered and resolved, which leaves c1
             // and c3 as the ids still open.
             Review r = pending(3);
             ok(start_review_round(r, "", "t1", true, 2));
             ok(reply_to_review_comment(r, "c2", Reply::Fixed, "ok", 3));
             ok(resolve_review_comment(r, "c2"));
             return r;
         },
         [](Review& r) { return reply_to_review_comment(r, "c2", Reply::Fixed, "x", 8); },
         "c2 is not a comment waiting for your answer. Open ids: c1, c3."},
        {"start: three pending in one round, the open round ended",
         [] {
             // Mixes the two kinds of pending comment: c1 with a follow-up, and c2 and c3 as new
             // ones. queued and unsent are filled in so that the check can see them cleared.
             Review r = sent();
             for (int i = 0; i < 2; ++i) ok(add_review_comment(r, at_line(20 + i), "more", 3));
             ok(reply_to_review_comment(r, "c1", Reply::Fixed, "ok", 3));
             ok(follow_up_review_comment(r, "c1", "not quite", 4));
             r.queued = "note";
             r.unsent = "old";
             return r;
         },
         [](Review& r) { return as_void(start_review_round(r, "  why \n", "t2", false, 6)); }, "",
         [](const Review& r) {
             ASSERT_EQ(r.rounds.size(), 2u);
             // The earlier round ends at the time the new one starts.
             EXPECT_EQ(r.rounds[0].ended_at, 6);
             const sessions::Round& two = r.rounds[1];
             // c1 is listed although it was already part of round 1, because its follow-up is sent
             // now.
             EXPECT_EQ(two.comments, (std::vector<std::string>{"c1", "c2", "c3"}));
             EXPECT_EQ(two.note, "why");
             EXPECT_FALSE(two.bridge);
             EXPECT_FALSE(r.queued || r.unsent);
             // A comment keeps the round it was first sent in, while its newest entry carries the
             // new one. So c1 stays at 1 with its last entry at 2, and c3, sent for the first
             // time, has 2.
             EXPECT_EQ(c1(r).round, 1u);
             EXPECT_EQ(c1(r).thread.back().round, 2u);
             EXPECT_FALSE(c1(r).before);
             EXPECT_EQ(r.comments[2].round, 2u);
         }},
        {"start: nothing pending", [] { return sent(); },
         [](Review& r) { return as_void(start_review_round(r, "", "t2", true, 6)); },
         "There is nothing to send: write a comment first."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Review review = row.start();
        // A full copy, so that a refused operation that changed any compared field is noticed.
        const Review before = review;
        auto result = row.op(review);
        // An empty refusal means the operation must succeed; check runs on this branch alone.
        if (row.refusal.empty()) {
            ASSERT_TRUE(result.has_value()) << result.error();
            row.check(review);
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), row.refusal);
            EXPECT_EQ(review, before);
        }
    }
}

TEST(ReviewComments, WithdrawingTakesBackOnlyTheLastRound) {
    Review r = sent();
    ok(add_review_comment(r, at_line(30), "and this", 3));
    ok(start_review_round(r, "", "t2", true, 4));
    const Review two_rounds = r;
    // Round 1 is no longer the last, so asking to withdraw it changes nothing.
    withdraw_review_round(r, 1);
    EXPECT_EQ(r, two_rounds);
    withdraw_review_round(r, 2);
    ASSERT_EQ(r.rounds.size(), 1u);
    // Round 1 was ended by the start of round 2 at time 4, and the withdrawal does not open it
    // again.
    EXPECT_EQ(r.rounds[0].ended_at, 4);
    // The note of round 2 was empty, so there is none to give back.
    EXPECT_FALSE(r.unsent);
    const Comment& c2 = r.comments[1];
    EXPECT_EQ(c2.state, S::Pending);
    // c2 was first sent in the withdrawn round, so both the comment and its entry lose their round
    // and it is as if never sent.
    EXPECT_FALSE(c2.round);
    EXPECT_FALSE(c2.thread.back().round);
    // c1 was not part of round 2 and still waits for its answer from round 1.
    EXPECT_EQ(c1(r).state, S::Sent);

    // An answered comment keeps its answer; the note comes back as unsent.
    Review a = sent();
    ok(add_review_comment(a, at_line(40), "x", 3));
    ok(start_review_round(a, "the note", "t2", true, 4));
    // The answer arrives before the withdrawal, so c2 is no longer merely sent when its round is
    // taken back.
    ok(reply_to_review_comment(a, "c2", Reply::Fixed, "ok", 5));
    withdraw_review_round(a, 2);
    EXPECT_EQ(a.unsent, "the note");
    // Going back to Pending would make an answered comment editable and send it a second time.
    EXPECT_EQ(a.comments[1].state, S::Addressed);
}

}  // namespace
}  // namespace trelvin::app::review
