#pragma once
// The review panel's commands: reading a tab's review and its diff, and the
// changes the person makes to it, each through one frame (person check, tab,
// key, working copy under the reviews lock, save, event).
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/record.hpp"
#include "review/rounds.hpp"

namespace trelvin::app::review {

using Answer = std::expected<json::ordered_json, std::string>;
// A change of the working copy: its answer, or the sentence refusing it.
using ReviewChange = std::function<Answer(sessions::Review&)>;

inline constexpr std::string_view kNothingToSend = "There is nothing to send: write a comment first.";
inline constexpr std::string_view kNoBaseBranch = "No base branch to compare with.";

// What review_diff compares the work tree with.
struct ReviewRange {
    enum class Kind : std::uint8_t { Main, Uncommitted, Since };
    Kind kind = Kind::Main;
    std::uint32_t n = 0;  // Since only
};
json::ReadResult<void> read_value(const json::Node& node, ReviewRange& out);

// Each file changed between two trees, in git's order, with its own diff
// (empty when that diff failed); or git's error when nothing can be listed.
using FileDiffs = std::vector<std::pair<std::string, std::string>>;
boost::asio::awaitable<std::expected<FileDiffs, std::string>> review_file_diffs(std::filesystem::path top,
                                                                                std::string base,
                                                                                std::string now);

// A range's diff as review_diff answers it, from the repository's top
// folder: the work tree's snapshot, the comments' anchors carried into it
// (`refreshed` is told of a review they changed), and each changed file's
// own diff against the range's base.
struct RangeDiff {
    std::string now;
    FileDiffs files;
};
using ReviewRefreshed = std::function<void(const sessions::Review&)>;
boost::asio::awaitable<std::expected<RangeDiff, std::string>> review_range_diff(
    ReviewServices& services, std::filesystem::path top, std::string key, ReviewRange range,
    ReviewRefreshed refreshed = {});

boost::asio::awaitable<Answer> update_review(ReviewServicesPtr services, std::string_view window,
                                             std::string tab_id, ReviewChange change);

boost::asio::awaitable<Answer> review_command(ReviewServicesPtr services, std::string tab_id);
boost::asio::awaitable<Answer> review_diff_command(ReviewServicesPtr services, std::string tab_id,
                                                   ReviewRange range);
boost::asio::awaitable<Answer> review_comment_command(ReviewServicesPtr services, std::string window,
                                                      std::string tab_id, sessions::Anchor anchor,
                                                      std::string text);
boost::asio::awaitable<Answer> review_edit_command(ReviewServicesPtr services, std::string window,
                                                   std::string tab_id, std::string id, std::string text);
boost::asio::awaitable<Answer> review_delete_command(ReviewServicesPtr services, std::string window,
                                                     std::string tab_id, std::string id);
boost::asio::awaitable<Answer> review_resolve_command(ReviewServicesPtr services, std::string window,
                                                      std::string tab_id, std::string id);
boost::asio::awaitable<Answer> review_follow_up_command(ReviewServicesPtr services, std::string window,
                                                        std::string tab_id, std::string id, std::string text);
// "sent" when the agent was free, "queued" while it works.
boost::asio::awaitable<Answer> review_send_command(ReviewServicesPtr services, std::string window,
                                                   std::string tab_id, std::string note);
boost::asio::awaitable<Answer> review_unqueue_command(ReviewServicesPtr services, std::string window,
                                                      std::string tab_id);

}  // namespace trelvin::app::review
