#pragma once
// What the application's own code may do to its windows and ask of them,
// addressed by label. The window shell implements it and offers it as
// managed state; without a shell there is none, and there are no windows.
// Main thread only: the shell answers every call from elsewhere with an
// error, so callers on other threads post their work to the main thread.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/app_handle.hpp"
#include "startup/builtin_config.hpp"

namespace trelvin::desktop {

struct PhysicalPosition {
    std::int32_t x = 0, y = 0;
};

struct PhysicalSize {
    std::uint32_t width = 0, height = 0;
};

struct Monitor {
    PhysicalPosition origin;
    PhysicalSize size;
    double scale_factor = 1;
};

// Failures carry the shell's own text.
using WindowResult = std::expected<void, std::string>;
template <typename T>
using WindowAnswer = std::expected<T, std::string>;

class WindowHost {
public:
    virtual ~WindowHost() = default;

    // Whether a window with this label exists now.
    virtual bool exists(std::string_view label) = 0;
    // Builds a window from its definition; fails when the label is taken.
    virtual WindowResult build(const WindowDef& def) = 0;

    virtual WindowResult show(std::string_view label) = 0;
    virtual WindowResult hide(std::string_view label) = 0;
    virtual WindowResult unminimize(std::string_view label) = 0;
    virtual WindowResult set_focus(std::string_view label) = 0;
    // Centres the window on the monitor it is on.
    virtual WindowResult center(std::string_view label) = 0;
    virtual WindowResult set_inner_size(std::string_view label, double width, double height) = 0;
    virtual WindowResult set_outer_position(std::string_view label, double x, double y) = 0;
    // Asks the window to close as its close button would; the window-event
    // handler may keep it.
    virtual WindowResult close(std::string_view label) = 0;

    virtual WindowAnswer<bool> is_visible(std::string_view label) = 0;
    virtual WindowAnswer<bool> is_focused(std::string_view label) = 0;
    virtual WindowAnswer<double> scale_factor(std::string_view label) = 0;
    virtual WindowAnswer<PhysicalPosition> outer_position(std::string_view label) = 0;
    virtual WindowAnswer<PhysicalSize> inner_size(std::string_view label) = 0;
    // None when the display names no primary monitor.
    virtual WindowAnswer<std::optional<Monitor>> primary_monitor() = 0;
};

// The shell's host, or null when no shell runs.
inline std::shared_ptr<WindowHost> window_host(const AppHandle& app) { return app.state().get<WindowHost>(); }

}  // namespace trelvin::desktop
