/*
 * Ties the configured link schemes to this program in both directions. At setup the plugin
 * registers the running program with the desktop as their handler, and a failure there only prints
 * a warning. When a second start passes its arguments on, the one link among them is parsed
 * against the same schemes and reported as opened, with a callback that shows the main window.
 */
#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <string_view>

#include "platform/deep_link.hpp"
#include "platform/deep_link_registration.hpp"
#include "platform/opened_links.hpp"
#include "shell/app.hpp"
#include "shell/plugins.hpp"
#include "windows/windows.hpp"

namespace trelvin::shell {
namespace {

void warn(const std::string& text) { std::fputs(("warning: " + text + "\n").c_str(), stderr); }

class DeepLinkPlugin final : public Plugin {
public:
    std::string_view name() const override { return "deep_link"; }

    // A handler that cannot be registered leaves links unopened by the
    // desktop; the application itself runs on.
    std::expected<void, std::string> setup(App& app) override {
        const auto& config = app.context().config;
        desktop::SchemeHandler handler{desktop::scheme_handler_desktop_id(config.identifier),
                                       config.product_name,
                                       {},
                                       desktop::configured_link_schemes(config.plugins)};
        // Without configured schemes there is nothing to register, and the desktop's settings stay
        // untouched.
        if (handler.schemes.empty()) return {};
        auto program = desktop::this_program();
        if (!program) {
            warn(fmt::format("could not register the link handler: {}", program.error()));
            return {};
        }
        handler.program = std::move(*program);
        if (auto registered = desktop::register_scheme_handler(handler, desktop::user_places()); !registered)
            warn(fmt::format("could not register the link handler: {}", registered.error()));
        return {};
    }
};

}  // namespace

std::unique_ptr<Plugin> deep_link_plugin() { return std::make_unique<DeepLinkPlugin>(); }

void open_links_of_second_start(App& app, const std::vector<std::string>& args) {
    // Only a lone argument counts as a link: with none, or with two, the call does nothing.
    if (args.size() != 1) return;
    const auto schemes = desktop::configured_link_schemes(app.context().config.plugins);
    // These views point into the strings of schemes, which must therefore stay alive until the
    // link is parsed.
    const std::vector<std::string_view> names(schemes.begin(), schemes.end());
    auto link = desktop::parse_deep_link(args.front(), names);
    if (!link) return;
    const desktop::AppHandle& handle = app.handle();
    // The callback's reference leads to the App's own handle, so it holds as long as the App does.
    desktop::on_links_opened(handle, nlohmann::ordered_json::array({*link}),
                             [&handle] { desktop::show_main_window(handle); });
}

}  // namespace trelvin::shell
