#pragma once
// Review rounds: the person's pending comments carried to the tab's agent in
// one message, taken back when that message never reached it, and closed
// (with a queued round sent) when the agent's turn ends. The anchor refresh
// and the work tree lookup are shared with the review commands.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "review/diff.hpp"
#include "review/services.hpp"
#include "sessions/review_records.hpp"
#include "sessions/session.hpp"

namespace trelvin::app::review {

inline constexpr std::string_view kNoFolderToReview = "This agent has no folder to review.";
inline constexpr std::string_view kNotARepository = "Not a git repository.";
inline constexpr std::string_view kQueuedDidNotGoOut = "The queued review did not go out: ";

using ReviewServicesPtr = ReviewServicesPtr;

// Milliseconds since the epoch; 0 for a clock set before it.
std::int64_t review_now();

// Stores the working copy under `key` (an empty review leaves the store) and
// saves reviews.json; the caller holds the reviews lock.
boost::asio::awaitable<void> store_review(ReviewServices& services, const std::string& key,
                                          const sessions::Review& review);

// The top folder of the git work tree holding the tab's folder.
boost::asio::awaitable<std::expected<std::filesystem::path, std::string>> review_root(
    sessions::SessionPtr tab);

// Follows every open comment's anchor into `tree`; the review when anything
// changed. The diffs run outside the reviews lock, one per older tree.
boost::asio::awaitable<std::optional<sessions::Review>> refresh_review_anchors(ReviewServices& services,
                                                                               std::filesystem::path top,
                                                                               std::string key,
                                                                               std::string tree);

// Records the pending comments as a round and starts its delivery; answers
// once the round is recorded, before the agent has read anything.
boost::asio::awaitable<std::expected<void, std::string>> send_review_round(ReviewServicesPtr services,
                                                                           sessions::SessionPtr tab,
                                                                           std::string note);

// Runs the round as the tab's next turn; takes it back when the message
// never reached the agent.
boost::asio::awaitable<void> deliver_review_round(ReviewServicesPtr services, sessions::SessionPtr tab,
                                                  std::string key, std::uint32_t n, std::string message);

// The end of the open round as a turn end sees it: its time and changed
// files, and `sent` comments on lines the agent changed become `no_reply`.
// False when the last round was not open.
bool close_review_round(sessions::Review& review, const std::vector<DiffFile>& files, std::int64_t now);

// After each turn of the tab: closes the open round, then sends a queued one.
boost::asio::awaitable<void> send_queued_review_task(ReviewServicesPtr services, sessions::SessionPtr tab);

// Sends the round queued for the tab, if any; a refusal goes to the tab's
// transcript and the round stays queued.
boost::asio::awaitable<void> send_queued_round(ReviewServicesPtr services, sessions::SessionPtr tab);

}  // namespace trelvin::app::review
