// The shell's own plugins besides the windows: app, path, image, menu and
// tray. (The event and resources plugins are built into the IPC layer; the
// window and webview plugins come with the window host.)
#include <cstdio>
#include <memory>

#include "ipc/plugin_commands.hpp"
#include "platform/app_commands.hpp"
#include "platform/images.hpp"
#include "platform/menu_commands.hpp"
#include "platform/path_commands.hpp"
#include "platform/tray_commands.hpp"
#include "shell/app.hpp"
#include "shell/menu_view.hpp"
#include "shell/menubar.hpp"
#include "shell/pixbufs.hpp"
#include "shell/plugins.hpp"
#include "shell/tray.hpp"

namespace trelvin::shell {
namespace {

class CorePlugin final : public Plugin {
public:
    std::string_view name() const override { return "core"; }

    std::expected<void, std::string> setup(App& app) override {
        const auto& handle = app.handle();
        const auto& config = app.context().config;
        handle.state().manage(std::make_shared<desktop::AppInfo>(
            desktop::AppInfo{config.product_name, config.version, config.identifier}));
        handle.state().manage(std::shared_ptr<desktop::ImageDecoder>(std::make_shared<PixbufDecoder>()));
        menus_ = std::make_shared<MenuView>(app);
        handle.state().manage(std::shared_ptr<desktop::MenuView>(menus_));
        // An icon a page makes shows the application's picture until it gets its own.
        auto tray = provide_tray(app);
        auto picture = menubar_picture_file();
        if (!picture)
            std::fprintf(stderr, "warning: pages cannot put icons in the menu bar: %s\n",
                         picture.error().c_str());
        else
            tray->serve_pages(menus_, *picture);
        menus_->on_change([weak = std::weak_ptr<Tray>(tray)] {
            if (auto t = weak.lock()) t->redraw_page_menus();
        });
        app.on_page_gone([menus = menus_](std::string_view label) { menus->forget(label); });

        desktop::add_plugin_commands(handle, "app", desktop::app_command_table());
        desktop::add_plugin_commands(handle, "path", desktop::path_command_table());
        desktop::add_plugin_commands(handle, "image", desktop::image_command_table());
        desktop::add_plugin_commands(handle, "menu", desktop::menu_command_table());
        desktop::add_plugin_commands(handle, "tray", desktop::tray_command_table());
        return {};
    }

    // Menus hold their windows' widgets: they go while the windows exist.
    void on_exit(App&) override { menus_.reset(); }

private:
    std::shared_ptr<MenuView> menus_;
};

}  // namespace

std::unique_ptr<Plugin> core_plugin() { return std::make_unique<CorePlugin>(); }

}  // namespace trelvin::shell
