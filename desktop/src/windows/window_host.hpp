#pragma once
// What the application's own code may do to its windows and ask of them,
// addressed by label. The window shell implements it and offers it as
// managed state; without a shell there is none, and there are no windows.
// Main thread only: the shell answers every call from elsewhere with an
// error, so callers on other threads post their work to the main thread.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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
    std::string name{};  // the output's name ("HDMI-1"); empty when the display gives none
    // The part panels and docks leave free.
    PhysicalPosition work_origin{};
    PhysicalSize work_size{};
};

// What a window is and allows, asked all at once.
struct WindowFlags {
    bool always_on_top = false, closable = true, decorated = true, enabled = true, focused = false;
    bool fullscreen = false, maximizable = true, maximized = false, minimizable = true, minimized = false;
    bool resizable = true, visible = false;
};

// The edge or corner a resize drag takes.
enum class ResizeEdge { East, North, NorthEast, NorthWest, South, SouthEast, SouthWest, West };

enum class Theme { Light, Dark };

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

    // What the window plugin needs besides.
    virtual std::vector<std::string> labels() = 0;
    virtual WindowResult minimize(std::string_view label) = 0;
    // Maximizes a window that is not, restores one that is.
    virtual WindowResult toggle_maximize(std::string_view label) = 0;
    // The window manager moves or resizes the window with the pointer, as a
    // drag of its title bar or border would: only while a pointer button
    // that went down on the window is still held.
    virtual WindowResult start_dragging(std::string_view label) = 0;
    virtual WindowResult start_resize_dragging(std::string_view label, ResizeEdge edge) = 0;
    virtual WindowAnswer<WindowFlags> flags(std::string_view label) = 0;
    virtual WindowAnswer<std::string> title(std::string_view label) = 0;
    // Physical pixels: the content's top-left corner on the screen, and the
    // size of the frame.
    virtual WindowAnswer<PhysicalPosition> inner_position(std::string_view label) = 0;
    virtual WindowAnswer<PhysicalSize> outer_size(std::string_view label) = 0;
    // The web view inside the window: its corner relative to the window's
    // content, and its size.
    virtual WindowAnswer<PhysicalPosition> webview_position(std::string_view label) = 0;
    virtual WindowAnswer<PhysicalSize> webview_size(std::string_view label) = 0;
    virtual WindowAnswer<std::vector<Monitor>> monitors() = 0;
    // The monitor most of the window is on; none when it is on none.
    virtual WindowAnswer<std::optional<Monitor>> current_monitor(std::string_view label) = 0;
    virtual WindowAnswer<PhysicalPosition> cursor_position() = 0;
    // Light or dark, as the desktop's settings ask for.
    virtual Theme theme() = 0;

    // The scale of the window's page, 1 being the normal size.
    virtual WindowResult set_zoom(std::string_view label, double factor) = 0;
    virtual WindowAnswer<double> zoom(std::string_view label) = 0;
    // The window manager is asked; the window's flags tell once it did.
    virtual WindowResult set_fullscreen(std::string_view label, bool fullscreen) = 0;
};

// The shell's host, or null when no shell runs.
inline std::shared_ptr<WindowHost> window_host(const AppHandle& app) { return app.state().get<WindowHost>(); }

// The labels of the windows that exist now, as the host's `exists` answers,
// readable from any thread: a backend task asks without a trip to the main
// thread, where the shell alone changes it. Empty without a shell.
class OpenWindows {
public:
    void opened(std::string_view label);
    void closed(std::string_view label);
    void clear();
    bool contains(std::string_view label) const;

private:
    mutable std::mutex mutex_;  // "open windows"
    std::set<std::string, std::less<>> labels_;
};

// Managed state, made on first use.
inline std::shared_ptr<OpenWindows> open_windows(const AppHandle& app) {
    return app.state().get_or_make<OpenWindows>();
}

}  // namespace trelvin::desktop
