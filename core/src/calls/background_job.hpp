#pragma once
// A long-running job as the front-end sees it, and the one process-wide
// counter its ids come from. Producers report a job through a reporter the
// application gives them (which sends the "background" event).
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "json/value.hpp"

namespace trelvin::calls {

struct BackgroundJob {
    std::uint64_t id = 0;
    std::string label;
    // "running", "done", "failed" or "stopped".
    std::string state;
    // Elapsed milliseconds, absent while running.
    std::optional<std::uint64_t> ms;
    std::optional<std::string> error;
    bool operator==(const BackgroundJob&) const = default;
};

// The next job id: 1 first, shared by every producer of background jobs.
std::uint64_t next_background_job_id();

// {"id":…,"label":…,"state":…,"ms":…|null,"error":…|null}
json::ordered_json background_job_json(const BackgroundJob& job);

// Must not fail or block; a reporter that cannot deliver drops the job.
using BackgroundReporter = std::function<void(const BackgroundJob&)>;

// The reporting of one job: "running" when it is made, then one final event
// when done() or failed() is first called. A job dropped before it ends (its
// work was stopped, or the application quits) ends "stopped", so no list
// shows it running after its work is gone.
class BackgroundJobRun {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Without a clock the system's monotonic clock (util/clock.hpp) is read.
    explicit BackgroundJobRun(std::string label, BackgroundReporter report, Clock clock = {});
    ~BackgroundJobRun();
    BackgroundJobRun(const BackgroundJobRun&) = delete;
    BackgroundJobRun& operator=(const BackgroundJobRun&) = delete;

    std::uint64_t id() const { return id_; }
    void done();
    void failed(std::string error);

private:
    void finish(std::string state, std::optional<std::string> error);

    std::uint64_t id_;
    std::string label_;
    BackgroundReporter report_;
    Clock clock_;
    std::chrono::steady_clock::time_point started_;
    bool finished_ = false;
};

}  // namespace trelvin::calls
