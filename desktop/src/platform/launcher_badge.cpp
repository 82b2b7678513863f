/*
 * Puts a number on the application's dock icon by emitting one Update signal on the session bus.
 * The application URI built from the identifier says whose icon is meant, and the same identifier,
 * reshaped, gives the object path the signal comes from. No count is kept between calls, so each
 * signal carries the complete state.
 */
#include "platform/launcher_badge.hpp"

#include <gio/gio.h>

#include <fmt/format.h>

#include "platform/gerror_text.hpp"

namespace trelvin::desktop {

std::string launcher_app_uri(std::string_view identifier) {
    return fmt::format("application://{}.desktop", identifier);
}

std::expected<void, std::string> set_launcher_badge(std::string_view identifier,
                                                    std::optional<std::int64_t> count) {
    if (count && *count < 0)
        return std::unexpected(fmt::format("A badge count is not negative, not {}.", *count));
    GError* error = nullptr;
    // The process's shared connection: made once, then only looked up.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr)
        return std::unexpected("There is no session bus to carry the badge: " + take_error_text(error));
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    // Without a count the signal carries 0 and hides it through count-visible; a given count of 0
    // stays visible.
    g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
    g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count.has_value()));
    const std::string uri = launcher_app_uri(identifier);
    // An object path of the application's own: "/io/trelvin/desktop".
    std::string path(1, '/');
    // D-Bus object paths allow neither dots nor dashes, so "io.trelvin.my-app" gives
    // "/io/trelvin/my/app".
    for (char c : identifier) path.push_back(c == '.' || c == '-' ? '/' : c);
    const std::string interface(kLauncherEntryInterface);
    const bool sent =
        g_dbus_connection_emit_signal(bus, nullptr, path.c_str(), interface.c_str(), "Update",
                                      g_variant_new("(sa{sv})", uri.c_str(), &properties), &error);
    g_object_unref(bus);
    if (!sent) return std::unexpected("The badge could not be sent: " + take_error_text(error));
    return {};
}

}  // namespace trelvin::desktop
