#pragma once
// What the SQL workspace's commands reach of the rest of the application:
// the tabs (their folders and sessions.db), the configuration in force, the
// live connection handles, the audit log and the approvals a write passes,
// the secret store, and the handles the tool bridge opened on copies.
#include <memory>

#include "approvals/registry.hpp"
#include "async/runtime.hpp"
#include "bridge/toolset.hpp"
#include "db/audit_log.hpp"
#include "db/connection.hpp"
#include "events/event_sink.hpp"
#include "secrets/secret_store.hpp"
#include "sessions/config_in_force.hpp"
#include "sessions/guarded.hpp"
#include "sessions/manager.hpp"

namespace trelvin::app::sql_workspace {

struct SqlServices {
    async::Runtime* runtime = nullptr;
    std::shared_ptr<events::EventSink> events;
    std::shared_ptr<sessions::SessionsManager> sessions;
    std::shared_ptr<sessions::ConfigInForce> config;
    // The live database connection handles, shared with the tool bridge.
    std::shared_ptr<sessions::AsyncShared<db::ConnectionTable>> connections;
    std::shared_ptr<db::AuditLog> audit;
    // The approvals a write by the editor waits on.
    std::shared_ptr<approvals::Approvals> approvals;
    // The secret store, and what connections are opened with.
    std::shared_ptr<secrets::SecretStore> secrets;
    db::ConnectionEnv connection_env;
    // The handles the tool bridge opened on database copies, by copy id.
    std::shared_ptr<bridge::OpenCopyHandles> copy_handles = std::make_shared<bridge::OpenCopyHandles>();
};

}  // namespace trelvin::app::sql_workspace
