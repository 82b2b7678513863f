#include "state/app_state.hpp"

#include <cstdio>
#include <mutex>
#include <utility>

#include "approvals/hold.hpp"
#include "bridge/entries.hpp"
#include "bridge/toolset.hpp"
#include "config/load.hpp"
#include "db/copies/records.hpp"
#include "error/try.hpp"
#include "secrets/secret_store.hpp"
#include "sessions/approvals_gate.hpp"
#include "sessions/command_helpers.hpp"
#include "ssh/askpass_channel.hpp"

namespace trelvin::app::state {

using json::ordered_json;

boost::asio::awaitable<std::shared_ptr<const config::Config>> ConfigInForce::current() {
    auto held = co_await value_.read();
    co_return *held;
}

boost::asio::awaitable<void> ConfigInForce::replace(std::shared_ptr<const config::Config> config) {
    std::shared_ptr<const config::Config> old;
    {
        auto held = co_await value_.write();
        {
            std::lock_guard lock(latest_mutex_);
            latest_ = config;
        }
        old = std::exchange(*held, std::move(config));
    }
    // The old configuration goes once the lock is released.
}

boost::asio::awaitable<std::expected<void, std::string>> ConfigInForce::reload(
    async::Runtime& runtime, std::shared_ptr<secrets::SecretStore> secrets) {
    auto load = [secrets = std::move(secrets)] { return config::load_config(*secrets); };
    auto loaded = co_await runtime.run_blocking(std::move(load));
    if (!loaded) co_return std::unexpected(loaded.error().message());
    co_await replace(std::make_shared<const config::Config>(std::move(*loaded)));
    co_return std::expected<void, std::string>{};
}

std::shared_ptr<const config::Config> ConfigInForce::latest() const {
    std::lock_guard lock(latest_mutex_);
    return latest_;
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
          config_(state.config),
          secrets_(state.secrets),
          bridge_(state.bridge) {}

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

    // Secret reads block: the list is made on the blocking pool. Not a
    // coroutine itself, so the job owns plain copies of the arguments.
    boost::asio::awaitable<std::vector<ordered_json>> agent_mcp_servers(
        std::shared_ptr<const config::Config> config, std::string tab_id, bool http_supported) override {
        auto job = [config = std::move(config), tab_id = std::move(tab_id), secrets = secrets_,
                    tool_bridge = bridge_, http_supported] {
            bridge::AgentMcpOptions options;
            options.http_supported = http_supported;
            auto list = bridge::agent_mcp_servers(*secrets, config->mcp, tool_bridge, tab_id, options);
            std::vector<ordered_json> servers;
            for (auto& entry : list) servers.push_back(std::move(entry));
            return servers;
        };
        return runtime_->run_blocking(std::move(job));
    }

    void close_bridge_tab(const std::string& tab) override { bridge::close_bridge_tab(bridge_, tab); }

    boost::asio::awaitable<std::expected<void, std::string>> reload_config() override {
        auto result = co_await config_->reload(*runtime_, secrets_);
        co_return result;
    }

private:
    async::Runtime* runtime_;
    std::shared_ptr<ConfigInForce> config_;
    std::shared_ptr<secrets::SecretStore> secrets_;
    bridge::ToolBridge bridge_;
    std::mutex askpass_mutex_;  // "askpass server"
    std::shared_ptr<ssh::AskpassServer> askpass_;
};

// What the tool bridge's tool sets read of the running application. It holds
// the state weakly: the state owns the bridge that owns this.
class StateBridgeApp final : public bridge::BridgeApp {
public:
    explicit StateBridgeApp(const std::shared_ptr<AppState>& state)
        : state_(state), runtime_(state->runtime), env_(state->connection_env) {}

    bool started() const override { return !state_.expired(); }

    // A tab on a remote host has no local folder.
    boost::asio::awaitable<std::optional<std::filesystem::path>> tab_folder(std::string tab_id) override {
        auto state = state_.lock();
        if (!state) co_return std::nullopt;
        auto tab = co_await sessions::find_session(*state->sessions, tab_id);
        if (!tab) co_return std::nullopt;
        auto held = co_await tab->state.read();
        co_return held->space;
    }
    boost::asio::awaitable<db::ConnectionTable> connections() override {
        auto state = state_.lock();
        if (!state) co_return db::ConnectionTable{};
        auto held = co_await state->connections->read();
        co_return *held;
    }
    boost::asio::awaitable<std::shared_ptr<const config::Config>> config() override {
        auto state = state_.lock();
        if (!state) co_return std::make_shared<const config::Config>();
        co_return co_await state->config->current();
    }
    std::filesystem::path copies_path() override { return db::copies_file(); }
    async::Runtime& runtime() override { return *runtime_; }
    db::ConnectionEnv connection_env() override { return env_; }
    std::shared_ptr<db::ApprovalGate> approval_gate() override {
        auto state = state_.lock();
        if (!state) return std::make_shared<db::DenyAllGate>();
        return approvals::write_approver(state->approvals);
    }
    tools::ToolContext tool_context() override {
        tools::ToolContext context;
        context.runtime = runtime_;
        return context;
    }
    // The application's own tab tools join as their subsystems land.
    void add_tab_tools(tools::ToolRegistry&, const std::optional<bridge::Caller>&,
                       const std::optional<std::filesystem::path>&) override {}

private:
    std::weak_ptr<AppState> state_;
    async::Runtime* runtime_;
    db::ConnectionEnv env_;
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
    state->secrets = start.secrets;
    state->connection_env = start.connection_env;
    state->mcp_connections = std::make_shared<mcp::McpConnections>();
    state->services = std::move(start.services);
    state->bridge = bridge::start_tool_bridge(
        start.runtime->executor(),
        std::make_shared<bridge::AppToolsets>(std::make_shared<StateBridgeApp>(state)));
    state->tabs = std::make_shared<AppTabServices>(*state);
    co_return state;
}

}  // namespace trelvin::app::state
