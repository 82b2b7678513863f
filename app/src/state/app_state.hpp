#pragma once
// AppState: the one managed application state, produced whole by the start
// of the session manager and never replaced. Each part sits behind its own
// shared handle, so a task keeps alive what it uses after the command that
// handed it out has ended. Parts of the subsystems still to come (questions,
// cross reviews, checks, workflow runs, discussions,
// channels, reviews) join as those subsystems land; until then they live
// behind the services their start asks for.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "approvals/registry.hpp"
#include "archive/checkpoints.hpp"
#include "async/runtime.hpp"
#include "bridge/tool_bridge.hpp"
#include "config/config.hpp"
#include "db/audit_log.hpp"
#include "db/connection.hpp"
#include "error/error.hpp"
#include "events/event_sink.hpp"
#include "mcp/connections.hpp"
#include "secrets/secret_store.hpp"
#include "sessions/acp_host.hpp"
#include "sessions/guarded.hpp"
#include "sessions/manager.hpp"
#include "state/services.hpp"
#include "tabs/services.hpp"

namespace trelvin::app::state {

// The configuration in force. A reader clones the shared handle under the
// read lock and lets go at once; a change replaces the handle under the
// write lock, so nobody ever sees half a configuration.
class ConfigInForce {
public:
    explicit ConfigInForce(std::shared_ptr<const config::Config> config) : value_(config), latest_(config) {}
    boost::asio::awaitable<std::shared_ptr<const config::Config>> current();
    boost::asio::awaitable<void> replace(std::shared_ptr<const config::Config> config);
    // Reads config.toml again (on the blocking pool) and puts it in force; a
    // broken file leaves the configuration in force as it was.
    boost::asio::awaitable<std::expected<void, std::string>> reload(
        async::Runtime& runtime, std::shared_ptr<secrets::SecretStore> secrets);
    // The same handle for callers that cannot wait (the MCP settings).
    std::shared_ptr<const config::Config> latest() const;

private:
    sessions::AsyncShared<std::shared_ptr<const config::Config>> value_;
    mutable std::mutex latest_mutex_;  // "config latest"; taken alone, never across a wait
    std::shared_ptr<const config::Config> latest_;
};

struct AppState {
    async::Runtime* runtime = nullptr;
    std::shared_ptr<events::EventSink> events;
    std::shared_ptr<sessions::SessionsManager> sessions;
    // The calls held for a decision, and the agent hosts' way into them.
    std::shared_ptr<approvals::Approvals> approvals;
    std::shared_ptr<sessions::PermissionGate> permissions;
    // What every tab's agent host shares: the merged agent events, the
    // hosted agents' background tasks, the task list and the sub-agents.
    std::shared_ptr<const sessions::HostApp> host_app;
    std::shared_ptr<sessions::TabTasks> tasks;
    std::shared_ptr<sessions::Subagents> subagents;
    // Creating tabs and starting their agents.
    std::shared_ptr<tabs::TabServices> tabs;
    // The file checkpoints of the tabs' folders.
    std::shared_ptr<archive::CheckpointStore> checkpoints;
    std::shared_ptr<ConfigInForce> config;
    // The live database connection handles of the SQL commands, the tool
    // bridge's tools and undo.
    std::shared_ptr<sessions::AsyncShared<db::ConnectionTable>> connections;
    std::shared_ptr<db::AuditLog> audit;
    // The tool bridge with every tab's token; no url when it could not listen.
    bridge::ToolBridge bridge;
    // The secret store made once at start, and what connections are opened with.
    std::shared_ptr<secrets::SecretStore> secrets;
    db::ConnectionEnv connection_env;
    // The application's own connections to the configured MCP servers.
    std::shared_ptr<mcp::McpConnections> mcp_connections;
    std::shared_ptr<const AppServices> services;
};

struct AppStart {
    async::Runtime* runtime = nullptr;
    std::shared_ptr<events::EventSink> events;
    std::shared_ptr<secrets::SecretStore> secrets;
    db::ConnectionEnv connection_env;
    std::shared_ptr<const AppServices> services;
};

// Starts the session manager (sessions.db, the restored tabs, the audit log,
// the tool bridge) and assembles the state around it. Its failure alone
// stops start-up.
boost::asio::awaitable<Result<std::shared_ptr<AppState>>> start_app_state(AppStart start);

}  // namespace trelvin::app::state
