#pragma once
// The cross-review of each reviewed tab and what the runs share: the record
// the front-end sees (and hears of as the "cross-review" event), the change
// set last claimed, and a generation that lets a newer run overtake a
// scheduled one. Kept in memory only.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "events/event_sink.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace trelvin::app::review {

inline constexpr std::string_view kCrossReviewEvent = "cross-review";

enum class CrossReviewState { Running, Done, Failed, Skipped };

// "running", "done", "failed", "skipped".
std::string_view cross_review_state_word(CrossReviewState state);

struct CrossReviewNote {
    std::string path{};
    std::uint32_t line = 0;
    std::string text{};
    bool operator==(const CrossReviewNote&) const = default;
};

struct CrossReview {
    std::string tab{};  // the reviewed tab
    CrossReviewState state = CrossReviewState::Running;
    std::optional<std::string> reviewer{};  // the reviewer tab
    std::string agent{};
    std::string model{};
    std::string summary{};
    std::vector<CrossReviewNote> notes{};
    std::string body{};
    std::string status{};
    bool operator==(const CrossReview&) const = default;
};

// Keys in the record's field order; `reviewer` null when absent.
json::ordered_json cross_review_json(const CrossReview& review);
// The same as compact JSON text; fails only for a text that is not UTF-8.
json::WriteResult<std::string> write_cross_reviews_json(const CrossReview& review);
// Sends "cross-review" with the record to every window.
void emit_cross_review(events::EventSink& events, const CrossReview& review);

struct TabCrossReview {
    std::optional<std::uint64_t> fingerprint{};
    std::optional<CrossReview> review{};
    std::uint64_t generation = 0;
};

// Each operation holds one of the two mutexes for itself only, never
// across a wait and never both; a sequence of operations is not atomic.
class CrossReviews {
public:
    // How long after a finished turn its automatic review looks again.
    std::chrono::steady_clock::duration after_turn_wait = std::chrono::seconds(10);

    // The tab's generation, moved on by one.
    std::uint64_t next_generation(std::string_view tab);
    bool is_current_generation(std::string_view tab, std::uint64_t generation) const;
    // Records the fingerprint unless the tab's review runs, or (without
    // force) the same fingerprint was claimed last.
    bool claim_change_set(std::string_view tab, std::uint64_t fingerprint, bool force);
    // Moves the generation on; records the fingerprint when one is given.
    void reset_review_entry(std::string_view tab, std::optional<std::uint64_t> fingerprint);
    void store_cross_review(std::string_view tab, CrossReview review);
    std::optional<CrossReview> cross_review_of(std::string_view tab) const;
    // In no particular order.
    std::vector<CrossReview> all_cross_reviews() const;

    // The tabs the person has selected: their reviewer tabs stay open.
    void note_cross_review_tab(std::string_view tab);
    bool is_noted_tab(std::string_view tab) const;

private:
    TabCrossReview& entry(std::string_view tab);  // under runs_mutex_

    mutable std::mutex runs_mutex_;  // "cross-review runs"; taken alone
    std::unordered_map<std::string, TabCrossReview> runs_;
    mutable std::mutex noted_mutex_;  // "cross-review noted"; taken alone
    std::unordered_set<std::string> noted_;
};

}  // namespace trelvin::app::review
