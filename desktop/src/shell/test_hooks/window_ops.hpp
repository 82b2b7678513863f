#pragma once
// Test control ops for the windows and the global shortcuts; included by
// test_control.cpp only.
//
//   {"op":"window_state","window":"quick"}
//        -> {"exists":false}, or {"exists":true,"visible","focused","x","y","width","height","scale"}
//           with the outer position and the inner size in physical pixels, "fullscreen" and
//           the page's "zoom"
//   {"op":"register_shortcut","shortcut":"Alt+Space"}  -> through the global-shortcut service;
//                                                        fails with its error text
//   {"op":"main_closes"}  -> {"handled":n} closes of the main window handled to their end
#include <nlohmann/json.hpp>

#include <functional>
#include <string>

#include "shell/app.hpp"
#include "windows/global_shortcuts.hpp"
#include "windows/main_window_close.hpp"

namespace trelvin::shell::test_ops {

// True when `op` is one of these; the answer goes to `reply`.
inline bool handle_window_op(App& app, const std::string& op, const nlohmann::ordered_json& request,
                             const std::function<void(nlohmann::ordered_json)>& reply) {
    using json = nlohmann::ordered_json;
    if (op == "window_state") {
        Window* w = app.window(request.value("window", std::string(desktop::kMainWindowLabel)));
        if (w == nullptr) {
            reply({{"exists", false}});
            return true;
        }
        const auto [x, y] = w->outer_position();
        const auto [width, height] = w->inner_size();
        reply({{"exists", true},
               {"visible", w->is_visible()},
               {"focused", w->is_focused()},
               {"x", x},
               {"y", y},
               {"width", width},
               {"height", height},
               {"scale", w->scale_factor()},
               {"fullscreen", w->flags().fullscreen},
               {"zoom", webkit_web_view_get_zoom_level(w->web_view())}});
        return true;
    }
    if (op == "main_closes") {
        reply({{"handled", desktop::main_window_closes_handled.load()}});
        return true;
    }
    if (op == "register_shortcut") {
        auto done = desktop::register_global_shortcut(app.handle(), request.value("shortcut", ""));
        reply(done ? json::object() : json{{"ok", false}, {"error", done.error()}});
        return true;
    }
    return false;
}

}  // namespace trelvin::shell::test_ops
