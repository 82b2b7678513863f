/*
 * Hands the app-control tools the same objects the rest of the application uses, by copying the
 * state's handles once. A handle set in the state later is not picked up, so the call has to
 * follow the making of the parts it copies.
 */
#include "state/app_control_services.hpp"

#include "state/app_state.hpp"

namespace trelvin::app::state {

std::shared_ptr<app_control::AppControlServices> app_control_services(const AppState& state) {
    auto services = std::make_shared<app_control::AppControlServices>();
    if (state.services) services->notices = state.services->notices;
    services->runtime = state.runtime;
    services->events = state.events;
    services->sessions = state.sessions;
    services->config = state.config;
    services->questions = state.questions;
    services->subagents = state.subagents;
    services->checkpoints = state.checkpoints;
    services->tabs = state.tabs;
    services->github = state.github;
    services->schedules = state.schedules;
    services->audit = state.audit;
    // Without an app control in the services, the value AppControlServices starts with is kept.
    if (state.services && state.services->app_control) services->control = state.services->app_control;
    services->settings = state.app_control_settings;
    return services;
}

}  // namespace trelvin::app::state
