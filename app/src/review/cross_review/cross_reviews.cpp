/*
 * Keeps one entry per tab with its latest review, a generation number and the last fingerprint
 * handled, and turns reviews into JSON for answers and events. The entries are guarded by one
 * mutex and the noted tabs by another. Reads hand out copies, so callers work on a review without
 * holding a lock. A run can compare its generation with the stored one to learn whether it has
 * been superseded.
 */
#include "review/cross_review/cross_reviews.hpp"

#include <array>

namespace trelvin::app::review {

std::string_view cross_review_state_word(CrossReviewState state) {
    static constexpr std::array<std::string_view, 4> kWords = {"running", "done", "failed", "skipped"};
    // The state's numeric value is the index, so the words must stay in the enumerators' order,
    // and a new state needs its word here.
    return kWords[static_cast<std::size_t>(state)];
}

json::ordered_json cross_review_json(const CrossReview& review) {
    json::ordered_json notes = json::ordered_json::array();
    for (const CrossReviewNote& note : review.notes) {
        json::ordered_json n = json::ordered_json::object();
        n["path"] = note.path;
        n["line"] = note.line;
        n["text"] = note.text;
        notes.push_back(std::move(n));
    }
    json::ordered_json out = json::ordered_json::object();
    out["tab"] = review.tab;
    out["state"] = cross_review_state_word(review.state);
    // The key is present even without a reviewer tab, as null, so readers find the same keys in
    // each record.
    out["reviewer"] = review.reviewer ? json::ordered_json(*review.reviewer) : json::ordered_json(nullptr);
    out["agent"] = review.agent;
    out["model"] = review.model;
    out["summary"] = review.summary;
    out["notes"] = std::move(notes);
    out["body"] = review.body;
    out["status"] = review.status;
    return out;
}

json::WriteResult<std::string> write_cross_reviews_json(const CrossReview& review) {
    return json::write_compact(cross_review_json(review));
}

void emit_cross_review(events::EventSink& events, const CrossReview& review) {
    events.emit(std::string(kCrossReviewEvent), cross_review_json(review));
}

// Takes no lock itself: the caller must hold runs_mutex_ and use the reference only while holding
// it. An unknown tab gets an empty entry.
TabCrossReview& CrossReviews::entry(std::string_view tab) {
    auto it = runs_.find(std::string(tab));
    if (it == runs_.end()) it = runs_.emplace(std::string(tab), TabCrossReview{}).first;
    return it->second;
}

// Each call outdates the numbers handed out before it: after a run got 4, the next call returns 5
// and is_current_generation refuses 4.
std::uint64_t CrossReviews::next_generation(std::string_view tab) {
    std::lock_guard lock(runs_mutex_);
    return ++entry(tab).generation;
}

bool CrossReviews::is_current_generation(std::string_view tab, std::uint64_t generation) const {
    std::lock_guard lock(runs_mutex_);
    // Looked up without entry(), so asking about an unknown tab adds nothing and gives false.
    auto it = runs_.find(std::string(tab));
    return it != runs_.end() && it->second.generation == generation;
}

// Test and update happen under one lock, so of two unforced claims of the same new fingerprint
// only one succeeds.
bool CrossReviews::claim_change_set(std::string_view tab, std::uint64_t fingerprint, bool force) {
    std::lock_guard lock(runs_mutex_);
    TabCrossReview& e = entry(tab);
    // Comes before the look at `force`: even a forced claim is refused while the stored review is
    // running.
    if (e.review && e.review->state == CrossReviewState::Running) return false;
    // A tab with no fingerprint yet differs from every value, 0 included, so its first claim
    // passes.
    if (!force && e.fingerprint == fingerprint) return false;
    e.fingerprint = fingerprint;
    return true;
}

void CrossReviews::reset_review_entry(std::string_view tab, std::optional<std::uint64_t> fingerprint) {
    std::lock_guard lock(runs_mutex_);
    TabCrossReview& e = entry(tab);
    ++e.generation;
    // Without a new value the old one stays: if 7 was stored, an unforced claim of 7 is still
    // refused after the reset.
    if (fingerprint) e.fingerprint = fingerprint;
}

// Replaces the record whatever the generation; a run that may be outdated has to ask
// is_current_generation first.
void CrossReviews::store_cross_review(std::string_view tab, CrossReview review) {
    std::lock_guard lock(runs_mutex_);
    entry(tab).review = std::move(review);
}

// None covers both an unknown tab and one whose entry holds only a generation or a fingerprint.
std::optional<CrossReview> CrossReviews::cross_review_of(std::string_view tab) const {
    std::lock_guard lock(runs_mutex_);
    auto it = runs_.find(std::string(tab));
    if (it == runs_.end()) return std::nullopt;
    return it->second.review;
}

std::vector<CrossReview> CrossReviews::all_cross_reviews() const {
    std::lock_guard lock(runs_mutex_);
    std::vector<CrossReview> reviews;
    for (const auto& [tab, e] : runs_)
        if (e.review) reviews.push_back(*e.review);
    return reviews;
}

// Noting a tab twice changes nothing.
void CrossReviews::note_cross_review_tab(std::string_view tab) {
    std::lock_guard lock(noted_mutex_);
    noted_.emplace(tab);
}

bool CrossReviews::is_noted_tab(std::string_view tab) const {
    std::lock_guard lock(noted_mutex_);
    return noted_.contains(std::string(tab));
}

}  // namespace trelvin::app::review
