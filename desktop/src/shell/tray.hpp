#pragma once
// The application's menu-bar icons, shown through the application-indicator
// library (loaded at run time, so a desktop without it still runs the
// application). It exports each icon's menu over dbusmenu and registers the
// icon with the desktop's StatusNotifierWatcher. Main thread only.
#include <gtk/gtk.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tray_commands.hpp"
#include "windows/menubar_item.hpp"

namespace trelvin::shell {

class App;
class MenuView;

// A folder only this account can read and change, for the pictures the
// menu bar reads by their paths: under the runtime folder, else the cache.
std::expected<std::filesystem::path, std::string> menubar_folder();

class Tray final : public desktop::MenuBarIcons, public desktop::TrayIcons {
public:
    Tray() = default;
    ~Tray() override;
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // An icon with a picture (a PNG file's absolute path), a tooltip and
    // `menu`, which the tray takes over (and destroys on failure).
    std::expected<void, std::string> add_icon(std::string_view id, const std::string& image_path,
                                              std::string_view tooltip, GtkMenu* menu);

    bool has_icon(std::string_view id) const override;
    std::expected<void, std::string> add_text_icon(std::string_view id, std::string_view title,
                                                   std::string_view tooltip) override;
    std::expected<void, std::string> set_title(std::string_view id, std::string_view title) override;
    void remove_icon(std::string_view id) override;

    // The icons pages make, whose menus `menus` draws.
    void serve_pages(std::shared_ptr<MenuView> menus, std::string default_picture);
    bool has_page_icon(std::string_view id) const override;
    std::expected<void, std::string> add_page_icon(desktop::PageTrayIcon icon) override;
    void remove_page_icon(std::string_view id) override;
    std::expected<void, std::string> set_page_icon_image(std::string_view id,
                                                         std::shared_ptr<desktop::Image> icon) override;
    std::expected<void, std::string> set_page_icon_menu(std::string_view id,
                                                        std::shared_ptr<desktop::MenuNode> menu) override;
    std::expected<void, std::string> set_page_icon_tooltip(std::string_view id,
                                                           std::optional<std::string> tooltip) override;
    std::expected<void, std::string> set_page_icon_title(std::string_view id,
                                                         std::optional<std::string> title) override;
    std::expected<void, std::string> set_page_icon_visible(std::string_view id, bool visible) override;
    void set_icon_folder(std::optional<std::filesystem::path> folder) override;
    // The page-made menus are drawn again (their trees changed).
    void redraw_page_menus();

private:
    struct Icon {
        std::string id;
        GObject* indicator;
        GtkWidget* menu;                              // a reference of our own
        std::optional<desktop::PageTrayIcon> page{};  // set for an icon a page made
        std::string picture{};                        // the file of a page icon's own picture
    };
    std::expected<Icon, std::string> make_icon(std::string_view id, const std::string& image,
                                               std::string_view tooltip, GtkMenu* menu);
    static void release(Icon& icon);
    Icon* page_icon(std::string_view id);
    std::expected<Icon*, std::string> known_page_icon(std::string_view id);
    std::expected<std::string, std::string> write_picture(const Icon& icon, const desktop::Image& image);
    void set_menu(Icon& icon, GtkWidget* menu);

    std::vector<Icon> icons_;
    std::shared_ptr<MenuView> menus_;
    std::string default_picture_;
    std::optional<std::filesystem::path> icon_folder_;
    std::uint64_t pictures_ = 0;
};

// The application's tray, offered as managed state (as Tray and as
// desktop::MenuBarIcons) on first use.
std::shared_ptr<Tray> provide_tray(App& app);

}  // namespace trelvin::shell
