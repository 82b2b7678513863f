#pragma once
// A long-running job as the front-end sees it, and the one process-wide
// counter its ids come from. Producers report a job through a reporter the
// application gives them (which sends the "background" event).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "json/value.hpp"

namespace trelvin::calls {

struct BackgroundJob {
    std::uint64_t id = 0;
    std::string label;
    // "running", "done" or "failed".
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

}  // namespace trelvin::calls
