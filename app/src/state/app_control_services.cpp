#include "state/app_control_services.hpp"

#include <string>
#include <utility>

#include "state/app_state.hpp"

namespace trelvin::app::state {

namespace {

class AppControlParts final : public app_control::AppControlServices {
public:
    explicit AppControlParts(std::shared_ptr<DesktopNotices> notices) : notices_(std::move(notices)) {}

    boost::asio::awaitable<void> notify_desktop(std::string title, std::string body) override {
        if (!notices_) co_return;
        auto notify_op = notices_->notify(std::move(title), std::move(body));
        (void)co_await std::move(notify_op);
    }

private:
    std::shared_ptr<DesktopNotices> notices_;
};

}  // namespace

std::shared_ptr<app_control::AppControlServices> app_control_services(const AppState& state) {
    auto services = std::make_shared<AppControlParts>(state.services ? state.services->notices : nullptr);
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
    if (state.services && state.services->app_control) services->control = state.services->app_control;
    services->settings = state.app_control_settings;
    return services;
}

}  // namespace trelvin::app::state
