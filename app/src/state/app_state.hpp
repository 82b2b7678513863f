#pragma once
// AppState: the one managed application state, produced whole by the start
// of the session manager and never replaced. Each part sits behind its own
// shared handle, so a task keeps alive what it uses after the command that
// handed it out has ended. Parts of the subsystems still to come join as
// those subsystems land; until then they live behind the services their
// start asks for.
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "account/services.hpp"
#include "app_control/services.hpp"
#include "app_control/tool_settings.hpp"
#include "approvals/questions.hpp"
#include "approvals/registry.hpp"
#include "archive/checkpoints.hpp"
#include "async/mutex.hpp"
#include "async/runtime.hpp"
#include "bridge/tool_bridge.hpp"
#include "bridge/toolset.hpp"
#include "cad/services.hpp"
#include "cancel/cancel.hpp"
#include "channels/services.hpp"
#include "channels/store.hpp"
#include "config/config.hpp"
#include "db/audit_log.hpp"
#include "db/connection.hpp"
#include "discussions/store.hpp"
#include "discussions/tab_tools.hpp"
#include "error/error.hpp"
#include "events/event_sink.hpp"
#include "files/terminal.hpp"
#include "git_commands/services.hpp"
#include "mcp/connections.hpp"
#include "notes/companion.hpp"
#include "remote/lan_commands.hpp"
#include "remote/manager_mirror.hpp"
#include "remote/services.hpp"
#include "review/checks/checks.hpp"
#include "review/cross_review/cross_reviews.hpp"
#include "review/services.hpp"
#include "roster/hr_desk/chat.hpp"
#include "roster/services.hpp"
#include "schedules/services.hpp"
#include "secrets/secret_store.hpp"
#include "sessions/acp_host.hpp"
#include "sessions/config_in_force.hpp"
#include "sessions/guarded.hpp"
#include "sessions/manager.hpp"
#include "share_kinds/services.hpp"
#include "skills/services.hpp"
#include "sql_workspace/services.hpp"
#include "state/services.hpp"
#include "sync/services.hpp"
#include "sync/state.hpp"
#include "tabs/services.hpp"
#include "workflows/engine.hpp"
#include "workflows/host/saving.hpp"
#include "workflows/services.hpp"

namespace trelvin::app::state {

using sessions::ConfigInForce;

struct AppState {
    async::Runtime* runtime = nullptr;
    std::shared_ptr<events::EventSink> events;
    std::shared_ptr<sessions::SessionsManager> sessions;
    // The workflow run of each tab, live or last ended; empty at start.
    std::shared_ptr<workflows::WorkflowEngine> workflows;
    // The one ordered writer of workflow-runs.json and "workflow-run".
    std::shared_ptr<workflows::RunSaves> run_saves;
    // The calls held for a decision, and the agent hosts' way into them.
    std::shared_ptr<approvals::Approvals> approvals;
    std::shared_ptr<sessions::PermissionGate> permissions;
    // The questions put to the person, waiting for their answers.
    std::shared_ptr<approvals::Questions> questions;
    // What every tab's agent host shares: the merged agent events, the
    // hosted agents' background tasks, the task list and the sub-agents.
    std::shared_ptr<const sessions::HostApp> host_app;
    std::shared_ptr<sessions::TabTasks> tasks;
    std::shared_ptr<sessions::Subagents> subagents;
    // Creating tabs and starting their agents.
    std::shared_ptr<tabs::TabServices> tabs;
    // What scheduled runs and the Schedules panel reach.
    std::shared_ptr<schedules::ScheduleServices> schedules;
    // What the share commands reach.
    std::shared_ptr<share_kinds::ShareServices> sharing;
    // What the workflow commands, the engine's host and the workflow tools
    // reach: the same handles as here.
    std::shared_ptr<workflows::WorkflowServices> workflow_services;
    // The file checkpoints of the tabs' folders.
    std::shared_ptr<archive::CheckpointStore> checkpoints;
    std::shared_ptr<ConfigInForce> config;
    // The live database connection handles of the SQL commands, the tool
    // bridge's tools and undo.
    std::shared_ptr<sessions::AsyncShared<db::ConnectionTable>> connections;
    std::shared_ptr<db::AuditLog> audit;
    // The tool bridge with every tab's token; no url when it could not listen.
    bridge::ToolBridge bridge;
    // Where the bridge's fetch_url may go; tests serving pages on 127.0.0.1 let it in.
    tools::FetchOptions fetch{};
    // The handles the tool bridge opened on database copies, by copy id.
    std::shared_ptr<bridge::OpenCopyHandles> copy_handles = std::make_shared<bridge::OpenCopyHandles>();
    // The SQL workspace's commands and the database copies; filled at start
    // from the parts above, sharing their handles.
    std::shared_ptr<sql_workspace::SqlServices> sql;
    // The GitHub commands' handles, filled at start.
    std::shared_ptr<git_commands::GithubServices> github;
    // The skill commands' handles, filled at start.
    std::shared_ptr<skills::SkillServices> skills;
    // The CAD add-on's commands, filled at start.
    std::shared_ptr<cad::CadServices> cad;
    // The agent version checks and update status, filled at start.
    std::shared_ptr<roster::RosterServices> roster;
    // The HR desk's newest turn and its persona's agent session.
    std::shared_ptr<roster::HrDesk> hr_desk = std::make_shared<roster::HrDesk>();
    // The account sign-in's handles, filled at start.
    std::shared_ptr<account::AccountServices> account;
    // The secret store made once at start, and what connections are opened
    // with at start; the SQL commands open theirs with `sql`'s copy.
    std::shared_ptr<secrets::SecretStore> secrets;
    db::ConnectionEnv connection_env;
    // The application's own connections to the configured MCP servers.
    std::shared_ptr<mcp::McpConnections> mcp_connections;
    std::shared_ptr<const AppServices> services;
    // The code reviews of every chat ("reviews lock" inside).
    std::shared_ptr<review::ReviewStore> reviews;
    // Each reviewed tab's cross-review, in memory only.
    std::shared_ptr<review::CrossReviews> cross_reviews = std::make_shared<review::CrossReviews>();
    // Each tab's check after its turns, in memory only.
    std::shared_ptr<review::Checks> checks = std::make_shared<review::Checks>();
    // What reviews, cross-reviews and checks reach, over the same handles.
    std::shared_ptr<review::ReviewServices> review;
    // The discussions among tabs, of discussions.json.
    std::shared_ptr<discussions::Discussions> discussions;
    // The channels and mention threads of channels.json.
    std::shared_ptr<channels::ChannelStore> channels;
    // What the channels' commands and tasks work with; its store is the one above.
    std::shared_ptr<channels::ChannelServices> channel_services;
    // The terminals beside the tabs, by id.
    std::shared_ptr<files::TerminalRegistry> terminals = std::make_shared<files::TerminalRegistry>();
    // Cancelled once, when the application shuts down (the end of the
    // window loop). A task that would otherwise run until the process ends
    // races its waits against it and stops; the tool bridge closes its
    // listener and its connections.
    std::shared_ptr<CancelToken> shutdown = std::make_shared<CancelToken>();
    // The notes companion's connections to the person's Ollama server.
    std::shared_ptr<app::notes::CompanionConnections> companion =
        std::make_shared<app::notes::CompanionConnections>();
    // app_control's waits and places.
    std::shared_ptr<app_control::ToolSettings> app_control_settings =
        std::make_shared<app_control::ToolSettings>();
    // Settings sync's activity, wake-up and locks.
    std::shared_ptr<sync::SyncShared> sync_shared = std::make_shared<sync::SyncShared>();
    // What applying incoming settings writes through, filled at start.
    std::shared_ptr<sync::SyncServices> sync;
    // The relay side's process-wide records, made at start.
    std::shared_ptr<remote::RemoteShared> remote_shared;
    // The local web server's slot, and the manager view it and the phones read.
    std::shared_ptr<remote::LanSlot> lan_slot = std::make_shared<remote::LanSlot>();
    std::shared_ptr<remote::ManagerMirror> manager_mirror = std::make_shared<remote::ManagerMirror>();
    // What the app_control and see_app tools act through, filled at start
    // over the same handles (the settings above among them).
    std::shared_ptr<app_control::AppControlServices> app_control;
};

struct AppStart {
    async::Runtime* runtime = nullptr;
    std::shared_ptr<events::EventSink> events;
    std::shared_ptr<secrets::SecretStore> secrets;
    db::ConnectionEnv connection_env;
    std::shared_ptr<const AppServices> services;
};

// The discussions' handle on the application.
discussions::TabToolsContext tab_tools_context(const AppState& state);

// Starts the session manager (sessions.db, the restored tabs, the audit log,
// the tool bridge) and assembles the state around it. Its failure alone
// stops start-up.
boost::asio::awaitable<Result<std::shared_ptr<AppState>>> start_app_state(AppStart start);

}  // namespace trelvin::app::state
