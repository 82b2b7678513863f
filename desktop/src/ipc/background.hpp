#pragma once
// Background jobs: work the application does on its own behalf reports its
// start and its end to every window as the event "background". Ids come
// from the one process-wide counter of acp/background_job.hpp.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "calls/background_job.hpp"
#include "ipc/app_handle.hpp"

namespace trelvin::desktop {

inline constexpr std::string_view kBackgroundEvent = "background";

// Sends the job to every window through the handle in `slot`. Never fails
// and never blocks; before the slot is filled the job is dropped.
void emit_background(const AppHandleSlot& slot, calls::BackgroundJob job);
// The same through the process-wide slot that setup fills.
void emit_background(calls::BackgroundJob job);

// The reporting of one job: "running" when it is made, then one final event
// when done() or failed() is first called. A job dropped before it ends
// (the application quits) sends no final event.
class BackgroundJobRun {
public:
    using Report = std::function<void(calls::BackgroundJob)>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit BackgroundJobRun(std::string label, Report report = default_report(),
                              Clock clock = default_clock());

    std::uint64_t id() const { return id_; }
    void done();
    void failed(std::string error);

    static Report default_report();
    static Clock default_clock();

private:
    void finish(std::string state, std::optional<std::string> error);

    std::uint64_t id_;
    std::string label_;
    Report report_;
    Clock clock_;
    std::chrono::steady_clock::time_point started_;
    bool finished_ = false;
};

}  // namespace trelvin::desktop
