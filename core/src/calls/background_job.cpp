#include "calls/background_job.hpp"

#include <atomic>

namespace trelvin::calls {

std::uint64_t next_background_job_id() {
    static std::atomic<std::uint64_t> counter{1};
    return counter.fetch_add(1);
}

json::ordered_json background_job_json(const BackgroundJob& job) {
    json::ordered_json out = json::ordered_json::object();
    out["id"] = job.id;
    out["label"] = job.label;
    out["state"] = job.state;
    out["ms"] = job.ms ? json::ordered_json(*job.ms) : json::ordered_json(nullptr);
    out["error"] = job.error ? json::ordered_json(*job.error) : json::ordered_json(nullptr);
    return out;
}

}  // namespace trelvin::calls
