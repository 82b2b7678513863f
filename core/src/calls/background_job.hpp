#pragma once
// A long-running job as the front-end sees it, and the one process-wide
// counter its ids come from. Producers report a job through a reporter the
// application gives them (which sends the "background" event).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cancel/cancel.hpp"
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
    // Whether stop_background_job can end it; sent only when true.
    bool stoppable = false;
    bool operator==(const BackgroundJob&) const = default;
};

// The next job id: 1 first, shared by every producer of background jobs.
std::uint64_t next_background_job_id();

// {"id":…,"label":…,"state":…,"ms":…|null,"error":…|null}, then
// "stoppable":true for a job that can be stopped.
json::ordered_json background_job_json(const BackgroundJob& job);

// Fires the stop token of the running job `id` when it was made with one;
// false when no such job runs. The job's own work then ends it.
bool stop_background_job(std::uint64_t id);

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
    // A job the person can stop: `stop` is fired by stop_background_job
    // while the job runs; the work races it and then calls stopped().
    BackgroundJobRun(std::string label, BackgroundReporter report, std::shared_ptr<CancelToken> stop,
                     Clock clock = {});
    ~BackgroundJobRun();
    BackgroundJobRun(const BackgroundJobRun&) = delete;
    BackgroundJobRun& operator=(const BackgroundJobRun&) = delete;

    std::uint64_t id() const { return id_; }
    void done();
    void failed(std::string error);
    void stopped();

private:
    void finish(std::string state, std::optional<std::string> error);

    std::uint64_t id_;
    std::string label_;
    BackgroundReporter report_;
    Clock clock_;
    std::chrono::steady_clock::time_point started_;
    bool finished_ = false;
    bool stoppable_ = false;
};

}  // namespace trelvin::calls
