#pragma once
// The application's menu-bar icons, shown through the application-indicator
// library (loaded at run time, so a desktop without it still runs the
// application). It exports each icon's menu over dbusmenu and registers the
// icon with the desktop's StatusNotifierWatcher. Main thread only.
#include <gtk/gtk.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "windows/menubar_item.hpp"

namespace trelvin::shell {

class App;

class Tray final : public desktop::MenuBarIcons {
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

private:
    struct Icon {
        std::string id;
        GObject* indicator;
        GtkWidget* menu;  // a reference of our own
    };
    std::expected<Icon, std::string> make_icon(std::string_view id, const std::string& image,
                                               std::string_view tooltip, GtkMenu* menu);
    static void release(Icon& icon);

    std::vector<Icon> icons_;
};

// The application's tray, offered as managed state (as Tray and as
// desktop::MenuBarIcons) on first use.
std::shared_ptr<Tray> provide_tray(App& app);

}  // namespace trelvin::shell
