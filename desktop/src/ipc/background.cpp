/*
 * Sends job reports to the windows as a JSON event and supplies the reporter and clock a job run
 * falls back on.
 */
#include "ipc/background.hpp"

namespace trelvin::desktop {

void emit_background(const AppHandleSlot& slot, calls::BackgroundJob job) {
    auto app = slot.get();
    if (!app) return;
    app->emit_all(std::string(kBackgroundEvent), calls::background_job_json(job));
}

void emit_background(calls::BackgroundJob job) { emit_background(app_handle_slot(), std::move(job)); }

BackgroundJobRun::Report BackgroundJobRun::default_report() {
    // Looks the slot up at each report, so a run created before setup can report afterwards.
    return [](const calls::BackgroundJob& job) { emit_background(job); };
}

BackgroundJobRun::Clock BackgroundJobRun::default_clock() {
    return [] { return std::chrono::steady_clock::now(); };
}

}  // namespace trelvin::desktop
