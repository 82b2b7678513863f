#pragma once
// Every discussion of the application, newest first and at most 50, behind
// one lock ("discussions lock") and mirrored whole in discussions.json after
// every change. The lock is an async::Mutex: the save runs on the blocking
// pool while it is held, so the file always shows a list that was.
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/mutex.hpp"
#include "async/runtime.hpp"
#include "discussions/record.hpp"

namespace trelvin::app::discussions {

inline constexpr std::string_view kDiscussionsFile = "discussions.json";
inline constexpr std::size_t kMaxDiscussions = 50;
inline constexpr std::size_t kMinParticipants = 2;
inline constexpr std::size_t kMaxParticipants = 5;
inline constexpr std::uint8_t kDefaultRounds = 3;
inline constexpr std::uint8_t kMaxRounds = 8;

struct Discussions {
    explicit Discussions(std::filesystem::path file, std::vector<Discussion> restored = {})
        : path(std::move(file)), list(std::move(restored)) {}

    const std::filesystem::path path;
    async::Mutex lock;  // "discussions lock"; taken after a tab's state lock, never before
    std::vector<Discussion> list;
    // How long a floor holder may leave its floor prompt untouched before
    // the watcher stalls the discussion; tests shorten it.
    std::chrono::steady_clock::duration stall_wait = std::chrono::seconds(600);
    // discussions_resume acts once per process.
    std::atomic<bool> resumed{false};
};

// discussions.json read at start: empty when missing; a file that does not
// read is set aside with a "warning: " line and the list starts empty.
// Puts right what a stored list may hold but the rules never make: a
// repeated id, too many discussions, a participant twice or too many, rounds
// out of range, a live discussion with fewer than two participants
// (stopped), a floor beyond the list. Gives what it changed, in words.
std::vector<std::string> repair_discussions(std::vector<Discussion>& list, std::int64_t now);

std::shared_ptr<Discussions> load_discussions(const std::filesystem::path& path);

// Writes the list to its file on the blocking pool; the caller holds the
// lock. A failure is ignored: the list in memory stays as it is.
boost::asio::awaitable<void> save_discussions(async::Runtime& runtime, const Discussions& discussions);

// The record whose id is `id` trimmed, ASCII letters compared without case.
Discussion* find_discussion(std::vector<Discussion>& list, std::string_view id);
std::string no_discussion(std::string_view id);

// Now, in Unix seconds.
std::int64_t now_seconds();

boost::asio::awaitable<std::vector<Discussion>> discussions_snapshot(Discussions& discussions);
// The first live discussion, in list order, with `tab` among its participants.
boost::asio::awaitable<std::optional<Discussion>> live_discussion_of(Discussions& discussions,
                                                                     std::string tab);
// The id of the live discussion `from` is in when `to` is in it too.
boost::asio::awaitable<std::optional<std::string>> shared_discussion(Discussions& discussions,
                                                                     std::string from, std::string to);

// "d" and one more than the largest number among the list's ids.
std::string next_discussion_id(const std::vector<Discussion>& list);

struct NewDiscussion {
    Discussion discussion;
    DiscussionMessage prompt;
};
NewDiscussion new_discussion(std::string id, std::string_view topic, std::optional<std::string> brief,
                             std::string owner, std::vector<std::string> participants,
                             std::uint8_t max_rounds, std::int64_t started_at);

// A changed discussion (a copy) and what it asks to have delivered.
struct Change {
    Discussion discussion;
    std::vector<DiscussionMessage> messages;
};
struct Started {
    Change started;
    // The live discussion a full list had to let go, stopped.
    std::optional<Change> pushed_out;
};
// Checks, creates, stores and saves; a refusal sentence stores nothing.
// Live discussions pushed out of a full list are concluded as stopped
// first: their notices come back with the messages.
boost::asio::awaitable<std::expected<Started, std::string>> start_discussion_from_tool(
    async::Runtime& runtime, Discussions& discussions, std::string owner, std::string topic,
    std::optional<std::string> brief, std::vector<std::string> participants,
    std::optional<std::uint8_t> max_rounds);

}  // namespace trelvin::app::discussions
