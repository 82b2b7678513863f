/*
 * Sets up notifications at start-up by connecting to the session bus, handing the connection to a
 * Notifier kept as managed state, and adding the commands for it. A missing bus only warns: the
 * Notifier is then made with a null connection, the commands are still added and the build goes
 * on.
 */
#include <gio/gio.h>

#include <cstdio>
#include <memory>

#include "platform/gerror_text.hpp"
#include "platform/notifications.hpp"
#include "shell/app.hpp"
#include "shell/plugins.hpp"

namespace trelvin::shell {
namespace {

class NotificationPlugin final : public Plugin {
public:
    std::string_view name() const override { return "notification"; }

    // On the main thread, so the closing of notifications is heard in the
    // event loop.
    std::expected<void, std::string> setup(App& app) override {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (bus == nullptr) {
            std::fprintf(stderr, "warning: no session bus, so no notifications can be shown: %s\n",
                         desktop::take_error_text(error).c_str());
        }
        app.handle().state().manage(std::make_shared<desktop::Notifier>(bus));
        // Drops the reference g_bus_get_sync gave; a Notifier that uses the bus later needs one of
        // its own.
        if (bus != nullptr) g_object_unref(bus);
        desktop::add_notification_commands(app.handle());
        return {};
    }
};

}  // namespace

std::unique_ptr<Plugin> notification_plugin() { return std::make_unique<NotificationPlugin>(); }

}  // namespace trelvin::shell
