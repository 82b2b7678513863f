/*
 * Lets the application's own code act on windows by label, answering with a value or an error text
 * instead of handing out window pointers. A call that needs a window first checks that the App is
 * still there and that it runs on the thread the host was made on, then looks the label up and
 * forwards to the Window or straight to GTK, GDK or WebKit. Positions and sizes are answered in
 * physical pixels, so values GDK gives in logical ones are multiplied by the monitor's scale. The
 * plugin makes the host during set-up, shares it through the App's state, and on exit cuts it off
 * from the App, so a holder that outlives the App gets errors or empty answers.
 */
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "error/try.hpp"
#include "ipc/plugin_commands.hpp"
#include "shell/app.hpp"
#include "shell/plugins.hpp"
#include "shell/theme.hpp"
#include "windows/window_commands.hpp"
#include "windows/window_host.hpp"

namespace trelvin::shell {
namespace {

using desktop::WindowAnswer;
using desktop::WindowResult;

// The windows of the App, by label, for the application's own code.
class Host final : public desktop::WindowHost {
public:
    explicit Host(App& app) : app_(&app) {}

    // The loop has ended; the App goes away next.
    void detach() { app_ = nullptr; }

    // Also false when the App is gone or the caller is on another thread, so false alone does not
    // prove that the label is free.
    bool exists(std::string_view label) override { return reachable() && app_->window(label) != nullptr; }

    WindowResult build(const desktop::WindowDef& def) override {
        if (!reachable()) return std::unexpected(unreachable());
        // Only a failure is passed on; what create_window gives on success is dropped, and the
        // caller goes on by label.
        TRY_VOID(app_->create_window(def));
        return {};
    }

    WindowResult show(std::string_view label) override { return act(label, &Window::show); }
    WindowResult hide(std::string_view label) override { return act(label, &Window::hide); }
    WindowResult unminimize(std::string_view label) override { return act(label, &Window::unminimize); }
    WindowResult set_focus(std::string_view label) override { return act(label, &Window::set_focus); }
    WindowResult center(std::string_view label) override { return act(label, &Window::center); }
    // Success means that the window was asked to close, not that it did: a window-event handler
    // may still keep it open.
    WindowResult close(std::string_view label) override { return act(label, &Window::request_close); }

    WindowResult set_inner_size(std::string_view label, double width, double height) override {
        // The finiteness test is needed beside the range test because NaN < 1 is false and would
        // slip through. A width of 0.5 is refused, 1 is accepted. Arguments are checked before the
        // label, so a bad size on an unknown window reports the size.
        if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1)
            return std::unexpected(std::string("a window size must be positive"));
        auto w = TRY(find(label));
        w->set_inner_size(width, height);
        return {};
    }

    WindowResult set_outer_position(std::string_view label, double x, double y) override {
        // Negative coordinates are valid, since a monitor may lie left of or above the origin: x =
        // -1920 passes, x = 2000000 does not.
        if (!std::isfinite(x) || !std::isfinite(y) || std::abs(x) > 1e6 || std::abs(y) > 1e6)
            return std::unexpected(std::string("a window position must lie on the screen's plane"));
        auto w = TRY(find(label));
        w->set_outer_position(x, y);
        return {};
    }

    WindowAnswer<bool> is_visible(std::string_view label) override {
        return ask(label, [](Window& w) { return w.is_visible(); });
    }
    WindowAnswer<bool> is_focused(std::string_view label) override {
        return ask(label, [](Window& w) { return w.is_focused(); });
    }
    WindowAnswer<double> scale_factor(std::string_view label) override {
        return ask(label, [](Window& w) { return static_cast<double>(w.scale_factor()); });
    }
    WindowAnswer<desktop::PhysicalPosition> outer_position(std::string_view label) override {
        return ask(label, [](Window& w) {
            const auto [x, y] = w.outer_position();
            return desktop::PhysicalPosition{x, y};
        });
    }
    WindowAnswer<desktop::PhysicalSize> inner_size(std::string_view label) override {
        return ask(label, [](Window& w) {
            const auto [width, height] = w.inner_size();
            // Clamped before the cast, as a negative int would wrap to a huge unsigned size: -1
            // would become 4294967295.
            return desktop::PhysicalSize{static_cast<std::uint32_t>(std::max(width, 0)),
                                         static_cast<std::uint32_t>(std::max(height, 0))};
        });
    }

    WindowAnswer<std::optional<desktop::Monitor>> primary_monitor() override {
        if (!reachable()) return std::unexpected(unreachable());
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* monitor = display != nullptr ? gdk_display_get_primary_monitor(display) : nullptr;
        // Having no display or no primary monitor is a successful, empty answer; the error is kept
        // for an unreachable host.
        if (monitor == nullptr) return std::nullopt;
        return monitor_of(monitor);
    }

    std::vector<std::string> labels() override {
        std::vector<std::string> out;
        // The return type has no room for an error, so an unreachable host looks the same as an
        // application without windows.
        if (!reachable()) return out;
        for (Window* w : app_->windows()) out.push_back(w->label());
        return out;
    }

    WindowResult minimize(std::string_view label) override { return act(label, &Window::minimize); }
    WindowResult toggle_maximize(std::string_view label) override {
        return act(label, &Window::toggle_maximize);
    }

    WindowResult start_dragging(std::string_view label) override {
        auto w = find(label);
        if (!w) return std::unexpected(w.error());
        // The window's own result is returned as it is, since a drag can fail after the lookup
        // succeeded, for instance when no button is held down. act() takes only operations that
        // return nothing, so it cannot serve here.
        return (*w)->start_dragging();
    }

    WindowResult start_resize_dragging(std::string_view label, desktop::ResizeEdge edge) override {
        auto w = find(label);
        if (!w) return std::unexpected(w.error());
        return (*w)->start_dragging(gdk_edge(edge));
    }

    WindowAnswer<desktop::WindowFlags> flags(std::string_view label) override {
        return ask(label, [](Window& w) { return w.flags(); });
    }
    WindowAnswer<std::string> title(std::string_view label) override {
        return ask(label, [](Window& w) { return w.title(); });
    }
    WindowAnswer<desktop::PhysicalPosition> inner_position(std::string_view label) override {
        return ask(label, [](Window& w) { return position(w.inner_position()); });
    }
    WindowAnswer<desktop::PhysicalSize> outer_size(std::string_view label) override {
        return ask(label, [](Window& w) { return size(w.outer_size()); });
    }
    WindowAnswer<desktop::PhysicalPosition> webview_position(std::string_view label) override {
        return ask(label, [](Window& w) { return position(w.webview_position()); });
    }
    WindowAnswer<desktop::PhysicalSize> webview_size(std::string_view label) override {
        return ask(label, [](Window& w) { return size(w.webview_size()); });
    }

    WindowAnswer<std::vector<desktop::Monitor>> monitors() override {
        if (!reachable()) return std::unexpected(unreachable());
        std::vector<desktop::Monitor> out;
        GdkDisplay* display = gdk_display_get_default();
        // Without a display the count is 0 and the answer is an empty list, not an error.
        const int n = display != nullptr ? gdk_display_get_n_monitors(display) : 0;
        for (int i = 0; i < n; ++i)
            if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(monitor_of(m));
        return out;
    }

    WindowAnswer<std::optional<desktop::Monitor>> current_monitor(std::string_view label) override {
        auto w = find(label);
        if (!w) return std::unexpected(w.error());
        GdkMonitor* m = (*w)->monitor();
        // A window that exists but is not on screen has no monitor; that gives an empty answer,
        // while an unknown label gives an error.
        if (m == nullptr) return std::nullopt;
        return monitor_of(m);
    }

    WindowAnswer<desktop::PhysicalPosition> cursor_position() override {
        if (!reachable()) return std::unexpected(unreachable());
        GdkDisplay* display = gdk_display_get_default();
        GdkDevice* pointer =
            display != nullptr ? gdk_seat_get_pointer(gdk_display_get_default_seat(display)) : nullptr;
        if (pointer == nullptr) return std::unexpected(std::string("This display has no pointer."));
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        // GDK reports the pointer in logical pixels, so the scale comes from the monitor under it:
        // (700, 400) on a monitor of scale 2 is answered as (1400, 800). With no monitor found the
        // scale is taken as 1.
        GdkMonitor* m = gdk_display_get_monitor_at_point(display, x, y);
        const int s = m != nullptr ? gdk_monitor_get_scale_factor(m) : 1;
        return desktop::PhysicalPosition{x * s, y * s};
    }

    // Light is the fallback while no watcher is held, which is the case before set-up installs one
    // and again after on_exit drops it.
    desktop::Theme theme() override { return theme_ ? theme_->theme() : desktop::Theme::Light; }

    WindowResult set_zoom(std::string_view label, double factor) override {
        // A factor of 1 is the page's normal size and 1.5 enlarges it by half. Zero, negative,
        // infinite and NaN factors are stopped here, before they reach WebKit.
        if (!std::isfinite(factor) || factor <= 0)
            return std::unexpected(std::string("a zoom factor must be a positive number"));
        auto w = TRY(find(label));
        webkit_web_view_set_zoom_level(w->web_view(), factor);
        return {};
    }
    WindowAnswer<double> zoom(std::string_view label) override {
        return ask(label, [](Window& w) { return webkit_web_view_get_zoom_level(w.web_view()); });
    }
    WindowResult set_fullscreen(std::string_view label, bool fullscreen) override {
        auto w = TRY(find(label));
        // Both calls are requests to the window manager, so the change may come after this
        // returns, and success does not show that it has happened.
        if (fullscreen)
            gtk_window_fullscreen(w->gtk_window());
        else
            gtk_window_unfullscreen(w->gtk_window());
        return {};
    }

    // Takes ownership and destroys the watcher held before; passing null just drops it.
    void watch_theme(std::unique_ptr<ThemeWatcher> watcher) { theme_ = std::move(watcher); }

private:
    static desktop::PhysicalPosition position(std::pair<int, int> p) { return {p.first, p.second}; }
    // Negative parts become 0, because the result is unsigned. position() needs no such clamp, as
    // its coordinates may be negative.
    static desktop::PhysicalSize size(std::pair<int, int> s) {
        return {static_cast<std::uint32_t>(std::max(s.first, 0)),
                static_cast<std::uint32_t>(std::max(s.second, 0))};
    }

    // GDK gives the geometry and the work area (the part not taken by panels) in logical pixels;
    // origin and size are both multiplied by the monitor's scale. A monitor of 1920x1080 at (1920,
    // 0) with scale 2 becomes 3840x2160 at (3840, 0).
    static desktop::Monitor monitor_of(GdkMonitor* monitor) {
        GdkRectangle area{}, work{};
        gdk_monitor_get_geometry(monitor, &area);
        gdk_monitor_get_workarea(monitor, &work);
        const int s = gdk_monitor_get_scale_factor(monitor);
        const char* model = gdk_monitor_get_model(monitor);
        desktop::Monitor m{
            {area.x * s, area.y * s}, size({area.width * s, area.height * s}), static_cast<double>(s)};
        // GDK may know no model and return null, from which a string must not be built.
        m.name = model != nullptr ? model : "";
        m.work_origin = {work.x * s, work.y * s};
        m.work_size = size({work.width * s, work.height * s});
        return m;
    }

    static GdkWindowEdge gdk_edge(desktop::ResizeEdge edge) {
        switch (edge) {
            case desktop::ResizeEdge::East:
                return GDK_WINDOW_EDGE_EAST;
            case desktop::ResizeEdge::North:
                return GDK_WINDOW_EDGE_NORTH;
            case desktop::ResizeEdge::NorthEast:
                return GDK_WINDOW_EDGE_NORTH_EAST;
            case desktop::ResizeEdge::NorthWest:
                return GDK_WINDOW_EDGE_NORTH_WEST;
            case desktop::ResizeEdge::South:
                return GDK_WINDOW_EDGE_SOUTH;
            case desktop::ResizeEdge::SouthEast:
                return GDK_WINDOW_EDGE_SOUTH_EAST;
            case desktop::ResizeEdge::SouthWest:
                return GDK_WINDOW_EDGE_SOUTH_WEST;
            case desktop::ResizeEdge::West:
                break;
        }
        // West leaves the switch to end here, so every path returns a value; an edge added to the
        // enum without its own case would also resize from the west.
        return GDK_WINDOW_EDGE_WEST;
    }

    // Set-up runs before the loop does, so the loop cannot tell it is there.
    bool reachable() const { return app_ != nullptr && std::this_thread::get_id() == main_thread_; }
    // Meant for use after reachable() has said no: with the App present it blames the thread
    // without checking it. If both reasons hold, the ended application is named.
    std::string unreachable() const {
        return app_ == nullptr ? "the application has ended"
                               : "windows are reached from the main thread only";
    }

    // On success the pointer is never null. The window belongs to others and can be destroyed
    // later, so callers here use it within the same call and do not store it.
    std::expected<Window*, std::string> find(std::string_view label) {
        if (!reachable()) return std::unexpected(unreachable());
        if (Window* w = app_->window(label)) return w;
        return std::unexpected("there is no window labelled " + std::string(label));
    }

    // Runs a Window method that takes and returns nothing; the only failure it can report is that
    // of the lookup.
    WindowResult act(std::string_view label, void (Window::*op)()) {
        auto w = TRY(find(label));
        (w->*op)();
        return {};
    }

    // The answer's type follows from what the question returns: a lambda returning bool makes this
    // a WindowAnswer<bool>. The question runs only once the window is found.
    template <typename F>
    auto ask(std::string_view label, F question)
        -> WindowAnswer<decltype(question(std::declval<Window&>()))> {
        auto w = TRY(find(label));
        return question(*w);
    }

    App* app_;                                                        // null once the loop has ended
    // Taken from whichever thread constructs the Host, so it must be constructed on the main
    // thread; otherwise reachable() would refuse the main thread's calls.
    const std::thread::id main_thread_ = std::this_thread::get_id();  // made during set-up
    std::unique_ptr<ThemeWatcher> theme_;
};

class WindowHostPlugin final : public Plugin {
public:
    std::string_view name() const override { return "window_host"; }

    std::expected<void, std::string> setup(App& app) override {
        host_ = std::make_shared<Host>(app);
        // The state shares ownership with this plugin, so the Host may live on after the plugin is
        // gone. That is why on_exit detaches it rather than counting on its destruction.
        app.handle().state().manage(std::shared_ptr<desktop::WindowHost>(host_));
        // The callback holds its own handle instead of the App reference, and sends each theme
        // change to all listeners as the theme's word.
        host_->watch_theme(std::make_unique<ThemeWatcher>([handle = app.handle()](desktop::Theme theme) {
            handle.emit_all(std::string(desktop::kThemeChanged), std::string(desktop::theme_word(theme)));
        }));
        desktop::add_plugin_commands(app.handle(), "window", desktop::window_command_table());
        desktop::add_plugin_commands(app.handle(), "webview", desktop::webview_command_table());
        return {};
    }

    // The host is null if setup never ran. Dropping the watcher first ends its theme reports
    // before the host loses the App; after detach(), window calls answer that the application has
    // ended.
    void on_exit(App&) override {
        if (host_) {
            host_->watch_theme(nullptr);
            host_->detach();
        }
    }

private:
    std::shared_ptr<Host> host_;
};

}  // namespace

std::unique_ptr<Plugin> window_host_plugin() { return std::make_unique<WindowHostPlugin>(); }

}  // namespace trelvin::shell
