#pragma once
// The application's events as the desktop sends them: every window gets
// each one through the event bus of the application handle.
#include <string>

#include "events/event_sink.hpp"
#include "ipc/app_handle.hpp"

namespace trelvin::desktop {

class AppEvents final : public app::events::EventSink {
public:
    explicit AppEvents(AppHandle app) : app_(std::move(app)) {}
    void emit(const std::string& event, const json::ordered_json& payload) override {
        app_.emit_all(event, payload);
    }

private:
    AppHandle app_;
};

}  // namespace trelvin::desktop
