#pragma once
// The scheduler: a tick at start and then 30 seconds after each tick ends.
// A tick reads jobs.json without the lock and stops there when no job has a
// slot; otherwise it decides every job again under the lock, writes the
// slots and entries back, announces the list and starts each run as a task
// of its own. The file's last_slot values are the loop's only state.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "schedules/due_slot.hpp"
#include "schedules/jobs.hpp"
#include "schedules/services.hpp"

namespace trelvin::app::schedules {

inline constexpr std::chrono::seconds kTickPause{30};
inline constexpr std::string_view kStillGoing = "skipped: previous run still going";
// Runs due at one tick start this many at a time; the others wait, saying so.
inline constexpr std::size_t kRunsAtOnce = 4;
inline constexpr std::string_view kQueuedRun = "queued: due runs start a few at a time";

// What the loop reads the time with and how it waits between ticks; the
// system clock and a 30 s timer unless a test puts its own.
struct SchedulerPace {
    std::function<std::int64_t()> now_s;
    std::function<boost::asio::awaitable<void>()> pause;
};

// A run the tick has recorded and is to start: the job as written, new
// entry included, and the entry's id.
struct RunToStart {
    Job job;
    std::string run_id;
};

struct TickResult {
    // The list as written, in the window's compact form.
    std::shared_ptr<const std::string> written;
    std::vector<RunToStart> runs;
};

// The quick pass: whether any job has a slot, whatever its verdict.
bool any_slot(const std::vector<Job>& jobs, const LocalNow& now);

// The locked pass over the file; none when it cannot be read or written
// (then nothing is to start and the slots come back next tick). Blocking.
std::optional<TickResult> locked_tick(const std::filesystem::path& path, const LocalNow& now);

// One tick at `now_s`; gives how many runs it started.
boost::asio::awaitable<std::size_t> scheduler_tick(std::shared_ptr<ScheduleServices> services,
                                                   std::int64_t now_s);

// Ticks until the application shuts down.
boost::asio::awaitable<void> scheduler_loop(std::shared_ptr<ScheduleServices> services,
                                            SchedulerPace pace = {});

}  // namespace trelvin::app::schedules
