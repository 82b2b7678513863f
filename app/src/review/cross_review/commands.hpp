#pragma once
// The cross-review panel's commands: the tab's space setting and reviewer,
// changing the setting, the records of every tab, a review now and a skip.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>

#include "json/value.hpp"
#include "review/cross_review/settings.hpp"
#include "review/services.hpp"

namespace trelvin::app::review {

using CommandAnswer = std::expected<json::ordered_json, std::string>;

boost::asio::awaitable<CommandAnswer> cross_review_settings_command(ReviewServicesPtr services,
                                                                    std::string session);
boost::asio::awaitable<CommandAnswer> cross_review_set_command(ReviewServicesPtr services,
                                                               std::string session, SpaceReview choice);
CommandAnswer cross_reviews_command(const ReviewServices& services);
boost::asio::awaitable<CommandAnswer> cross_review_now_command(ReviewServicesPtr services,
                                                               std::string session);
boost::asio::awaitable<CommandAnswer> cross_review_skip_command(ReviewServicesPtr services,
                                                                std::string session);

}  // namespace trelvin::app::review
