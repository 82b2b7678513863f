#pragma once
// A scheduled run's own tab: a new agent tab in the job's folder, in a
// worktree on a branch named after the job and the run's time, with the
// job's agent and model, the "edits" mode and the job's allow list as the
// tab's unattended allow list. It opens without taking the person's focus.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>
#include <string_view>

#include "schedules/jobs.hpp"
#include "schedules/services.hpp"
#include "sessions/session.hpp"
#include "util/local_time.hpp"

namespace trelvin::app::schedules {

inline constexpr std::string_view kRunTabClosedEarly = "The run's tab closed before it started.";
inline constexpr std::string_view kRunTabMode = "edits";

// "{name}-%m%d-%H%M": nightly-0203-0905.
std::string run_branch_name(std::string_view job_name, const util::LocalDateTime& when);
// "{name} · %-H:%M": nightly · 9:05.
std::string run_tab_title(std::string_view job_name, const util::LocalDateTime& when);

// Opens the run's tab and tags it with the job and the run. The tab that
// was active stays active, also when the tab could not be made (then the
// answer is create_agent's refusal). Once the tab has its title, allow
// list and mode and tabs.json is saved, the run's entry records the tab
// ("tab opened"), so the entry never names a tab that is not ready.
boost::asio::awaitable<std::expected<sessions::SessionPtr, std::string>> open_run_tab(
    ScheduleServices& services, Job job, std::string run_id, util::LocalDateTime when);

}  // namespace trelvin::app::schedules
