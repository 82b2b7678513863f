#pragma once
// The conversation on a pull request: its reviews, inline review comments
// and discussion comments merged in time order, its description, and
// posting a discussion comment or a comment on one line of the diff. Each
// operation builds its own client and keeps nothing between calls.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "github/pulls.hpp"
#include "json/value.hpp"

namespace trelvin::github {

inline constexpr std::string_view kEmptyComment = "A comment needs something to say.";
// Only the first page of each list is read: a conversation holds at most
// three pages of entries.
inline constexpr std::size_t kConversationPage = 100;

struct PrComment {
    std::string author;
    // "comment", or a review's state lower-cased ("review" without one).
    std::string kind;
    std::string body;
    std::optional<std::string> path;
    // As GitHub wrote it; byte order is time order for its timestamps.
    std::string created_at;
    bool operator==(const PrComment&) const = default;
};

struct PrConversation {
    std::string body;
    std::vector<PrComment> comments;
};

// {"author","kind","body","path","created_at"}, "path" null when absent.
json::ordered_json pr_comment_json(const PrComment& comment);
// {"body","comments"}.
json::ordered_json pr_conversation_json(const PrConversation& conversation);

// The entries one list contributes, in its order: items with a body, and
// reviews with a state even without one. `label` is "review" or "comment".
std::vector<PrComment> conversation_entries(const json::ordered_json& list, std::string_view label);
// Stable by created_at, byte for byte: equal times keep their fetch order.
void sort_conversation(std::vector<PrComment>& entries);

// The three lists, fetched one after another; any failing list fails the whole.
boost::asio::awaitable<Result<std::vector<PrComment>>> read_pr_conversation(const RepoAccess& target,
                                                                            std::uint64_t number);
// The description; the empty text when it has none.
boost::asio::awaitable<Result<std::string>> read_pr_body(const RepoAccess& target, std::uint64_t number);
boost::asio::awaitable<Result<void>> post_pr_comment(const RepoAccess& target, std::uint64_t number,
                                                     std::string body);
// The commit the pull request's head is at now.
boost::asio::awaitable<Result<std::string>> read_pr_head_sha(const RepoAccess& target, std::uint64_t number);
// Attached to the head commit read at this call; `side` is "LEFT" or else "RIGHT".
boost::asio::awaitable<Result<void>> post_pr_line_comment(const RepoAccess& target, std::uint64_t number,
                                                          std::string path, std::uint64_t line,
                                                          std::string side, std::string body);

}  // namespace trelvin::github
