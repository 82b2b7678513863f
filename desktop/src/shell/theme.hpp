#pragma once
// Light or dark, as the desktop asks: the desktop portal's color-scheme
// setting when the portal has one, else the toolkit's settings (a dark
// theme, or the preference for dark variants). A change of either sends
// "theme-changed" to every window. Main thread.
#include <gio/gio.h>

#include <functional>
#include <optional>

#include "windows/window_host.hpp"

namespace trelvin::shell {

class ThemeWatcher {
public:
    // `changed` runs with the new theme whenever it changes.
    explicit ThemeWatcher(std::function<void(desktop::Theme)> changed);
    ~ThemeWatcher();
    ThemeWatcher(const ThemeWatcher&) = delete;
    ThemeWatcher& operator=(const ThemeWatcher&) = delete;

    desktop::Theme theme() const;

private:
    static void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                   GVariant* parameters, gpointer self);
    static void on_read(GObject* source, GAsyncResult* result, gpointer self);
    static void on_toolkit_setting(GObject*, GParamSpec*, gpointer self);
    void take_portal_value(GVariant* value);
    void recheck();

    std::function<void(desktop::Theme)> changed_;
    desktop::Theme current_;
    // The portal's color-scheme: 1 prefers dark, 2 prefers light, 0 no preference.
    std::optional<guint32> portal_;
    GDBusConnection* bus_ = nullptr;
    guint subscription_ = 0;
    GCancellable* cancel_ = nullptr;
};

}  // namespace trelvin::shell
