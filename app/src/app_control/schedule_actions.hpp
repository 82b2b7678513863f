#pragma once
// The schedule actions of app_control. A tab that may work without asking
// saves schedules, and changes or deletes only those it made in this run of
// the application; every other caller proposes, and the person saves.
#include <boost/asio/awaitable.hpp>

#include <string>

#include "app_control/tool.hpp"

namespace trelvin::app::app_control {

inline constexpr std::string_view kScheduleProposedEvent = "schedule-proposed";
inline constexpr std::string_view kScheduleSavedEvent = "schedule-saved";

// create_schedule, update_schedule, delete_schedule and propose_schedule;
// `call.action` names which.
boost::asio::awaitable<Answer> schedule_action(const Input& input, Call& call);

// One audit line for a schedule saved or deleted through the tool.
void audit_schedule_change(AppControlServices& services, std::string origin, std::string space,
                           std::string text);

}  // namespace trelvin::app::app_control
