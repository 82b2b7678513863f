#include "state/app_state.hpp"

#include <cstdio>
#include <mutex>
#include <utility>

#include "error/try.hpp"
#include "secrets/secret_store.hpp"
#include "sessions/approvals_gate.hpp"
#include "sessions/command_helpers.hpp"
#include "ssh/askpass_channel.hpp"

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

namespace {

// Creating tabs as the running application does: the configuration in
// force and agent hosts over the shared parts.
class AppTabServices final : public tabs::TabServices {
public:
    explicit AppTabServices(const AppState& state)
        : TabServices(state.sessions, state.events,
                      tabs::HostWiring{state.host_app, state.permissions, state.tasks, state.subagents}),
          runtime_(state.runtime),
          config_(state.config) {}

    boost::asio::awaitable<std::shared_ptr<const config::Config>> config() override {
        co_return co_await config_->current();
    }

    // The keyring may take its time: never on an I/O thread.
    boost::asio::awaitable<std::optional<std::string>> ssh_password(std::string host) override {
        co_return co_await runtime_->run_blocking([host = std::move(host)] {
            secrets::SecretStore store;
            return sessions::ssh_password(store, host);
        });
    }

    // One helper socket for every remote tab, started when first needed.
    std::shared_ptr<ssh::AskpassServer> askpass_server() override {
        std::lock_guard lock(askpass_mutex_);
        if (!askpass_) {
            auto started = ssh::AskpassServer::start();
            if (!started) {
                std::fprintf(stderr, "warning: the SSH password helper could not start: %s\n",
                             started.error().message().c_str());
                return nullptr;
            }
            askpass_ = std::move(*started);
        }
        return askpass_;
    }

private:
    async::Runtime* runtime_;
    std::shared_ptr<ConfigInForce> config_;
    std::mutex askpass_mutex_;  // "askpass server"
    std::shared_ptr<ssh::AskpassServer> askpass_;
};

}  // namespace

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
    auto events = state->events;
    state->approvals = approvals::approvals_with_hooks(
        approvals::new_approvals([events](const approvals::ApprovalRequest& request) {
            approvals::emit_approval_request(*events, request);
        }),
        events, state->sessions);
    state->permissions = sessions::approvals_gate(state->approvals);
    auto host_app = std::make_shared<sessions::HostApp>();
    host_app->runtime = start.runtime;
    host_app->manager = state->sessions;
    host_app->agent_events = std::make_shared<sessions::AgentEvents>(*start.runtime, events);
    host_app->hosted_agents = std::make_shared<sessions::HostedAgents>();
    host_app->neighbours = start.services->host_neighbours;
    state->host_app = std::move(host_app);
    state->tasks = std::make_shared<sessions::TabTasks>(events);
    state->subagents = std::make_shared<sessions::Subagents>(events);
    state->checkpoints = std::make_shared<archive::CheckpointStore>(events);
    state->config = std::make_shared<ConfigInForce>(std::move(parts.config));
    state->connections =
        std::make_shared<sessions::AsyncShared<db::ConnectionTable>>(std::move(parts.connections));
    state->audit = std::move(parts.audit);
    state->bridge_port = parts.bridge_port;
    state->services = std::move(start.services);
    state->tabs = std::make_shared<AppTabServices>(*state);
    co_return state;
}

}  // namespace trelvin::app::state
