#include "state/schedule_services.hpp"

#include <optional>
#include <string>

#include "review/checks/after_turn.hpp"
#include "schedules/run_host.hpp"
#include "schedules/store.hpp"
#include "state/app_state.hpp"
#include "tabs/start_agent.hpp"
#include "workflows/engine.hpp"
#include "workflows/host/start.hpp"

namespace trelvin::app::state {

namespace {

class AppRunHost final : public schedules::RunHost {
public:
    explicit AppRunHost(const std::shared_ptr<AppState>& state)
        : state_(state), notices_(state->services ? state->services->notices : nullptr) {}

    boost::asio::awaitable<workflows::StartOutcome> launch_workflow(workflows::Workflow workflow,
                                                                    std::string tab_id,
                                                                    std::string agent_name,
                                                                    std::filesystem::path folder,
                                                                    std::string note) override {
        auto state = state_.lock();
        if (!state) co_return workflows::StartOther{std::string(tabs::kAppClosing)};
        // Named first: g++ 12 mishandles temporaries in a co_await's arguments.
        auto launch = workflows::launch_workflow(std::move(workflow), std::nullopt, state->workflow_services,
                                                 std::move(tab_id), std::move(agent_name), std::move(folder),
                                                 std::move(note), std::nullopt, false, true);
        co_return co_await std::move(launch);
    }

    // The engine is read from the state at each call.
    std::optional<workflows::Run> active_run_of_tab(const std::string& tab_id) override {
        auto state = state_.lock();
        if (!state) return std::nullopt;
        return state->workflows->active_run_of_tab(tab_id);
    }

    boost::asio::awaitable<std::expected<review::CheckView, std::string>> run_checks(
        sessions::SessionPtr tab) override {
        auto state = state_.lock();
        if (!state) co_return std::unexpected(std::string(tabs::kAppClosing));
        auto check = review::run_checks(state->review, std::move(tab), false, false);
        co_return co_await std::move(check);
    }

    boost::asio::awaitable<void> notify(std::string title, std::string body) override {
        if (!notices_) co_return;
        auto notify = notices_->notify(std::move(title), std::move(body));
        (void)co_await std::move(notify);
    }

private:
    std::weak_ptr<AppState> state_;  // the state owns these services
    std::shared_ptr<DesktopNotices> notices_;
};

}  // namespace

std::shared_ptr<schedules::ScheduleServices> schedule_services(const std::shared_ptr<AppState>& state) {
    auto services = std::make_shared<schedules::ScheduleServices>();
    services->runtime = state->runtime;
    services->events = state->events;
    services->sessions = state->sessions;
    services->tabs = state->tabs;
    services->host_app = state->host_app;
    if (state->services && state->services->phone) services->phone = state->services->phone;
    services->shutdown = state->shutdown;
    services->host = std::make_shared<AppRunHost>(state);
    return services;
}

void SchedulesService::repair_leftover_runs() { schedules::repair_leftover_runs(schedules::jobs_file()); }

boost::asio::awaitable<void> SchedulesService::scheduler_loop() {
    auto app = state_();
    if (!app) co_return;
    co_await schedules::scheduler_loop(app->schedules, pace_);
}

}  // namespace trelvin::app::state
