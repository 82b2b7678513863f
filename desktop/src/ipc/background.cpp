#include "ipc/background.hpp"

namespace trelvin::desktop {

void emit_background(const AppHandleSlot& slot, calls::BackgroundJob job) {
    auto app = slot.get();
    if (!app) return;
    app->emit_all(std::string(kBackgroundEvent), calls::background_job_json(job));
}

void emit_background(calls::BackgroundJob job) { emit_background(app_handle_slot(), std::move(job)); }

BackgroundJobRun::BackgroundJobRun(std::string label, Report report, Clock clock)
    : id_(calls::next_background_job_id()),
      label_(std::move(label)),
      report_(std::move(report)),
      clock_(std::move(clock)) {
    report_(calls::BackgroundJob{
        .id = id_, .label = label_, .state = "running", .ms = std::nullopt, .error = std::nullopt});
    started_ = clock_();
}

void BackgroundJobRun::done() { finish("done", std::nullopt); }

void BackgroundJobRun::failed(std::string error) { finish("failed", std::move(error)); }

void BackgroundJobRun::finish(std::string state, std::optional<std::string> error) {
    if (finished_) return;
    finished_ = true;
    const auto elapsed = clock_() - started_;
    // A clock that went backwards counts as no time at all.
    const auto ms =
        elapsed.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    report_(calls::BackgroundJob{.id = id_,
                                 .label = label_,
                                 .state = std::move(state),
                                 .ms = static_cast<std::uint64_t>(ms),
                                 .error = std::move(error)});
}

BackgroundJobRun::Report BackgroundJobRun::default_report() {
    return [](calls::BackgroundJob job) { emit_background(std::move(job)); };
}

BackgroundJobRun::Clock BackgroundJobRun::default_clock() {
    return [] { return std::chrono::steady_clock::now(); };
}

}  // namespace trelvin::desktop
