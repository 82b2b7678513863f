#pragma once
// Menu trees drawn with GTK: popups, window menu bars and the menus of
// menu-bar icons. Each is drawn afresh from its tree whenever a tree
// changes, so the tree stays the only record of a menu. Choosing an entry
// sends "menu-event" with its id to the window the menu belongs to;
// predefined entries act on that window instead. Main thread only.
#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/menu_commands.hpp"

namespace trelvin::shell {

class App;

// An accelerator as GTK takes it; none for a key this display does not know.
std::optional<std::pair<guint, GdkModifierType>> gtk_accelerator(const desktop::Accelerator& accelerator);

class MenuView final : public desktop::MenuView {
public:
    explicit MenuView(App& app);
    ~MenuView() override;

    std::expected<void, std::string> popup(const std::shared_ptr<desktop::MenuNode>& menu,
                                           std::string_view window,
                                           std::optional<desktop::MenuPoint> at) override;
    std::expected<void, std::string> set_window_menu(std::string_view window,
                                                     std::shared_ptr<desktop::MenuNode> menu) override;
    void set_app_menu(std::string_view owner, std::shared_ptr<desktop::MenuNode> menu) override;
    void changed() override;

    // A new GtkMenu (floating) showing `menu` for the page of `window`.
    GtkWidget* render(const std::shared_ptr<desktop::MenuNode>& menu, const std::string& window);
    // Runs after every change, so that other holders of drawn menus redraw.
    void on_change(std::function<void()> hook) { change_hooks_.push_back(std::move(hook)); }
    // The page of `window` went: the menus it set go too.
    void forget(std::string_view window);

private:
    void redraw_bars();

    App& app_;
    std::map<std::string, std::shared_ptr<desktop::MenuNode>, std::less<>> window_menus_;
    std::shared_ptr<desktop::MenuNode> app_menu_;
    std::string app_menu_owner_;
    std::map<std::string, GtkAccelGroup*, std::less<>> bar_accels_;  // one reference each
    std::vector<std::function<void()>> change_hooks_;
};

}  // namespace trelvin::shell
