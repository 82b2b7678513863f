#pragma once
// Every review of the process, keyed by chat, mirrored in reviews.json. One
// lock ("reviews lock") guards the map; a change saves the whole store
// while the lock is held, so the file always holds a complete state.
#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "async/mutex.hpp"
#include "async/runtime.hpp"
#include "error/error.hpp"
#include "sessions/review_records.hpp"

namespace trelvin::app::review {

using sessions::Review;
using ReviewMap = std::map<std::string, Review>;

inline constexpr std::string_view kReviewsFile = "reviews.json";
// Keys of chats that are not saved; their reviews live in memory only.
inline constexpr std::string_view kTabKeyPrefix = "tab:";

struct ReviewStore {
    // None: reviews are kept in memory only and saving does nothing.
    std::optional<std::filesystem::path> path;
    async::Mutex lock;  // "reviews lock"; after a tab's state lock, never before
    ReviewMap reviews;
};

// Fills the store from its file (a missing file is an empty store; one that
// does not read is set aside with a "warning: " line and gives an empty
// store). Called once at start, before the store is shared.
void read_review_record(ReviewStore& store, const std::filesystem::path& path);
// Puts right what a stored review may hold but the rules never make: a
// comment id twice (the later left out), a comment number behind the stored
// comments', a range ending before its line. Gives what it changed.
std::vector<std::string> repair_reviews(ReviewMap& reviews);

// The text of reviews.json: compact, "tab:" keys left out.
std::string reviews_text(const ReviewMap& reviews);

// Writes the store's file; the caller holds the reviews lock. Callers
// ignore the outcome: the map stays authoritative.
Result<void> save_reviews(const std::optional<std::filesystem::path>& path, const ReviewMap& reviews);
// The same, the write on the blocking pool.
boost::asio::awaitable<void> save_reviews_async(async::Runtime& runtime, const ReviewStore& store);

// A copy of the review under `key`.
boost::asio::awaitable<std::optional<Review>> get_review(ReviewStore& store, std::string_view key);
// Removes the review under `key` and saves (also when there was none).
boost::asio::awaitable<std::optional<Review>> take_review(async::Runtime& runtime, ReviewStore& store,
                                                          std::string_view key);
// Moves the review under `from` to `to`, unless `to` already holds one.
boost::asio::awaitable<void> rekey_review(async::Runtime& runtime, ReviewStore& store, std::string_view from,
                                          std::string_view to);

}  // namespace trelvin::app::review
