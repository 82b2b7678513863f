#pragma once
// Cross-review runs: a second agent, in a read-only reviewer tab of its own
// opened beside the reviewed tab, is handed the tab's changes since its base
// branch; its answer comes back as the reviewed tab's record when the
// reviewer's turn ends.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "review/cross_review/cross_reviews.hpp"
#include "review/services.hpp"
#include "sessions/session.hpp"
#include "sessions/transcript.hpp"

namespace trelvin::app::review {

inline constexpr std::size_t kReviewDiffBytes = 60000;
inline constexpr std::string_view kReviewerNotReviewed = "A reviewer's own work is not reviewed.";
inline constexpr std::string_view kNoFolderForReview = "This tab has no local folder to review.";
inline constexpr std::string_view kNothingToReview = "Nothing changed on this branch to review.";
inline constexpr std::string_view kAlreadyReviewed =
    "This change set is already reviewed, or a review of it is running.";

// What the reviewer is told: the brief, the tab's task, the diff (cut at
// 60000 bytes on a character boundary, with a note), the new files and the
// shape of the answer.
std::string review_instructions(std::string_view brief, std::string_view title, std::string_view task,
                                std::string_view diff, std::span<const std::string> new_files);

// The person's first message, and the latest when it differs; the title
// when the person wrote nothing.
std::string review_task_text(std::span<const sessions::TranscriptEntry> entries, std::string_view title);

// Opens the reviewer tab for the tab's current change set and gives the
// record it stored; a refusal sentence otherwise. `force` reviews again a
// change set reviewed or skipped before.
boost::asio::awaitable<std::expected<CrossReview, std::string>> run_cross_review(ReviewServicesPtr services,
                                                                                 sessions::SessionPtr tab,
                                                                                 bool force);

// After every finished turn of a tab: a reviewer tab's answer becomes its
// reviewed tab's record; any other tab is reviewed once it has rested.
boost::asio::awaitable<void> cross_review_task(ReviewServicesPtr services, sessions::SessionPtr tab,
                                               std::string answer, bool ended_well);

// Closes a tab the person's way (the rail settles, a fresh tab when none is
// left); the outcome is not looked at.
boost::asio::awaitable<void> close_tab_quietly(ReviewServices& services, std::string id);

}  // namespace trelvin::app::review
