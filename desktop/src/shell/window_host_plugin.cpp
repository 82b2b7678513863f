#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "error/try.hpp"
#include "shell/app.hpp"
#include "shell/plugins.hpp"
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

    bool exists(std::string_view label) override { return reachable() && app_->window(label) != nullptr; }

    WindowResult build(const desktop::WindowDef& def) override {
        if (!reachable()) return std::unexpected(unreachable());
        TRY_VOID(app_->create_window(def));
        return {};
    }

    WindowResult show(std::string_view label) override { return act(label, &Window::show); }
    WindowResult hide(std::string_view label) override { return act(label, &Window::hide); }
    WindowResult unminimize(std::string_view label) override { return act(label, &Window::unminimize); }
    WindowResult set_focus(std::string_view label) override { return act(label, &Window::set_focus); }
    WindowResult center(std::string_view label) override { return act(label, &Window::center); }
    WindowResult close(std::string_view label) override { return act(label, &Window::request_close); }

    WindowResult set_inner_size(std::string_view label, double width, double height) override {
        if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1)
            return std::unexpected(std::string("a window size must be positive"));
        auto w = TRY(find(label));
        w->set_inner_size(width, height);
        return {};
    }

    WindowResult set_outer_position(std::string_view label, double x, double y) override {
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
            return desktop::PhysicalSize{static_cast<std::uint32_t>(std::max(width, 0)),
                                         static_cast<std::uint32_t>(std::max(height, 0))};
        });
    }

    WindowAnswer<std::optional<desktop::Monitor>> primary_monitor() override {
        if (!reachable()) return std::unexpected(unreachable());
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* monitor = display != nullptr ? gdk_display_get_primary_monitor(display) : nullptr;
        if (monitor == nullptr) return std::nullopt;
        GdkRectangle area{};
        gdk_monitor_get_geometry(monitor, &area);
        const int s = gdk_monitor_get_scale_factor(monitor);
        return desktop::Monitor{{area.x * s, area.y * s},
                                {static_cast<std::uint32_t>(std::max(area.width, 0) * s),
                                 static_cast<std::uint32_t>(std::max(area.height, 0) * s)},
                                static_cast<double>(s)};
    }

private:
    // Set-up runs before the loop does, so the loop cannot tell it is there.
    bool reachable() const { return app_ != nullptr && std::this_thread::get_id() == main_thread_; }
    std::string unreachable() const {
        return app_ == nullptr ? "the application has ended"
                               : "windows are reached from the main thread only";
    }

    std::expected<Window*, std::string> find(std::string_view label) {
        if (!reachable()) return std::unexpected(unreachable());
        if (Window* w = app_->window(label)) return w;
        return std::unexpected("there is no window labelled " + std::string(label));
    }

    WindowResult act(std::string_view label, void (Window::*op)()) {
        auto w = TRY(find(label));
        (w->*op)();
        return {};
    }

    template <typename F>
    auto ask(std::string_view label, F question)
        -> WindowAnswer<decltype(question(std::declval<Window&>()))> {
        auto w = TRY(find(label));
        return question(*w);
    }

    App* app_;                                                        // null once the loop has ended
    const std::thread::id main_thread_ = std::this_thread::get_id();  // made during set-up
};

class WindowHostPlugin final : public Plugin {
public:
    std::string_view name() const override { return "window_host"; }

    std::expected<void, std::string> setup(App& app) override {
        host_ = std::make_shared<Host>(app);
        app.handle().state().manage(std::shared_ptr<desktop::WindowHost>(host_));
        return {};
    }

    void on_exit(App&) override {
        if (host_) host_->detach();
    }

private:
    std::shared_ptr<Host> host_;
};

}  // namespace

std::unique_ptr<Plugin> window_host_plugin() { return std::make_unique<WindowHostPlugin>(); }

}  // namespace trelvin::shell
