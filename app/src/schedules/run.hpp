#pragma once
// One started run of a scheduled job, from its "starting" entry to its end
// with nobody watching: the skip test against the remote branch, the run's
// own tab, the prompt or the workflow, the outcome (over budget, failed,
// quiet or changed, and the checks), the entry's result, the person told,
// and the clean-up of old run tabs and deleted jobs.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "review/checks/results.hpp"
#include "schedules/jobs.hpp"
#include "schedules/run_entries.hpp"
#include "schedules/services.hpp"
#include "util/local_time.hpp"

namespace trelvin::app::schedules {

// The fetch of the skip test is ended (and reaped) after this long.
inline constexpr std::chrono::milliseconds kSkipFetchLimit = std::chrono::seconds(30);
inline constexpr std::string_view kSkippedNote = "skipped: nothing changed";
inline constexpr std::string_view kNoChanges = "no changes";

// "fetch failed or timed out: compared local {base}".
std::string fetch_failed_note(std::string_view base);

// What the skip test compares with: the head of origin's base when the
// fetch went through, else the local base's; none when neither resolves.
struct HeadCheck {
    std::optional<std::string> head;
    bool fetched = false;
    bool operator==(const HeadCheck&) const = default;
};

// The fetch is the app's own: hooks off, the repository's ssh command,
// upload program and credential helpers overridden, ssh in batch mode, no
// prompt, ended at `limit`. A base that git does not take as a branch name
// is never fetched.
boost::asio::awaitable<HeadCheck> remote_head(std::filesystem::path folder, std::string base,
                                              std::chrono::milliseconds limit = kSkipFetchLimit);

struct RunOutcome {
    JobRunStatus status = JobRunStatus::Quiet;
    std::string text;
    bool operator==(const RunOutcome&) const = default;
};

// A passed check adds "checks passed"; any other makes the run failed with
// the check's summary after the text.
RunOutcome add_check_result(RunOutcome outcome, const review::CheckView& check);

// The entry the run reports when the result update wrote nothing: "job
// deleted" when the entry is gone, "not recorded: {why}" when jobs.json
// failed.
JobRun fallback_entry(std::string_view run_id, std::int64_t at, const RunOutcome& outcome,
                      const NotRecorded& why, std::optional<std::string> tab_name);

// The run's local time from its entry's `at`; the clock's now when `at`
// cannot be shown as a local date.
util::LocalDateTime run_local_time(std::int64_t at);

// The whole run; a task of its own that nobody awaits. `by_hand`: started
// with run_schedule, which never skips.
boost::asio::awaitable<void> run_scheduled_job(std::shared_ptr<ScheduleServices> services, Job job,
                                               std::string run_id, bool by_hand);

}  // namespace trelvin::app::schedules
