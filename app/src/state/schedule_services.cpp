#include "state/schedule_services.hpp"

#include "schedules/store.hpp"
#include "state/app_state.hpp"

namespace trelvin::app::state {

std::shared_ptr<schedules::ScheduleServices> schedule_services(const std::shared_ptr<AppState>& state) {
    auto services = std::make_shared<schedules::ScheduleServices>();
    services->runtime = state->runtime;
    services->events = state->events;
    services->sessions = state->sessions;
    services->tabs = state->tabs;
    services->host_app = state->host_app;
    if (state->services && state->services->phone) services->phone = state->services->phone;
    services->shutdown = state->shutdown;
    services->workflows = state->workflow_services;
    services->review = state->review;
    if (state->services && state->services->notices) services->notices = state->services->notices;
    return services;
}

void SchedulesService::repair_leftover_runs() { schedules::repair_leftover_runs(schedules::jobs_file()); }

boost::asio::awaitable<void> SchedulesService::scheduler_loop() {
    auto app = state_();
    if (!app) co_return;
    co_await schedules::scheduler_loop(app->schedules, pace_);
}

}  // namespace trelvin::app::state
