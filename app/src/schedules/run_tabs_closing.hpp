#pragma once
// Closing the tabs of finished scheduled runs, as the person closes a tab,
// and marking their entries archived. A run tab is found by the agent name
// its entry keeps, but names are reused: only a tab the run itself tagged
// is closed. A tab without the tag (the person's, or one from before a
// restart) is left open and only the entry is marked.
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <string>
#include <vector>

#include "schedules/jobs.hpp"
#include "schedules/services.hpp"

namespace trelvin::app::schedules {

// The newest runs with a live tab that keep it.
inline constexpr std::size_t kKeptRunTabs = 10;

// Closes the run's tab when it is still the run's, then marks the entry
// archived. What the closing answers is not looked at.
boost::asio::awaitable<void> archive_run_tab(ScheduleServices& services, std::string job_id,
                                             std::string run_id, std::string tab_name);

// The tab names of the finished runs beyond the ten newest runs with a live
// tab (a tab named and not archived), newest first. A running or waiting
// run keeps its tab.
std::vector<std::string> old_run_tabs(const Job& job);

// After a run of the job reached its end: its old runs' tabs, one after the
// other, each closed and marked before the next.
boost::asio::awaitable<void> close_old_run_tabs(ScheduleServices& services, std::string job_id);

}  // namespace trelvin::app::schedules
