#pragma once
// What the share commands reach: the runtime for their file work, the events
// a schedule import announces, and the open tabs whose folders they read
// and write. The application state fills it at start.
#include <memory>

#include "async/runtime.hpp"
#include "events/event_sink.hpp"
#include "sessions/manager.hpp"

namespace trelvin::app::share_kinds {

struct ShareServices {
    async::Runtime* runtime = nullptr;
    std::shared_ptr<events::EventSink> events;
    std::shared_ptr<sessions::SessionsManager> sessions;
};

}  // namespace trelvin::app::share_kinds
