#pragma once
// How the application sends named events to the front-end. The desktop
// implements it over its event bus; tests record what is sent. Sending never
// fails the sender: an event nobody can receive is dropped.
#include <string>

#include "json/value.hpp"

namespace trelvin::app::events {

class EventSink {
public:
    virtual ~EventSink() = default;
    // To every window. Safe from any thread; never blocks for long.
    virtual void emit(const std::string& event, const json::ordered_json& payload) = 0;
};

}  // namespace trelvin::app::events
