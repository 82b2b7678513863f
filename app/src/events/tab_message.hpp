#pragma once
// The one way a message or prompt reaches a tab through the front-end: the
// "tab-message" event, which the main window queues as the tab's next
// prompt and sends once the tab is free.
#include <optional>
#include <string>
#include <string_view>

#include "events/event_sink.hpp"
#include "json/value.hpp"

namespace trelvin::app::events {

inline constexpr std::string_view kTabMessageEvent = "tab-message";

struct TabMessage {
    std::string id;  // the tab's id
    std::string text;
    // The key the prompt is queued under, so a later message with the same
    // key takes its place.
    std::optional<std::string> replace;
    // With true and an empty text, withdraws the prompt queued under `replace`.
    std::optional<bool> update;
    // "replace" is written, as null when unset, even without an update flag.
    bool keyed = false;
};

// {"id", "text"}, then "replace" (null when unset) whenever a key, an
// update flag or `keyed` is given, then "update" when given.
json::ordered_json tab_message_json(const TabMessage& message);

void emit_tab_message(EventSink& events, const TabMessage& message);

}  // namespace trelvin::app::events
