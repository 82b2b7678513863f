/*
 * Sets up the opening of links: one Opener, made from the permission scope and the session bus, is
 * managed as state both directly and behind the LinkOpener interface.
 */
#include <gio/gio.h>

#include <memory>

#include "platform/opener.hpp"
#include "shell/app.hpp"
#include "shell/plugins.hpp"

namespace trelvin::shell {
namespace {

class OpenerPlugin final : public Plugin {
public:
    std::string_view name() const override { return "opener"; }

    std::expected<void, std::string> setup(App& app) override {
        const desktop::ScopeValues* scope = app.context().permissions.global_scope("opener");
        // Without a session bus links still open through the default handlers.
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        auto opener =
            std::make_shared<desktop::Opener>(scope != nullptr ? *scope : desktop::ScopeValues{}, bus);
        if (bus != nullptr) g_object_unref(bus);
        // Converted to the interface so that it is managed as a LinkOpener, not as OwnLinkOpener.
        // It shares the opener and must be built before the move below empties that pointer.
        app.handle().state().manage(
            std::shared_ptr<app::git_commands::LinkOpener>(std::make_shared<desktop::OwnLinkOpener>(opener)));
        app.handle().state().manage(std::move(opener));
        desktop::add_opener_commands(app.handle());
        return {};
    }
};

}  // namespace

std::unique_ptr<Plugin> opener_plugin() { return std::make_unique<OpenerPlugin>(); }

}  // namespace trelvin::shell
