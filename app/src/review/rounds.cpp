/*
 * Carries a review round from the person's pending comments to its end. send_review_round
 * snapshots the work tree, moves the anchors to it, records the round and spawns
 * deliver_review_round, which runs the turn and withdraws the round if the prompt never went out.
 * After a turn, send_queued_review_task closes the open round against a fresh snapshot and sends a
 * queued one. The reviews lock guards the shared store: slow git work runs outside it, and each
 * change rereads the stored review under the lock, edits a copy and passes it to store_review.
 */
#include "review/rounds.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "git/runner.hpp"
#include "review/comments.hpp"
#include "review/keys.hpp"
#include "review/message.hpp"
#include "review/store.hpp"
#include "sessions/agent_events.hpp"
#include "sessions/tab_info.hpp"
#include "tabs/review_refs.hpp"
#include "tabs/turn.hpp"
#include "tabs/turn_gate.hpp"
#include "util/clock.hpp"

namespace trelvin::app::review {

namespace {

using sessions::CommentState;
using sessions::Review;

// deliver_review_round matches this as a prefix of the turn's failure text, so it has to stay in
// step with the wording used there.
constexpr std::string_view kWithdrawn = "withdrawn: ";

bool overlaps(const sessions::Anchor& anchor, const Hunk& hunk) {
    const std::uint32_t last = anchor.end.value_or(anchor.line);
    return hunk.old_start <= last && anchor.line < hunk.old_start + hunk.old_count;
}

// A `sent` comment on lines the agent changed since the round's snapshot
// (or on a file it deleted) was passed over.
bool went_unanswered(const sessions::Comment& comment, const std::vector<DiffFile>& files) {
    if (comment.state != CommentState::Sent || comment.anchor.file_level) return false;
    auto file = std::ranges::find_if(files, [&](const DiffFile& f) { return f.old == comment.anchor.path; });
    // A file missing from the diff was not touched, so its comments stay `sent`.
    if (file == files.end()) return false;
    if (!file->new_) return true;
    // An old-side line counts in the base version, which the round's tree
    // does not move: the round's hunks say nothing about it.
    if (comment.anchor.side == sessions::Side::Old) return false;
    // A hunk with no old lines only inserts. Without the count check, an insertion with old_start
    // 5 would hit an anchor on 4-6 (5 <= 6 and 4 < 5) though none of its lines changed.
    return std::ranges::any_of(file->hunks,
                               [&](const Hunk& h) { return h.old_count > 0 && overlaps(comment.anchor, h); });
}

// The spending cap's refusal, without the turn's "Not sent: ".
std::optional<std::string> cap_sentence(const sessions::SpendStatus& status) {
    // Cutting by length relies on cap_refusal beginning its text with kNotSent.
    if (!status.paused) return std::nullopt;
    return tabs::cap_refusal(status.tokens, status.usd, status.cap.tokens, status.cap.usd)
        .substr(tabs::kNotSent.size());
}

// The agent gets the tool bridge, and with it review_reply, when tools are
// shared, the bridge listens and the tab runs on this machine.
boost::asio::awaitable<bool> bridge_flag(ReviewServices& services, sessions::Session& tab) {
    auto config = co_await services.tabs->config();
    if (!config->mcp.share_tools || !services.bridge_listens) co_return false;
    auto held = co_await tab.state.read();
    co_return !held->remote;
}

// The tab leaves a scheduled run's unattended mode for good; its run is
// marked as taken over by the person.
boost::asio::awaitable<void> end_unattended(ReviewServices& services, sessions::Session& tab) {
    bool had = false;
    {
        auto held = co_await tab.state.write();
        had = held->unattended_allow.has_value();
        held->unattended_allow.reset();
    }
    // Without an unattended mode to end, the run is not marked, so later rounds of the same tab
    // stop here.
    if (!had) co_return;
    auto held = co_await tab.state.write();
    // Name and tag are copied into the closure, which runs on a blocking thread and so does not
    // reach into the tab's state.
    auto mark = [marks = services.sessions->run_marks, events = services.events.get(), name = held->agent_name,
                 tag = held->scheduled_run] { marks->mark_interactive(events, name, tag); };
    co_await services.runtime->run_blocking(std::move(mark));
}

}  // namespace

std::int64_t review_now() { return std::max<std::int64_t>(0, util::now_ms()); }

boost::asio::awaitable<void> store_review(ReviewServices& services, const std::string& key,
                                          const Review& review) {
    ReviewStore& store = *services.reviews;
    // A review without rounds and comments is erased rather than kept as an empty entry. The save
    // that follows covers the whole store, which is why the caller's lock must last until it
    // returns.
    if (review.rounds.empty() && review.comments.empty())
        store.reviews.erase(key);
    else
        store.reviews[key] = review;
    co_await save_reviews_async(*services.runtime, store);
}

boost::asio::awaitable<std::expected<std::filesystem::path, std::string>> review_root(
    sessions::SessionPtr tab) {
    // The folder is copied out so that the tab's state lock is released before git runs.
    std::optional<std::filesystem::path> folder;
    {
        auto held = co_await tab->state.read();
        folder = held->space;
    }
    if (!folder) co_return std::unexpected(std::string(kNoFolderToReview));
    auto top = co_await git::repo_root(std::move(*folder));
    if (!top) co_return std::unexpected(std::string(kNotARepository));
    co_return std::filesystem::path(std::move(*top));
}

boost::asio::awaitable<std::optional<Review>> refresh_review_anchors(ReviewServices& services,
                                                                     std::filesystem::path top,
                                                                     std::string key, std::string tree) {
    // This copy only tells which trees need a diff. The review may change while the diffs run, so
    // the anchors are moved on a fresh copy read under the lock further down.
    auto before = co_await get_review(*services.reviews, key);
    if (!before) co_return std::nullopt;
    std::map<std::string, std::vector<DiffFile>> diffs;
    for (const auto& comment : before->comments) {
        const std::string& at = comment.anchor.at;
        if (at.empty() || at == tree || diffs.contains(at)) continue;
        auto diff = co_await review_diff_text(top, at, tree);
        // A failed diff is kept as an empty file list, so that other comments on the same tree do
        // not run it again.
        diffs.emplace(at, diff ? std::move(*diff) : std::vector<DiffFile>{});
    }

    auto guard = co_await services.reviews->lock.lock();
    auto stored = services.reviews->reviews.find(key);
    Review copy = stored != services.reviews->reviews.end() ? stored->second : Review{};
    bool changed = false;
    for (auto& comment : copy.comments) {
        // Resolved and outdated comments keep their last anchor; one already at this tree has
        // nowhere to move.
        if (comment.state == CommentState::Resolved || comment.outdated || comment.anchor.at == tree)
            continue;
        // An anchor that names no tree has no diff here: its lines stay as they are and it is only
        // stamped with the new tree.
        if (auto diff = diffs.find(comment.anchor.at); diff != diffs.end()) {
            if (auto carried = carry_anchor(comment.anchor, diff->second)) {
                comment.anchor.path = std::move(carried->path);
                comment.anchor.line = carried->line;
                comment.anchor.end = carried->end;
            } else {
                // The anchor could not be followed into the new tree. Its old lines are kept, and
                // later refreshes pass the comment by.
                comment.outdated = true;
            }
        }
        comment.anchor.at = tree;
        changed = true;
    }
    co_await store_review(services, key, copy);
    // Nothing changed means no review is returned, which spares the caller an event.
    if (!changed) co_return std::nullopt;
    co_return copy;
}

boost::asio::awaitable<std::expected<void, std::string>> send_review_round(ReviewServicesPtr services,
                                                                           sessions::SessionPtr tab,
                                                                           std::string note) {
    using Out = std::expected<void, std::string>;
    auto rooted = co_await review_root(tab);
    if (!rooted) co_return Out(std::unexpect, std::move(rooted.error()));
    const std::filesystem::path top = std::move(*rooted);
    const std::string key = co_await tab_review_key(*services, tab);
    auto snapshot = co_await review_snapshot(*services->runtime, top);
    if (!snapshot) co_return Out(std::unexpect, std::move(snapshot.error()));
    const std::string tree = std::move(*snapshot);
    // Runs before the round is recorded, so that the message gives line numbers of the tree the
    // agent will work on. It takes the reviews lock itself and must stay outside the locked block
    // below.
    co_await refresh_review_anchors(*services, top, key, tree);
    const bool bridge = co_await bridge_flag(*services, *tab);

    sessions::SpendStatus spend;
    {
        const auto caps = services->sessions->neighbours().current_caps();
        auto held = co_await tab->state.read();
        spend = sessions::spend_status_of(*held, caps, sessions::today_local());
    }
    // The cap is checked before anything is recorded, so a refusal starts no round and leaves the
    // comments pending.
    if (auto refused = cap_sentence(spend)) co_return Out(std::unexpect, std::move(*refused));

    Review copy;
    std::uint32_t n = 0;
    {
        auto guard = co_await services->reviews->lock.lock();
        auto stored = services->reviews->reviews.find(key);
        if (stored != services->reviews->reviews.end()) copy = stored->second;
        copy.root = top.string();
        // Works on the copy: when no round can start, the early return drops it, the new root
        // included, and the store keeps what it had.
        auto started = start_review_round(copy, note, tree, bridge, review_now());
        if (!started) co_return Out(std::unexpect, std::move(started.error()));
        n = *started;
        co_await store_review(*services, key, copy);
    }

    // Keeps the round's tree from git's garbage collection.
    const std::string ref =
        std::string(tabs::kReviewRefs) + tabs::ref_safe_name(key) + "/" + std::to_string(n);
    std::vector<std::string> update = {"update-ref", ref, tree};
    co_await git::run_git(top, std::move(update));
    write_review_json(*services->events, tab->id, copy);
    std::string message = review_message(copy, n);
    // Ended before the delivery is spawned, so that the round's turn does not start in the
    // unattended mode.
    co_await end_unattended(*services, *tab);
    // Spawned rather than awaited, as the delivery lasts for the agent's whole turn. The task
    // holds its own references to the services and the tab.
    services->runtime->spawn(deliver_review_round(services, tab, key, n, std::move(message)));
    co_return Out();
}

boost::asio::awaitable<void> deliver_review_round(ReviewServicesPtr services, sessions::SessionPtr tab,
                                                  std::string key, std::uint32_t n, std::string message) {
    tabs::TurnInput input;
    input.prompt = std::move(message);
    input.origin = "review";
    auto turn = co_await tabs::send_prompt(*services->tabs, tab, std::move(input));
    if (turn) co_return;
    const std::string& failure = turn.error();
    // Only these two prefixes mean that the agent never got the message. After other failures it
    // may have read the comments, so the round stays recorded as sent.
    if (!failure.starts_with(tabs::kNotSent) && !failure.starts_with(kWithdrawn)) co_return;

    Review copy;
    {
        auto guard = co_await services->reviews->lock.lock();
        // Read again, because the person may have changed the review since the round was recorded;
        // only round n is taken back.
        auto stored = services->reviews->reviews.find(key);
        if (stored != services->reviews->reviews.end()) copy = stored->second;
        withdraw_review_round(copy, n);
        co_await store_review(*services, key, copy);
    }
    write_review_json(*services->events, tab->id, copy);
    json::ordered_json notice = json::ordered_json::object();
    notice["session"] = tab->id;
    notice["kind"] = "notice";
    notice["text"] = "Review round " + std::to_string(n) + " " + failure;
    if (services->agent_events) services->agent_events->emit_agent_event(tab->id, notice);
}

bool close_review_round(Review& review, const std::vector<DiffFile>& files, std::int64_t now) {
    // With no rounds, or with the last one already ended, nothing is touched, so a second close
    // keeps the first end time.
    if (review.rounds.empty() || review.rounds.back().ended_at) return false;
    auto& round = review.rounds.back();
    round.ended_at = now;
    round.files_changed = static_cast<std::uint32_t>(files.size());
    for (auto& comment : review.comments)
        if (went_unanswered(comment, files)) comment.state = CommentState::NoReply;
    return true;
}

boost::asio::awaitable<void> send_queued_review_task(ReviewServicesPtr services, sessions::SessionPtr tab) {
    const std::string key = co_await tab_review_key(*services, tab);
    auto review = co_await get_review(*services->reviews, key);
    if (!review) co_return;
    auto rooted = co_await review_root(tab);
    if (!rooted) co_return;
    const std::filesystem::path top = std::move(*rooted);

    if (!review->rounds.empty() && !review->rounds.back().ended_at) {
        auto snapshot = co_await review_snapshot(*services->runtime, top);
        // Without a snapshot there is nothing to compare with: the round stays open, and the
        // queued one is not sent on this pass.
        if (!snapshot) co_return;
        const std::string tree = std::move(*snapshot);
        auto diff = co_await review_diff_text(top, review->rounds.back().tree, tree);
        // When the diff fails, the round still closes, with 0 files changed and no comment turned
        // into `no_reply`.
        const std::vector<DiffFile> files = diff ? std::move(*diff) : std::vector<DiffFile>{};
        Review copy;
        {
            auto guard = co_await services->reviews->lock.lock();
            auto stored = services->reviews->reviews.find(key);
            if (stored != services->reviews->reviews.end()) copy = stored->second;
            // Must come before the refresh below. The hunks count old lines in the round's tree,
            // where the anchors still point; once the refresh has moved them to the new tree, the
            // overlap test would compare lines of two different trees.
            close_review_round(copy, files, review_now());
            co_await store_review(*services, key, copy);
        }
        write_review_json(*services->events, tab->id, copy);
        if (auto refreshed = co_await refresh_review_anchors(*services, top, key, tree))
            write_review_json(*services->events, tab->id, *refreshed);
    }

    co_await send_queued_round(services, tab);
}

boost::asio::awaitable<void> send_queued_round(ReviewServicesPtr services, sessions::SessionPtr tab) {
    const std::string key = co_await tab_review_key(*services, tab);
    // Read afresh, so a round that was queued or dropped while the last one was being closed is
    // seen as it now stands. The queued value is the note that goes with the round.
    auto review = co_await get_review(*services->reviews, key);
    if (!review || !review->queued) co_return;
    auto sent = co_await send_review_round(services, tab, *review->queued);
    if (!sent)
        tab->transcript.note(sessions::TranscriptRole::Error, std::string(kQueuedDidNotGoOut) + sent.error());
}

}  // namespace trelvin::app::review
