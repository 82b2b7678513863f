/*
 * Applies the changes of a review's life to a Review in memory: comments are written, sent to the
 * agent in numbered rounds, answered, followed up and resolved. A comment starts Pending, becomes
 * Sent when a round starts, then takes the state of the agent's reply; a follow-up makes it
 * Pending again, and withdrawing the latest round does the same to those still Sent. Refusals come
 * back as a sentence and are decided before the review is touched. Nothing here locks or saves, so
 * that is left to the caller.
 */
#include "review/comments.hpp"

#include <fmt/format.h>
#include <algorithm>

#include "util/chars.hpp"
#include "util/text.hpp"

namespace trelvin::app::review {

namespace {

using sessions::Author;
using sessions::Entry;

// The pointer aims into review.comments, so adding or erasing a comment can leave it dangling.
Comment* find_comment(Review& review, std::string_view id) {
    auto it = std::ranges::find(review.comments, id, &Comment::id);
    return it == review.comments.end() ? nullptr : &*it;
}

std::string no_comment(std::string_view id) { return fmt::format("No comment {}.", id); }

bool answered(CommentState state) {
    return state == CommentState::Addressed || state == CommentState::Question ||
           state == CommentState::WontFix;
}

// The entry gets no round here: a missing round is what marks the person's text as not yet sent,
// and start_review_round fills it in.
Entry person_entry(std::string text, std::int64_t now) {
    Entry e;
    e.by = Author::Person;
    e.text = std::move(text);
    e.at = now;
    return e;
}

}  // namespace

// Returns the trimmed copy to store. The limit applies after trimming and counts characters as
// util::char_count does, so a text of exactly `limit` passes and surrounding blanks cost nothing.
Refusable<std::string> check_comment_text(std::string_view text, std::size_t limit) {
    const std::string_view trimmed = util::trim(text);
    if (trimmed.empty()) return std::unexpected(std::string("Write something first."));
    if (util::char_count(trimmed) > limit)
        return std::unexpected(fmt::format("Too long: at most {} characters.", limit));
    return std::string(trimmed);
}

Refusable<std::string> add_review_comment(Review& review, const Anchor& anchor, std::string_view text,
                                          std::int64_t now) {
    auto checked = check_comment_text(text, kPersonTextLimit);
    if (!checked) return std::unexpected(std::move(checked).error());
    if (util::trim(anchor.path).empty() || (!anchor.file_level && anchor.line == 0))
        return std::unexpected(std::string("A comment needs a file and a line."));
    // The counter only grows, so an id is not used again after a deletion: from 0 the first
    // comment is c1, and once c1 is deleted the next is still c2. A refused comment uses up no
    // number, as the checks come first.
    review.next_id += 1;
    Comment c;
    c.id = fmt::format("c{}", review.next_id);
    c.anchor = anchor;
    c.thread.push_back(person_entry(std::move(*checked), now));
    review.comments.push_back(std::move(c));
    return review.comments.back().id;
}

Refusable<void> edit_review_comment(Review& review, std::string_view id, std::string_view text) {
    auto checked = check_comment_text(text, kPersonTextLimit);
    if (!checked) return std::unexpected(std::move(checked).error());
    Comment* c = find_comment(review, id);
    if (!c) return std::unexpected(no_comment(id));
    // Only the last entry can change, and only while it is the person's and has no round; text
    // that went out with a round stays as it was sent.
    if (c->state != CommentState::Pending || c->thread.empty() || c->thread.back().by != Author::Person ||
        c->thread.back().round)
        return std::unexpected(std::string("Only a pending comment can be edited."));
    c->thread.back().text = std::move(*checked);
    return {};
}

Refusable<void> delete_review_comment(Review& review, std::string_view id) {
    Comment* c = find_comment(review, id);
    if (!c) return std::unexpected(no_comment(id));
    if (c->state != CommentState::Pending)
        return std::unexpected(std::string("Only a pending comment can be deleted."));
    if (c->round) {
        // A follow-up of a sent comment: only the follow-up goes.
        if (c->thread.size() > 1) c->thread.pop_back();
        // Puts back the state the follow-up replaced: an Addressed comment that was followed up
        // becomes Addressed again, with its earlier thread intact.
        c->state = c->before.value_or(CommentState::Sent);
        c->before.reset();
        return {};
    }
    // A copy, because `id` may view the string of the comment being erased, and erase_if moves
    // elements while it still compares.
    const std::string doomed(id);
    std::erase_if(review.comments, [&](const Comment& x) { return x.id == doomed; });
    return {};
}

Refusable<void> resolve_review_comment(Review& review, std::string_view id) {
    // Stays empty when no round was ever sent, and resolved_in then is empty too.
    std::optional<std::uint32_t> last;
    if (!review.rounds.empty()) last = review.rounds.back().n;
    Comment* c = find_comment(review, id);
    if (!c) return std::unexpected(no_comment(id));
    if (c->state == CommentState::Pending)
        return std::unexpected(std::string("Send or delete a pending comment first."));
    if (c->state == CommentState::Resolved)
        return std::unexpected(fmt::format("{} is already resolved.", id));
    c->state = CommentState::Resolved;
    c->resolved_in = last;
    return {};
}

Refusable<void> follow_up_review_comment(Review& review, std::string_view id, std::string_view text,
                                         std::int64_t now) {
    auto checked = check_comment_text(text, kPersonTextLimit);
    if (!checked) return std::unexpected(std::move(checked).error());
    Comment* c = find_comment(review, id);
    if (!c) return std::unexpected(no_comment(id));
    // Answered and Resolved comments both pass, so a follow-up also reopens a resolved one.
    if (c->state == CommentState::Pending || c->state == CommentState::Sent)
        return std::unexpected(std::string("This comment is still waiting; there is nothing to answer yet."));
    // Must be saved before the state is overwritten: delete_review_comment restores from it.
    c->before = c->state;
    c->state = CommentState::Pending;
    c->resolved_in.reset();
    c->thread.push_back(person_entry(std::move(*checked), now));
    return {};
}

// Makes no decision: it always returns the refusal, listing the Sent comments as the ids that can
// be answered, such as "c1, c3", or "none".
std::string check_reply_target(const std::vector<Comment>& comments, std::string_view id) {
    std::string open;
    for (const Comment& c : comments) {
        if (c.state != CommentState::Sent) continue;
        if (!open.empty()) open += ", ";
        open += c.id;
    }
    if (open.empty()) open = "none";
    return fmt::format("{} is not a comment waiting for your answer. Open ids: {}.", id, open);
}

Refusable<void> reply_to_review_comment(Review& review, std::string_view id, Reply reply,
                                        std::string_view text, std::int64_t now) {
    auto checked = check_comment_text(text, kAgentTextLimit);
    if (!checked) return std::unexpected(std::move(checked).error());
    if (review.rounds.empty()) return std::unexpected(check_reply_target(review.comments, id));
    const std::uint32_t n = review.rounds.back().n;
    // True when the thread ends in the agent's answer from the latest round. An answer from round
    // 1 no longer counts once round 2 has started, so it can be neither replaced nor removed.
    auto answered_now = [n](const Comment& c) {
        return !c.thread.empty() && c.thread.back().by == Author::Agent && c.thread.back().round == n;
    };
    auto target = std::ranges::find_if(review.comments, [&](const Comment& c) {
        return c.id == id && (c.state == CommentState::Sent || (answered(c.state) && answered_now(c)));
    });
    if (target == review.comments.end()) return std::unexpected(check_reply_target(review.comments, id));
    // A second answer in one round replaces the first.
    if (answered_now(*target)) target->thread.pop_back();
    Entry e;
    e.by = Author::Agent;
    e.text = std::move(*checked);
    e.at = now;
    e.round = n;
    e.reply = reply;
    target->thread.push_back(std::move(e));
    switch (reply) {
        case Reply::Fixed:
            target->state = CommentState::Addressed;
            break;
        case Reply::WontFix:
            target->state = CommentState::WontFix;
            break;
        case Reply::Question:
            target->state = CommentState::Question;
            break;
    }
    return {};
}

Refusable<std::uint32_t> start_review_round(Review& review, std::string_view note, std::string tree,
                                            bool bridge, std::int64_t now) {
    // Gathered before anything changes, so a review with nothing pending is refused untouched. The
    // round keeps these ids for withdraw_review_round.
    std::vector<std::string> ids;
    for (const Comment& c : review.comments)
        if (c.state == CommentState::Pending) ids.push_back(c.id);
    if (ids.empty()) return std::unexpected(std::string("There is nothing to send: write a comment first."));
    // A new round closes the one before it if that is still open.
    if (!review.rounds.empty() && !review.rounds.back().ended_at) review.rounds.back().ended_at = now;
    const auto n = static_cast<std::uint32_t>(review.rounds.size() + 1);
    for (Comment& c : review.comments) {
        if (c.state != CommentState::Pending) continue;
        c.state = CommentState::Sent;
        c.before.reset();
        // The comment keeps the first round it went out in, while its last entry takes the current
        // one. A comment sent in round 1 and followed up in round 2 has round 1 itself and round 2
        // on the new entry.
        if (!c.round) c.round = n;
        if (!c.thread.empty()) c.thread.back().round = n;
    }
    sessions::Round round;
    round.n = n;
    round.sent_at = now;
    round.tree = std::move(tree);
    round.note = std::string(util::trim(note));
    round.comments = std::move(ids);
    round.bridge = bridge;
    review.rounds.push_back(std::move(round));
    review.queued.reset();
    review.unsent.reset();
    return n;
}

// Undoes only the latest round; any other number is ignored. Its number is then free, and the next
// start_review_round takes it again.
void withdraw_review_round(Review& review, std::uint32_t n) {
    if (review.rounds.empty() || review.rounds.back().n != n) return;
    sessions::Round round = std::move(review.rounds.back());
    review.rounds.pop_back();
    // The note is kept in `unsent` so its text outlives the round.
    if (round.note.empty())
        review.unsent.reset();
    else
        review.unsent = round.note;
    for (Comment& c : review.comments) {
        // Comments the agent has already answered, or the person resolved, are no longer Sent and
        // keep their state.
        if (c.state != CommentState::Sent || std::ranges::find(round.comments, c.id) == round.comments.end())
            continue;
        c.state = CommentState::Pending;
        // Only a comment first sent in this round loses its round. A withdrawn follow-up keeps its
        // earlier one, by which delete_review_comment knows to drop just the last entry.
        if (c.round == n) c.round.reset();
        if (!c.thread.empty() && c.thread.back().round == n) c.thread.back().round.reset();
    }
}

}  // namespace trelvin::app::review
