#pragma once
// Whether each space's tabs are cross-reviewed and by whom, kept in
// cross-review.json in the data folder and read afresh at every use, and the
// choice of the reviewer for one tab. A file that does not read, in any
// part, turns every space's cross-review off.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "review/services.hpp"
#include "sessions/session.hpp"

namespace trelvin::app::review {

inline constexpr std::string_view kCrossReviewFile = "cross-review.json";
inline constexpr std::string_view kNoSuchTab = "No such tab.";

struct SpaceReview {
    bool on = false;
    // The reviewing agent's id; empty when the space chose none.
    std::string provider{};
    // Empty: the agent's own default model.
    std::string model{};
    bool operator==(const SpaceReview&) const = default;
};
// An object (other keys skipped) or an array of one to three values.
json::ReadResult<void> read_value(const json::Node& node, SpaceReview& out);

using CrossReviewSettings = std::map<std::string, SpaceReview>;

// The table `text` holds; empty when it does not read.
CrossReviewSettings cross_review_settings_from_text(std::string_view text);
// cross-review.json's table; empty when it is missing or does not read.
CrossReviewSettings load_cross_review_settings();
// The group's setting, or the default (off, no reviewer, no model).
SpaceReview space_review_for(std::string_view group);

// Pretty, groups in byte order, "{}" for an empty table, no final newline.
std::string cross_review_settings_text(const CrossReviewSettings& table);
// Puts `choice` under `group` in cross-review.json, one change at a time.
// A file that does not read is set aside first. The system's error text
// when the file cannot be written. Blocking.
std::expected<void, std::string> set_space_review(const std::string& group, SpaceReview choice);

struct ReviewerCandidate {
    std::string id;
    std::string name;
    bool installed = false;
};

struct ReviewerPick {
    std::string provider;
    std::string name;
    // Empty: the agent's default model.
    std::string model;
    std::string why;
    bool operator==(const ReviewerPick&) const = default;
};

// The space's installed choice, else the first other installed agent, else
// the tab's own agent. Pure.
ReviewerPick choose_reviewer(std::string_view tab_agent, std::string_view tab_model,
                             const std::vector<ReviewerCandidate>& candidates, const SpaceReview& setting);

// The group's setting, read on the blocking pool.
boost::asio::awaitable<SpaceReview> read_space_review(ReviewServices& services, std::string group);

// choose_reviewer for the tab's agent and model over the agent list.
boost::asio::awaitable<ReviewerPick> reviewer_choices(ReviewServices& services, sessions::SessionPtr tab,
                                                      SpaceReview setting);

struct ReviewerChoice {
    std::string group;
    SpaceReview setting;
    ReviewerPick pick;
};

// {"group","on","provider","model","pick":{"provider","name","model","why"}}.
json::ordered_json reviewer_choice_json(const ReviewerChoice& choice);

// The tab's space setting and the reviewer it would get now; "No such tab."
boost::asio::awaitable<std::expected<ReviewerChoice, std::string>> cross_review_settings(
    ReviewServices& services, std::string tab_id);

}  // namespace trelvin::app::review
