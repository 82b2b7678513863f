#pragma once
// The comment state machine of one review: the person's comments, follow-ups
// and resolutions, the agent's replies, and the rounds that move comments
// between waiting and sent. Each works on a working copy the caller holds
// under the reviews lock and changes nothing when it refuses.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "sessions/review_records.hpp"

namespace trelvin::app::review {

using sessions::Anchor;
using sessions::Comment;
using sessions::CommentState;
using sessions::Reply;
using sessions::Review;

template <typename T>
using Refusable = std::expected<T, std::string>;

inline constexpr std::size_t kPersonTextLimit = 4000;
inline constexpr std::size_t kAgentTextLimit = 600;

// The text trimmed, or why it cannot be used.
Refusable<std::string> check_comment_text(std::string_view text, std::size_t limit);
// The new comment's id ("c1", "c2" ...).
Refusable<std::string> add_review_comment(Review& review, const Anchor& anchor, std::string_view text,
                                          std::int64_t now);
Refusable<void> edit_review_comment(Review& review, std::string_view id, std::string_view text);
Refusable<void> delete_review_comment(Review& review, std::string_view id);
Refusable<void> resolve_review_comment(Review& review, std::string_view id);
Refusable<void> follow_up_review_comment(Review& review, std::string_view id, std::string_view text,
                                         std::int64_t now);
// The agent's answer to a comment of the last round.
Refusable<void> reply_to_review_comment(Review& review, std::string_view id, Reply reply,
                                        std::string_view text, std::int64_t now);
// The refusal of a reply to `id`, naming the comments still waiting.
std::string check_reply_target(const std::vector<Comment>& comments, std::string_view id);
// Sends every pending comment; the new round's number.
Refusable<std::uint32_t> start_review_round(Review& review, std::string_view note, std::string tree,
                                            bool bridge, std::int64_t now);
// Takes back round `n` when it is the last one (its message never reached
// the agent).
void withdraw_review_round(Review& review, std::uint32_t n);

}  // namespace trelvin::app::review
