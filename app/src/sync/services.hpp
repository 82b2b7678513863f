#pragma once
// What settings sync reaches of the rest of the application when it writes
// incoming entries and refreshes after them: the configuration in force, the
// secret store, the live MCP connections, the skill settings, the window's
// events and the desktop's notices.
#include <memory>

#include "async/runtime.hpp"
#include "events/desktop_notices.hpp"
#include "events/event_sink.hpp"
#include "mcp/connect.hpp"
#include "mcp/connections.hpp"
#include "secrets/secret_store.hpp"
#include "sessions/config_in_force.hpp"
#include "skills/services.hpp"
#include "sync/state.hpp"

namespace trelvin::app::sync {

struct SyncServices {
    async::Runtime* runtime = nullptr;
    std::shared_ptr<events::EventSink> events;
    std::shared_ptr<SyncShared> shared;
    std::shared_ptr<sessions::ConfigInForce> config;
    std::shared_ptr<secrets::SecretStore> secrets;
    std::shared_ptr<mcp::McpConnections> mcp_connections;
    // The reload and the catalogue refresh go through the skill commands' handles.
    std::shared_ptr<skills::SkillServices> skills;
    std::shared_ptr<events::DesktopNotices> notices;
    mcp::McpTimings mcp_timings{};
};

}  // namespace trelvin::app::sync
