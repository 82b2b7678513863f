#pragma once
// The check panel's commands: every tab's check, the tab's space setting and
// the command detected in its folder, changing the setting, a check now and
// setting a waiting check aside.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "review/checks/settings.hpp"
#include "review/services.hpp"

namespace trelvin::app::review {

inline constexpr std::string_view kCheckRunning = "A check of this tab is running.";
inline constexpr std::string_view kNoCheckToSkip = "No check to skip.";

using CheckAnswer = std::expected<json::ordered_json, std::string>;

struct DetectedCheck {
    std::string group;
    SpaceCheck setting;
    std::optional<std::string> detected;
};

// {"group","on","command","detected"}; `detected` null when none.
json::ordered_json detected_check_json(const DetectedCheck& check);

CheckAnswer checks_command(const ReviewServices& services);
boost::asio::awaitable<CheckAnswer> check_settings_command(ReviewServicesPtr services, std::string session);
boost::asio::awaitable<CheckAnswer> check_set_command(ReviewServicesPtr services, std::string session,
                                                      SpaceCheck choice);
// Answers once the check has started, before it ends.
boost::asio::awaitable<CheckAnswer> check_now_command(ReviewServicesPtr services, std::string session,
                                                      bool trust);
CheckAnswer check_skip_command(const ReviewServices& services, const std::string& session);

}  // namespace trelvin::app::review
