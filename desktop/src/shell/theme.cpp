/*
 * Chooses between the dark and the light theme and reports when the choice changes. GTK's own
 * settings are read at once on construction; the desktop portal's color scheme comes later over
 * the session bus, from one asynchronous read and from change signals. Both sources end in
 * recheck(), where a portal value of 1 or 2 outranks the toolkit. The callbacks hold a plain
 * pointer to the watcher, so the destructor has to detach them.
 */
#include "shell/theme.hpp"

#include <gtk/gtk.h>

#include <cctype>
#include <string>

namespace trelvin::shell {
namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
constexpr const char* appearance = "org.freedesktop.appearance";
constexpr const char* color_scheme = "color-scheme";

bool toolkit_prefers_dark() {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) return false;
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name,
                 nullptr);
    std::string theme = name != nullptr ? name : "";
    g_free(name);
    // Lowered first so that "Yaru-Dark" matches too; the unsigned cast is needed because tolower()
    // is undefined for negative values.
    for (char& c : theme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // "Adwaita-dark", "Yaru-dark", or a variant named after a colon.
    return prefer_dark != FALSE || theme.ends_with("-dark") || theme.ends_with(":dark");
}

// The value inside however many variants wrap it (Read wraps it twice).
GVariant* unwrapped(GVariant* value) {
    // The extra reference balances the unref in the loop, and the caller must unref what it gets
    // back. Four layers are the limit; anything deeper stays a variant, which take_portal_value()
    // ignores.
    GVariant* v = g_variant_ref(value);
    for (int i = 0; i < 4 && g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT); ++i) {
        GVariant* inner = g_variant_get_variant(v);
        g_variant_unref(v);
        v = inner;
    }
    return v;
}

}  // namespace

ThemeWatcher::ThemeWatcher(std::function<void(desktop::Theme)> changed)
    : changed_(std::move(changed)), current_(desktop::Theme::Light) {
    if (GtkSettings* settings = gtk_settings_get_default()) {
        g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_toolkit_setting), this);
        g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme",
                         G_CALLBACK(on_toolkit_setting), this);
    }
    // Gives theme() an answer before the portal has replied; `changed` isn't called for this first
    // value.
    current_ = toolkit_prefers_dark() ? desktop::Theme::Dark : desktop::Theme::Light;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus_ == nullptr) return;
    // Subscribed before the read is sent, so a change made in between isn't missed.
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_, portal_name, settings_interface, "SettingChanged", portal_path, appearance,
        G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, this, nullptr);
    // Never started for us: where no portal runs, the toolkit's settings rule.
    cancel_ = g_cancellable_new();
    g_dbus_connection_call(bus_, portal_name, portal_path, settings_interface, "Read",
                           g_variant_new("(ss)", appearance, color_scheme), nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, cancel_, on_read, this);
}

ThemeWatcher::~ThemeWatcher() {
    if (cancel_ != nullptr) {
        // The pending read then finishes with an error, and on_read() returns without touching the
        // deleted watcher.
        g_cancellable_cancel(cancel_);
        g_object_unref(cancel_);
    }
    if (GtkSettings* settings = gtk_settings_get_default())
        g_signal_handlers_disconnect_by_data(settings, this);
    if (bus_ != nullptr) {
        if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
        g_object_unref(bus_);
    }
}

desktop::Theme ThemeWatcher::theme() const { return current_; }

void ThemeWatcher::on_read(GObject* source, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply == nullptr) {
        // Cancelled means the watcher is gone; anything else, no portal.
        g_error_free(error);
        return;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    static_cast<ThemeWatcher*>(self)->take_portal_value(value);
    g_variant_unref(value);
    g_variant_unref(reply);
}

void ThemeWatcher::on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                      const gchar*, GVariant* parameters, gpointer self) {
    // Checked first because g_variant_get() requires a matching type. The two strings are borrowed
    // from `parameters`; only `value` is a reference to release.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
    if (std::string(ns) == appearance && std::string(key) == color_scheme)
        static_cast<ThemeWatcher*>(self)->take_portal_value(value);
    g_variant_unref(value);
}

void ThemeWatcher::take_portal_value(GVariant* value) {
    GVariant* v = unwrapped(value);
    // A value of another type leaves the last portal choice standing.
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) portal_ = g_variant_get_uint32(v);
    g_variant_unref(v);
    recheck();
}

void ThemeWatcher::on_toolkit_setting(GObject*, GParamSpec*, gpointer self) {
    static_cast<ThemeWatcher*>(self)->recheck();
}

// With the portal at 1, a switch of the GTK theme still gives Dark, so nothing is reported; with
// any other value than 1 or 2 the toolkit decides.
void ThemeWatcher::recheck() {
    desktop::Theme now;
    if (portal_ == 1u)
        now = desktop::Theme::Dark;
    else if (portal_ == 2u)
        now = desktop::Theme::Light;
    else
        now = toolkit_prefers_dark() ? desktop::Theme::Dark : desktop::Theme::Light;
    if (now == current_) return;
    // Stored before the call, so theme() already gives the new value inside the callback.
    current_ = now;
    if (changed_) changed_(now);
}

}  // namespace trelvin::shell
