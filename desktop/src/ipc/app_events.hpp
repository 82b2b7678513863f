#pragma once
// The application's events as the desktop sends them: every window gets
// each one through the event bus of the application handle. The sink lives
// in the managed state, which the handle owns: it holds the handle weakly,
// and an event sent after the application is gone is dropped.
#include <string>

#include "events/event_sink.hpp"
#include "ipc/app_handle.hpp"

namespace trelvin::desktop {

class AppEvents final : public app::events::EventSink {
public:
    explicit AppEvents(const AppHandle& app) : app_(app) {}
    void emit(const std::string& event, const json::ordered_json& payload) override {
        if (auto app = app_.lock()) app->emit_all(event, payload);
    }
    void emit_text(const std::string& event, std::string text) override {
        if (auto app = app_.lock()) app->events().emit_all_text(event, std::move(text));
    }

private:
    WeakAppHandle app_;
};

}  // namespace trelvin::desktop
