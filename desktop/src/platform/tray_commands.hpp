#pragma once
// The tray plugin: menu-bar icons that pages make, shown through the same
// indicator library as the application's own item, with its limits: a click
// on an icon opens its menu (the library reports no clicks of its own), the
// tooltip is the item's title, and an icon without a menu gets an empty one.
//
//   new {options?: {id, icon (an image rid), menu ([rid, kind]), tooltip, title,
//                   showMenuOnLeftClick}}            -> [rid, id]
//   get_by_id {id} -> rid or null;  remove_by_id {id}
//   set_icon {rid, icon}, set_icon_with_as_template {rid, icon, asTemplate}, set_menu {rid, menu},
//   set_tooltip {rid, tooltip}, set_title {rid, title}, set_visible {rid, visible},
//   set_show_menu_on_left_click {rid, onLeft}   (only true: the menu always opens on a click)
//   set_temp_dir_path {path}    where icon pictures are written: a private folder of this account
//   set_icon_as_template: not supported on this platform
//
// Pages reach only the icons pages made; an icon goes when its page closes
// the resource it was made as, or when that page goes.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/command_table.hpp"
#include "platform/images.hpp"
#include "platform/menus.hpp"

namespace trelvin::desktop {

struct PageTrayIcon {
    std::string id;
    std::string window;  // the page that made it: its menu's events go there
    std::shared_ptr<Image> icon;
    std::shared_ptr<MenuNode> menu;
    std::optional<std::string> tooltip, title;
};

// The shell's side, offered as managed state. Main thread.
class TrayIcons {
public:
    virtual ~TrayIcons() = default;
    // Whether a page made an icon with this id.
    virtual bool has_page_icon(std::string_view id) const = 0;
    virtual std::expected<void, std::string> add_page_icon(PageTrayIcon icon) = 0;
    virtual void remove_page_icon(std::string_view id) = 0;
    virtual std::expected<void, std::string> set_page_icon_image(std::string_view id,
                                                                 std::shared_ptr<Image> icon) = 0;
    virtual std::expected<void, std::string> set_page_icon_menu(std::string_view id,
                                                                std::shared_ptr<MenuNode> menu) = 0;
    virtual std::expected<void, std::string> set_page_icon_tooltip(std::string_view id,
                                                                   std::optional<std::string> tooltip) = 0;
    virtual std::expected<void, std::string> set_page_icon_title(std::string_view id,
                                                                 std::optional<std::string> title) = 0;
    virtual std::expected<void, std::string> set_page_icon_visible(std::string_view id, bool visible) = 0;
    // Where pictures of page icons go from now on; none: the default folder.
    virtual void set_icon_folder(std::optional<std::filesystem::path> folder) = 0;
};

// A folder pictures may be written to: an absolute path to a folder (not a
// link) of this account that nobody else can write to.
std::expected<std::filesystem::path, std::string> check_icon_folder(const std::string& path);

// An icon id: 1 to 128 letters, digits and - _ .
std::expected<void, std::string> check_tray_id(std::string_view id);

CommandTable tray_command_table();

}  // namespace trelvin::desktop
