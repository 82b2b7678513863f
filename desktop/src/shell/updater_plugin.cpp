/*
 * Makes the updater available to the application: setup reads its settings, places a
 * desktop::Updater in the managed state and then adds the commands.
 */
#include <memory>

#include "error/try.hpp"
#include "http/client.hpp"
#include "platform/updater.hpp"
#include "shell/app.hpp"
#include "shell/plugins.hpp"

namespace trelvin::shell {
namespace {

class UpdaterPlugin final : public Plugin {
public:
    std::string_view name() const override { return "updater"; }

    std::expected<void, std::string> setup(App& app) override {
        // Settings that cannot be read end the setup here, before any state or command has been
        // added.
        auto settings = TRY(desktop::read_updater_settings(app.context().config.plugins));
        app.handle().state().manage(
            std::make_shared<desktop::Updater>(std::move(settings), app.context().package_info.version,
                                               app.handle().runtime(), http::http_client()));
        desktop::add_updater_commands(app.handle());
        return {};
    }
};

}  // namespace

std::unique_ptr<Plugin> updater_plugin() { return std::make_unique<UpdaterPlugin>(); }

}  // namespace trelvin::shell
