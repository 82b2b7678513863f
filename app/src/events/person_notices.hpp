#pragma once
// The notices of the run (util/notices.hpp) as the windows read them: the
// list a window asks for when it loads, and the event that carries each one
// found later to every window.
#include <memory>
#include <string_view>

#include "events/event_sink.hpp"
#include "json/value.hpp"
#include "util/notices.hpp"

namespace trelvin::app::events {

inline constexpr std::string_view kPersonNoticeEvent = "person-notice";

// {"key", "text", "path" (null when none), "at_ms"}.
json::ordered_json notice_record(const util::Notice& notice);

// Every notice of the run, oldest first.
json::ordered_json notice_records();

// From now on each new notice goes to every window as "person-notice". The
// sink is held weakly: once it is gone, notices are only kept.
void send_notices_to_windows(const std::shared_ptr<EventSink>& events);

}  // namespace trelvin::app::events
