#pragma once
// What the app_control and see_app tools reach of the rest of the
// application: the shared handles below, the services of the subsystems
// they act through, and desktop notifications. Filled at start.
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "app_control/control.hpp"
#include "app_control/tool_settings.hpp"
#include "approvals/questions.hpp"
#include "archive/checkpoints.hpp"
#include "async/runtime.hpp"
#include "db/audit_log.hpp"
#include "events/desktop_notices.hpp"
#include "events/event_sink.hpp"
#include "git_commands/services.hpp"
#include "schedules/services.hpp"
#include "sessions/config_in_force.hpp"
#include "sessions/manager.hpp"
#include "sessions/subagents.hpp"
#include "tabs/services.hpp"

namespace trelvin::app::app_control {

class AppControlServices {
public:
    AppControlServices() = default;
    AppControlServices(const AppControlServices&) = delete;
    AppControlServices& operator=(const AppControlServices&) = delete;
    virtual ~AppControlServices() = default;

    async::Runtime* runtime = nullptr;
    std::shared_ptr<events::EventSink> events;
    std::shared_ptr<sessions::SessionsManager> sessions;
    std::shared_ptr<sessions::ConfigInForce> config;
    // The questions put to the person (may the agent reach a folder).
    std::shared_ptr<approvals::Questions> questions;
    std::shared_ptr<sessions::Subagents> subagents;
    std::shared_ptr<archive::CheckpointStore> checkpoints;
    std::shared_ptr<tabs::TabServices> tabs;
    std::shared_ptr<git_commands::GithubServices> github;
    std::shared_ptr<schedules::ScheduleServices> schedules;
    // Where saved and deleted schedules are told; none: nowhere.
    std::shared_ptr<db::AuditLog> audit;
    // The window's side; the request table when it is the desktop's.
    std::shared_ptr<AppControl> control = std::make_shared<NullAppControl>();
    // Shared with the state: tests shorten the waits after start.
    std::shared_ptr<ToolSettings> settings = std::make_shared<ToolSettings>();
    // Shows desktop notifications; none, or a desktop without the service,
    // shows nothing, and the caller never hears why.
    std::shared_ptr<events::DesktopNotices> notices;
};

using AppControlServicesPtr = std::shared_ptr<AppControlServices>;

}  // namespace trelvin::app::app_control
