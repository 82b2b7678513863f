#pragma once
// What scheduled runs and the Schedules panel reach of the rest of the
// application: the runtime, the events, the tabs and their agents, the
// phones, the app's end, and through RunHost the parts that live above
// schedules. The application state fills it at start.
#include <memory>

#include "async/runtime.hpp"
#include "cancel/cancel.hpp"
#include "events/event_sink.hpp"
#include "phone/notices.hpp"
#include "sessions/acp_host.hpp"
#include "sessions/manager.hpp"
#include "tabs/services.hpp"

namespace trelvin::app::schedules {

class RunHost;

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
    std::shared_ptr<RunHost> host;
};

}  // namespace trelvin::app::schedules
