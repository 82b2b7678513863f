#pragma once
// The git refs that keep each review round's tree alive, named after the
// review's key: built by the review rounds, dropped with a deleted saved chat.
#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace trelvin::app::tabs {

inline constexpr std::string_view kReviewRefs = "refs/trelvin/review/";

// One ref name component: ASCII letters, digits and "-" kept, every other
// character one "_".
std::string ref_safe_name(std::string_view text);
// Deletes every snapshot ref of the review under `key`; failures are
// ignored.
boost::asio::awaitable<void> drop_review_refs(std::filesystem::path folder, std::string key);

}  // namespace trelvin::app::tabs
