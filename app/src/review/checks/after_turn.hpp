#pragma once
// Checks of a tab's work: the space's build or test command run in the tab's
// folder after a turn (once the tab has rested), on the person's request, or
// for a scheduled run, with the person asked first when the agent changed how
// checks run. A passed check leads into a cross-review where the space has
// one; a failed one tells the paired phones.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "review/checks/results.hpp"
#include "review/services.hpp"
#include "sessions/session.hpp"

namespace trelvin::app::review {

inline constexpr std::string_view kReviewerNotChecked = "A reviewer's own work is not checked.";
inline constexpr std::string_view kChecksOff = "Checks are off for this space.";
inline constexpr std::string_view kNoFolderToCheck = "This tab has no folder to check.";
inline constexpr std::string_view kNoCheckCommand = "No check command: set one in Ship.";
inline constexpr std::string_view kNothingToCheck = "Nothing changed on this branch to check.";
inline constexpr std::string_view kAlreadyChecked = "This change set is already checked.";
inline constexpr std::string_view kOvertaken = "Overtaken by a newer check.";

struct CheckPlan {
    std::string folder;
    std::string command;
    std::string agent;
};

// What a check of the tab runs, or why it does not; `forced` checks a space
// whose checks are off.
boost::asio::awaitable<std::expected<CheckPlan, std::string>> check_plan(ReviewServices& services,
                                                                         sessions::SessionPtr tab,
                                                                         bool forced);

// One check from plan to final view ("ask", "passed" or "failed"). `forced`
// also checks a change set checked before; `trust` runs the command although
// the agent changed how checks run.
boost::asio::awaitable<std::expected<CheckView, std::string>> run_checks(ReviewServicesPtr services,
                                                                         sessions::SessionPtr tab,
                                                                         bool forced, bool trust);

// After a turn: checks the tab once it has rested, unless a later turn ended
// meanwhile. Refusals are silent.
boost::asio::awaitable<void> checks_after_turn_task(ReviewServicesPtr services, sessions::SessionPtr tab,
                                                    bool follow_up);

// check_now's run: forced, refusals to standard error.
boost::asio::awaitable<void> check_now_task(ReviewServicesPtr services, sessions::SessionPtr tab, bool trust);

// A passed check's cross-review, where the space has cross-review on.
boost::asio::awaitable<void> cross_review_after_check(ReviewServicesPtr services, sessions::SessionPtr tab);

}  // namespace trelvin::app::review
