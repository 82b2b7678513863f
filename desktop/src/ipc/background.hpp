#pragma once
// Background jobs: work the application does on its own behalf reports its
// start and its end to every window as the event "background". Ids come
// from the one process-wide counter of calls/background_job.hpp.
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

// The core's job reporting, sending to every window unless told otherwise.
class BackgroundJobRun : public calls::BackgroundJobRun {
public:
    using Report = calls::BackgroundReporter;
    using Clock = calls::BackgroundJobRun::Clock;

    explicit BackgroundJobRun(std::string label, Report report = default_report(),
                              Clock clock = default_clock())
        : calls::BackgroundJobRun(std::move(label), std::move(report), std::move(clock)) {}

    static Report default_report();
    static Clock default_clock();
};

}  // namespace trelvin::desktop
