#pragma once
// Incoming agents, MCP servers and skill repositories that wait for the
// person's consent, in sync-pending.json of the configuration folder. The
// set lives only in the file: every operation reads it afresh.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/acp.hpp"
#include "config/mcp.hpp"
#include "events/event_sink.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "sync/state.hpp"

namespace trelvin::app::sync {

inline constexpr std::string_view kSyncPendingFile = "sync-pending.json";

struct PendingGroups {
    config::AcpAgents agents;
    config::McpServers mcp;
    // Repository sources, in the order they were added.
    std::vector<std::string> skills;
    bool operator==(const PendingGroups&) const = default;
};

struct SyncPending : PendingGroups {
    // Items the person refused: kept until the next snapshot has dropped
    // them from the shared documents, so the machine that made them removes
    // them too. Never allowed, applied or shown.
    PendingGroups refused;
    bool operator==(const SyncPending&) const = default;
};

std::filesystem::path sync_pending_path();

json::ReadResult<void> read_value(const json::Node& node, PendingGroups& out);
json::ReadResult<void> read_value(const json::Node& node, SyncPending& out);

// "agents", "mcp", "skills" of one group set, in the file's entry forms.
json::ordered_json pending_groups_to_json(const PendingGroups& groups);

// The empty set for anything missing, unreadable or ill-formed.
SyncPending load_sync_pending();
// The error is the system's own text.
std::expected<void, std::string> save_sync_pending(const SyncPending& pending);
// load_sync_pending, `change`, save_sync_pending under the file's mutex.
std::expected<SyncPending, std::string> update_sync_pending(SyncShared& shared,
                                                            const std::function<void(SyncPending&)>& change);

// The pending groups with "replacing": the agent keys and server names that
// would change what an entry of config.toml runs.
json::ordered_json sync_pending_view();

// Appends the sources not pending yet, saves and sends "sync-pending" (also
// when nothing was added).
std::expected<void, std::string> add_pending_skill_repos(SyncShared& shared, events::EventSink& events,
                                                         std::vector<std::string> repos);

}  // namespace trelvin::app::sync
