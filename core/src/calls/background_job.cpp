#include "calls/background_job.hpp"

#include <atomic>
#include <map>
#include <mutex>

#include "util/clock.hpp"

namespace trelvin::calls {

std::uint64_t next_background_job_id() {
    static std::atomic<std::uint64_t> counter{1};
    return counter.fetch_add(1);
}

namespace {

// The stop tokens of the running stoppable jobs, by id.
struct StopTokens {
    std::mutex lock;
    std::map<std::uint64_t, std::weak_ptr<CancelToken>> by_id;
};

StopTokens& stop_tokens() {
    static StopTokens tokens;
    return tokens;
}

}  // namespace

bool stop_background_job(std::uint64_t id) {
    std::shared_ptr<CancelToken> token;
    {
        auto& tokens = stop_tokens();
        std::lock_guard guard(tokens.lock);
        auto it = tokens.by_id.find(id);
        if (it == tokens.by_id.end()) return false;
        token = it->second.lock();
    }
    if (!token) return false;
    token->cancel();
    return true;
}

json::ordered_json background_job_json(const BackgroundJob& job) {
    json::ordered_json out = json::ordered_json::object();
    out["id"] = job.id;
    out["label"] = job.label;
    out["state"] = job.state;
    out["ms"] = json::or_null(job.ms);
    out["error"] = json::or_null(job.error);
    if (job.stoppable) out["stoppable"] = true;
    return out;
}

BackgroundJobRun::BackgroundJobRun(std::string label, BackgroundReporter report, Clock clock)
    : BackgroundJobRun(std::move(label), std::move(report), nullptr, std::move(clock)) {}

BackgroundJobRun::BackgroundJobRun(std::string label, BackgroundReporter report,
                                   std::shared_ptr<CancelToken> stop, Clock clock)
    : id_(next_background_job_id()),
      label_(std::move(label)),
      report_(std::move(report)),
      clock_(clock ? std::move(clock) : Clock(util::monotonic_now)),
      stoppable_(stop != nullptr) {
    if (stop) {
        auto& tokens = stop_tokens();
        std::lock_guard guard(tokens.lock);
        tokens.by_id[id_] = stop;
    }
    if (report_)
        report_(BackgroundJob{.id = id_,
                              .label = label_,
                              .state = "running",
                              .ms = std::nullopt,
                              .error = std::nullopt,
                              .stoppable = stoppable_});
    started_ = clock_();
}

BackgroundJobRun::~BackgroundJobRun() { finish("stopped", std::nullopt); }

void BackgroundJobRun::done() { finish("done", std::nullopt); }

void BackgroundJobRun::failed(std::string error) { finish("failed", std::move(error)); }

void BackgroundJobRun::stopped() { finish("stopped", std::nullopt); }

void BackgroundJobRun::finish(std::string state, std::optional<std::string> error) {
    if (finished_) return;
    finished_ = true;
    if (stoppable_) {
        auto& tokens = stop_tokens();
        std::lock_guard guard(tokens.lock);
        tokens.by_id.erase(id_);
    }
    const auto elapsed = clock_() - started_;
    // A clock that went backwards counts as no time at all.
    const auto ms =
        elapsed.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    if (report_)
        report_(BackgroundJob{.id = id_,
                              .label = label_,
                              .state = std::move(state),
                              .ms = static_cast<std::uint64_t>(ms),
                              .error = std::move(error)});
}

}  // namespace trelvin::calls
