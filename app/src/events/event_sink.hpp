#pragma once
// How the application sends named events to the front-end. The desktop
// implements it over its event bus; tests record what is sent. Sending never
// fails the sender: an event nobody can receive is dropped.
#include <fmt/format.h>

#include <cstdio>
#include <string>

#include "json/value.hpp"

namespace trelvin::app::events {

class EventSink {
public:
    virtual ~EventSink() = default;
    // To every window. Safe from any thread; never blocks for long.
    virtual void emit(const std::string& event, const json::ordered_json& payload) = 0;
    // The payload already written as compact JSON by one of our own writers
    // (never outside text: windows get it as it is), so a large one is not
    // built and written again. Same order as emit. Sinks that keep values
    // read it back.
    virtual void emit_text(const std::string& event, std::string text) {
        auto payload = json::ordered_json::parse(text, nullptr, false);
        if (payload.is_discarded()) {
            std::fputs(fmt::format("warning: the {} event is not JSON; it is dropped\n", event).c_str(),
                       stderr);
            return;
        }
        emit(event, payload);
    }
};

}  // namespace trelvin::app::events
