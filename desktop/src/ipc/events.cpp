/*
 * Carries an event along two paths. C++ listeners run first, on the emitting thread, from a copy
 * of their list taken under the mutex; then the payload's text goes to the attached window sink,
 * directly on the main thread or through its queue from any other. Plain handlers are wrapped as
 * sourced ones, so one map serves both kinds.
 */
#include "ipc/events.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace trelvin::desktop {

EventBus::EventBus(MainThread& main_thread) : main_thread_(main_thread) {}

ListenerId EventBus::listen(std::string event, Handler handler) {
    return listen_sourced(std::move(event), [handler = std::move(handler)](const json::ordered_json& payload,
                                                                           std::optional<std::string_view>) {
        handler(payload);
    });
}

ListenerId EventBus::listen_sourced(std::string event, SourcedHandler handler) {
    std::lock_guard lock(mutex_);
    const ListenerId id = next_id_++;
    // Shared pointers make the copy taken for an emit cheap, and keep a listener alive through a
    // call in progress when it is removed meanwhile.
    listeners_[std::move(event)].push_back(
        std::make_shared<const Listener>(Listener{id, std::move(handler)}));
    return id;
}

void EventBus::unlisten(ListenerId id) {
    std::lock_guard lock(mutex_);
    // The map is keyed by event, not id, so the lists are searched in turn; an unknown id changes
    // nothing.
    for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
        auto& list = it->second;
        auto found = std::find_if(list.begin(), list.end(), [id](const auto& l) { return l->id == id; });
        if (found == list.end()) continue;
        list.erase(found);
        if (list.empty()) listeners_.erase(it);
        return;
    }
}

void EventBus::emit_all(std::string event, json::ordered_json payload, std::optional<std::string> source) {
    hear(event, payload, source);
    deliver(std::nullopt, std::move(event), event_payload_text(payload));
}

void EventBus::emit_to(std::string label, std::string event, json::ordered_json payload,
                       std::optional<std::string> source) {
    hear(event, payload, source);
    // No window has the empty label (the page's answers to the backend go
    // there): the payload is not written out for nobody.
    if (label.empty()) return;
    deliver(std::move(label), std::move(event), event_payload_text(payload));
}

void EventBus::emit_all_text(std::string event, std::string text) {
    // The same copy of the list decides whether to parse and is then called. Text that does not
    // parse still goes to the windows below.
    if (auto heard = listeners_of(event); !heard.empty()) {
        auto payload = json::ordered_json::parse(text, nullptr, false);
        if (payload.is_discarded())
            std::fputs(
                fmt::format("warning: the {} event is not JSON; its listeners are not told\n", event).c_str(),
                stderr);
        else
            hear(event, heard, payload, std::nullopt);
    }
    deliver(std::nullopt, std::move(event), std::move(text));
}

void EventBus::attach_windows(WindowSink* sink) { windows_->sink = sink; }

std::vector<std::shared_ptr<const EventBus::Listener>> EventBus::listeners_of(const std::string& event) {
    std::lock_guard lock(mutex_);
    auto it = listeners_.find(event);
    if (it == listeners_.end()) return {};
    // Copied out so that handlers run without the lock and may themselves listen, unlisten or
    // emit. One removed after the copy can still be called for this event.
    return it->second;
}

void EventBus::hear(const std::string& event, const json::ordered_json& payload,
                    const std::optional<std::string>& source) {
    hear(event, listeners_of(event), payload, source);
}

void EventBus::hear(const std::string& event, const std::vector<std::shared_ptr<const Listener>>& heard,
                    const json::ordered_json& payload, const std::optional<std::string>& source) {
    for (const auto& listener : heard) {
        // Caught per listener, so a std::exception from one neither skips the rest nor stops
        // delivery to the windows.
        try {
            listener->handler(payload, source ? std::optional<std::string_view>(*source) : std::nullopt);
        } catch (const std::exception& e) {
            std::fputs(fmt::format("warning: a listener of {} failed: {}\n", event, e.what()).c_str(),
                       stderr);
        }
    }
}

std::string event_payload_text(const json::ordered_json& payload) {
    // The default error handler would throw on invalid UTF-8, and the emit with it.
    return payload.dump(-1, ' ', false, json::ordered_json::error_handler_t::replace);
}

void EventBus::deliver(std::optional<std::string> label, std::string event, std::string text) {
    // Captures the shared Windows record, not the bus, so a queued job stays valid after the bus
    // is gone. The sink is read when the job runs, not at the emit.
    auto send = [windows = windows_, label = std::move(label), event = std::move(event),
                 text = std::move(text)] {
        if (windows->sink == nullptr) return;
        if (label)
            windows->sink->deliver_to(*label, event, text);
        else
            windows->sink->deliver_to_all(event, text);
    };
    if (main_thread_.is_current())
        send();
    else
        main_thread_.post(std::move(send));
}

}  // namespace trelvin::desktop
