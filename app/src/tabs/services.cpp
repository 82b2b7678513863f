/*
 * Makes a job reporter that shares ownership of the event sink, so it may outlive the TabServices.
 */
#include "tabs/services.hpp"

namespace trelvin::app::tabs {

calls::BackgroundReporter TabServices::background_reporter() const {
    return [events = events_](const calls::BackgroundJob& job) {
        events->emit(std::string(kBackgroundEvent), calls::background_job_json(job));
    };
}

}  // namespace trelvin::app::tabs
