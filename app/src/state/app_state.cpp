#include "state/app_state.hpp"

#include <utility>

#include "error/try.hpp"

namespace trelvin::app::state {

boost::asio::awaitable<std::shared_ptr<const config::Config>> ConfigInForce::current() {
    auto held = co_await value_.read();
    co_return *held;
}

boost::asio::awaitable<void> ConfigInForce::replace(std::shared_ptr<const config::Config> config) {
    std::shared_ptr<const config::Config> old;
    {
        auto held = co_await value_.write();
        old = std::exchange(*held, std::move(config));
    }
    // The old configuration goes once the lock is released.
}

boost::asio::awaitable<Result<std::shared_ptr<AppState>>> start_app_state(AppStart start) {
    sessions::StartContext context;
    context.runtime = start.runtime;
    context.events = start.events;
    context.secrets = start.secrets;
    context.connection_env = start.connection_env;
    context.neighbours = start.services->neighbours;
    context.services = start.services->start;
    auto started = co_await sessions::start_sessions_manager(std::move(context));
    sessions::StartedSessions parts = CO_TRY(std::move(started));

    auto state = std::make_shared<AppState>();
    state->runtime = start.runtime;
    state->events = std::move(start.events);
    state->sessions = std::move(parts.manager);
    state->config = std::make_shared<ConfigInForce>(std::move(parts.config));
    state->connections =
        std::make_shared<sessions::AsyncShared<db::ConnectionTable>>(std::move(parts.connections));
    state->audit = std::move(parts.audit);
    state->bridge_port = parts.bridge_port;
    state->services = std::move(start.services);
    co_return state;
}

}  // namespace trelvin::app::state
