#include "startup/setup.hpp"

#include <exception>
#include <utility>

#include "db/copies/records.hpp"
#include "ipc/app_events.hpp"
#include "secrets/secret_store.hpp"
#include "sessions/open_tabs.hpp"
#include "state/background.hpp"
#include "state/mcp_host.hpp"
#include "state/supervisor.hpp"

namespace trelvin::desktop {

using app::state::AppState;

namespace {

boost::asio::awaitable<void> mark_interrupted_copies_at_start(async::Runtime& rt) {
    auto mark = [] { db::mark_interrupted_copies(db::copies_file()); };
    co_await rt.run_blocking(std::move(mark));
}

boost::asio::awaitable<void> mark_interrupted_runs_at_start(async::Runtime& rt,
                                                            std::shared_ptr<app::state::WorkflowRuns> runs) {
    auto mark = [runs = std::move(runs)] { runs->mark_interrupted_runs(); };
    co_await rt.run_blocking(std::move(mark));
}

// The repair first, on the blocking pool, so the scheduler never sees a run
// of the previous process still going.
boost::asio::awaitable<void> schedules_at_start(async::Runtime& rt,
                                                std::shared_ptr<app::state::Schedules> schedules) {
    auto repair = [schedules] { schedules->repair_leftover_runs(); };
    co_await rt.run_blocking(std::move(repair));
    co_await schedules->scheduler_loop();
}

}  // namespace

std::expected<std::shared_ptr<AppState>, std::string> put_app_state_in_place(
    const AppHandle& app, std::shared_ptr<const app::state::AppServices> services) {
    app::state::AppStart start;
    start.runtime = &app.runtime();
    start.events = std::make_shared<AppEvents>(app);
    start.secrets = std::make_shared<secrets::SecretStore>();
    start.connection_env.secrets = start.secrets;
    start.services = std::move(services);
    std::shared_ptr<AppState> state;
    try {
        auto started = app.runtime().block_on(app::state::start_app_state(std::move(start)));
        if (!started) return std::unexpected(started.error().message());
        state = std::move(*started);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    if (!app.state().manage(state)) state = app.state().get<AppState>();
    app.state().manage(std::shared_ptr<app::sessions::OpenTabs>(state->sessions));
    app.state().manage(state->tabs);
    app.state().manage(state->approvals);
    app.state().manage(state->sessions);
    app.state().manage(state->checkpoints);
    app.state().manage(state->subagents);
    app.state().manage(state->tasks);
    app.state().manage(state->roster);
    app.state().manage(state->services->saved_chats);
    app.state().manage(app::state::mcp_settings_host(state));
    app_handle_slot().set(app);
    return state;
}

void start_background_tasks(const AppHandle& app, const std::shared_ptr<AppState>& state) {
    const auto& services = *state->services;
    async::Runtime& rt = app.runtime();
    // On the blocking pool: the main thread never waits on the file. It is
    // queued before the window's page can load, ahead of any command that
    // makes a copy.
    rt.spawn(mark_interrupted_copies_at_start(rt));
    rt.spawn(app::state::clean_up_channel_files_at_start(state));

    EventBus& bus = app.events();
    // Held weakly: the window requests reach the window through the bus, so
    // a strong hold here would keep the two alive through each other.
    bus.listen_sourced("app-invoke-result",
                       [control = std::weak_ptr(services.app_control)](
                           const json::ordered_json& payload, std::optional<std::string_view> source) {
                           if (auto held = control.lock()) held->on_app_invoke_result(payload, source);
                       });
    bus.listen("manager", [remote = services.remote](const json::ordered_json& payload) {
        remote->on_manager_state(payload);
    });

    rt.spawn(app::state::watch_connection_states(state->events, state->shutdown));
    rt.spawn(app::state::connect_mcp_servers_at_start(state));
    rt.spawn(services.sign_in_watcher->run());
    for (std::string_view event : app::state::kForwardedEvents)
        bus.listen(std::string(event),
                   [remote = services.remote, name = std::string(event)](const json::ordered_json& payload) {
                       remote->forward_to_remote_clients(name, payload);
                   });
    if (services.remote->relay_enabled()) services.remote->set_relay_on();
    rt.spawn(services.settings_sync->run());
    rt.spawn(app::state::supervise_agents(state));
    rt.spawn(services.skill_catalog->run());
}

void start_desktop_edition_tasks(const AppHandle& app, const std::shared_ptr<AppState>& state) {
    const auto& services = *state->services;
    app.runtime().spawn(schedules_at_start(app.runtime(), services.schedules));
    // On the blocking pool, queued before the page can load and so before
    // any workflow can start.
    app.runtime().spawn(mark_interrupted_runs_at_start(app.runtime(), services.workflow_runs));
    app.runtime().spawn(services.agent_updates->run());
}

}  // namespace trelvin::desktop
