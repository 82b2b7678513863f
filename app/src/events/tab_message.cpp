/*
 * Builds the payload of a tab message and emits it to the windows as one event.
 */
#include "events/tab_message.hpp"

namespace trelvin::app::events {

json::ordered_json tab_message_json(const TabMessage& message) {
    json::ordered_json payload = json::ordered_json::object();
    payload["id"] = message.id;
    payload["text"] = message.text;
    if (message.replace || message.update || message.keyed)
        payload["replace"] = json::or_null(message.replace);
    // Tested for presence, not value: an update of false is still written as false.
    if (message.update) payload["update"] = *message.update;
    return payload;
}

void emit_tab_message(EventSink& events, const TabMessage& message) {
    events.emit(std::string(kTabMessageEvent), tab_message_json(message));
}

}  // namespace trelvin::app::events
