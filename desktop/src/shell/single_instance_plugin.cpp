/*
 * Makes a plugin that claims the configured identifier during setup and acts on the role it gets:
 * a start that was handed over exits, one that could not check goes on with a warning, and the
 * first one keeps the claim until on_exit. Later starts reach the caller's handler through the
 * listener given to the claim.
 */
#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <utility>

#include "error/try.hpp"
#include "platform/single_instance.hpp"
#include "shell/app.hpp"
#include "shell/plugins.hpp"

namespace trelvin::shell {
namespace {

class SingleInstancePlugin final : public Plugin {
public:
    explicit SingleInstancePlugin(SecondStartHandler handler) : handler_(std::move(handler)) {}

    std::string_view name() const override { return "single_instance"; }

    std::expected<void, std::string> setup(App& app) override {
        // The listener runs on the main loop's context, where the claim was
        // made, and only while the App (which holds this plugin) lives.
        auto listener = [&app, handler = handler_](desktop::SecondStart start) {
            if (handler) handler(app, start.args);
        };
        auto claimed = TRY(
            desktop::SingleInstance::claim(app.context().config.identifier, desktop::this_start(), listener));
        switch (claimed->role()) {
            case desktop::SingleInstance::Role::HandedOver:
                // Setup still returns success after this, since handing over is a normal end and
                // not an error.
                app.exit(0);
                break;
            case desktop::SingleInstance::Role::Alone:
                std::fputs(fmt::format("warning: running without the check for a running Trelvin: {}\n",
                                       claimed->reason())
                               .c_str(),
                           stderr);
                break;
            case desktop::SingleInstance::Role::First:
                // Only this role stores the claim. In the others it is destroyed when setup
                // returns, and on_exit finds nothing to release.
                instance_ = std::move(claimed);
                break;
        }
        return {};
    }

    void on_exit(App&) override {
        if (instance_) instance_->release();
    }

private:
    SecondStartHandler handler_;
    std::unique_ptr<desktop::SingleInstance> instance_;
};

}  // namespace

std::unique_ptr<Plugin> single_instance_plugin(SecondStartHandler on_second_start) {
    return std::make_unique<SingleInstancePlugin>(std::move(on_second_start));
}

}  // namespace trelvin::shell
