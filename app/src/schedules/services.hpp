#pragma once
// What scheduled runs and the Schedules panel reach of the rest of the
// application: the runtime, the events, the tabs and their agents, the
// workflows a job runs, the checks of a run's tab, the phones, the desktop's
// notices and the app's end. The application state fills it at start.
#include <memory>

#include "async/runtime.hpp"
#include "cancel/cancel.hpp"
#include "events/desktop_notices.hpp"
#include "events/event_sink.hpp"
#include "phone/notices.hpp"
#include "review/services.hpp"
#include "sessions/acp_host.hpp"
#include "sessions/manager.hpp"
#include "tabs/services.hpp"
#include "workflows/services.hpp"

namespace trelvin::app::schedules {

struct ScheduleServices {
    async::Runtime* runtime = nullptr;
    std::shared_ptr<events::EventSink> events;
    std::shared_ptr<sessions::SessionsManager> sessions;
    // Opening, prompting and closing the runs' tabs.
    std::shared_ptr<tabs::TabServices> tabs;
    // The merged agent events a budget stop is told in.
    std::shared_ptr<const sessions::HostApp> host_app;
    std::shared_ptr<phone::PhoneNotices> phone = std::make_shared<phone::NullPhoneNotices>();
    // Cancelled once, when the application shuts down.
    std::shared_ptr<CancelToken> shutdown = std::make_shared<CancelToken>();
    // Starting a job's workflow and reading its run; the engine is read
    // through it at each look, so a replaced engine is seen.
    std::shared_ptr<workflows::WorkflowServices> workflows;
    // The checks of a run's tab.
    std::shared_ptr<review::ReviewServices> review;
    std::shared_ptr<events::DesktopNotices> notices = std::make_shared<events::NullDesktopNotices>();
};

}  // namespace trelvin::app::schedules
