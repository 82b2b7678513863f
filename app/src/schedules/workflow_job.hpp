#pragma once
// A scheduled job that runs a workflow in its run's tab: started through
// the workflow host as an unattended run, then looked at every 2 seconds so
// that the entry says when the workflow needs the person, and the person is
// told once each time it starts waiting.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "schedules/jobs.hpp"
#include "schedules/services.hpp"
#include "sessions/session.hpp"
#include "workflows/model.hpp"
#include "workflows/runs.hpp"

namespace trelvin::app::schedules {

inline constexpr std::chrono::milliseconds kWorkflowWatch = std::chrono::seconds(2);
inline constexpr std::string_view kRunTabClosed = "the run's tab closed";
inline constexpr std::string_view kRunTabNoFolder = "The run's tab has no folder.";
inline constexpr std::string_view kNotReviewed = "its commands are not reviewed";

struct StillRunning {
    bool operator==(const StillRunning&) const = default;
};
struct WaitingOn {
    std::string step;
    bool operator==(const WaitingOn&) const = default;
};
// Ended: no text when done, else the failure text.
struct Ended {
    std::optional<std::string> failure;
    bool operator==(const Ended&) const = default;
};
using RunSummary = std::variant<StillRunning, WaitingOn, Ended>;

// "step {n} of {count} “{title}”"; empty past the last step.
std::string step_text(const workflows::Run& run);
// "workflow {word}: {why}", or "workflow {word} at {step}" without a why.
std::string workflow_end_text(const workflows::Run& run, std::string_view word);
// A failed run that has not ended waits for a decision, like a waiting one.
RunSummary workflow_run_summary(const workflows::Run& run);

// Launches the workflow in the tab, marked unattended; a failure text when
// it did not start.
boost::asio::awaitable<std::optional<std::string>> start_scheduled_workflow(
    std::shared_ptr<ScheduleServices> services, sessions::SessionPtr tab, std::string note,
    workflows::Workflow workflow);

// Starts the workflow and watches it to its end: nothing when it ended
// done, else the failure text.
boost::asio::awaitable<std::optional<std::string>> run_job_workflow(
    std::shared_ptr<ScheduleServices> services, Job job, std::string run_id, sessions::SessionPtr tab,
    workflows::Workflow workflow, std::chrono::milliseconds watch = kWorkflowWatch);

}  // namespace trelvin::app::schedules
