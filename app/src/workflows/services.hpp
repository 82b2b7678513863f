#pragma once
// What the workflow commands, the engine's host and the workflow tools reach
// of the rest of the application: the shared handles below, and the one
// part built above workflows (the main window's focus), which the
// application state implements.
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "approvals/registry.hpp"
#include "async/runtime.hpp"
#include "cancel/cancel.hpp"
#include "db/audit_log.hpp"
#include "events/desktop_notices.hpp"
#include "events/event_sink.hpp"
#include "phone/notices.hpp"
#include "review/services.hpp"
#include "sessions/agent_events.hpp"
#include "sessions/manager.hpp"
#include "sessions/session.hpp"
#include "tabs/services.hpp"
#include "workflows/engine.hpp"
#include "workflows/host/saving.hpp"

namespace trelvin::app::workflows {

class WorkflowServices {
public:
    WorkflowServices() = default;
    WorkflowServices(const WorkflowServices&) = delete;
    WorkflowServices& operator=(const WorkflowServices&) = delete;
    virtual ~WorkflowServices() = default;

    async::Runtime* runtime = nullptr;
    std::shared_ptr<events::EventSink> events;
    std::shared_ptr<sessions::SessionsManager> sessions;
    // The workflow run of each tab, live or last ended.
    std::shared_ptr<WorkflowEngine> engine;
    // The one ordered writer of workflow-runs.json and "workflow-run".
    std::shared_ptr<RunSaves> run_saves;
    std::shared_ptr<approvals::Approvals> approvals;
    // Where a run's events join the tabs' agent events; none: they go nowhere.
    std::shared_ptr<sessions::AgentEvents> agent_events;
    std::shared_ptr<tabs::TabServices> tabs;
    std::shared_ptr<db::AuditLog> audit;
    // Cancelled when the application shuts down; every run task ends there.
    std::shared_ptr<CancelToken> shutdown = std::make_shared<CancelToken>();
    // Push notices for the paired phones; none: no push.
    std::shared_ptr<phone::PhoneNotices> phone;
    // Desktop notifications; a desktop without the service shows nothing,
    // and the caller never hears why.
    std::shared_ptr<events::DesktopNotices> notices = std::make_shared<events::NullDesktopNotices>();
    // The cross-review and check that follow a run's turn.
    std::shared_ptr<review::ReviewServices> review;

    // Whether the main window is there and has the focus.
    virtual boost::asio::awaitable<bool> main_focused() { co_return false; }
};

using WorkflowServicesPtr = std::shared_ptr<WorkflowServices>;

}  // namespace trelvin::app::workflows
