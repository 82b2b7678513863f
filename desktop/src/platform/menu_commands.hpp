#pragma once
// The menu plugin's commands on the menu tree of menus.hpp, and what the
// shell does to show menus. Every command names a node by its resource id in
// the calling window (and may name its kind, which must then be the node's).
//
//   new {kind, options?}         -> [rid, id]   kind: Menu, Submenu, MenuItem, Check, Icon, Predefined
//       options: {id, text, enabled, checked, accelerator, icon (an image rid), item (a predefined
//                 word), items}; entries in `items` are [rid, kind] of existing nodes, or options
//                 objects of new ones (their kind given, or told by what they hold)
//   create_default               -> [rid, id]   File, Edit and Window menus of predefined entries
//   append|prepend {rid, items}, insert {rid, items, position}, remove {rid, item: [rid, kind]}
//   remove_at {rid, position}    -> [rid, id, kind] or null
//   items {rid}                  -> [[rid, id, kind], …];  get {rid, id} -> [rid, id, kind] or null
//   text, set_text {text}, is_enabled, set_enabled {enabled}, is_checked, set_checked {checked},
//   set_accelerator {accelerator}, set_icon {icon}
//   popup {rid, at?: {x, y}}     at the pointer, or at that logical point of the calling window
//   set_as_window_menu {rid}     the calling window's menu bar
//   set_as_app_menu {rid}        the menu bar of every window that has none of its own
//   set_as_help_menu_for_nsapp, set_as_windows_menu_for_nsapp: not supported on this platform
//
// Choosing an entry sends the event "menu-event", with the entry's id, to
// the window the menu was shown in.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/command_table.hpp"
#include "json/record.hpp"
#include "platform/menus.hpp"

namespace trelvin::desktop {

inline constexpr std::string_view kMenuEvent = "menu-event";

struct MenuPoint {
    double x = 0, y = 0;  // logical pixels in the window
};
json::ReadResult<void> read_value(const json::Node& node, MenuPoint& out);

// The shell's side, offered as managed state. Main thread.
class MenuView {
public:
    virtual ~MenuView() = default;
    virtual std::expected<void, std::string> popup(const std::shared_ptr<MenuNode>& menu,
                                                   std::string_view window, std::optional<MenuPoint> at) = 0;
    virtual std::expected<void, std::string> set_window_menu(std::string_view window,
                                                             std::shared_ptr<MenuNode> menu) = 0;
    // `owner` is the window whose page set it.
    virtual void set_app_menu(std::string_view owner, std::shared_ptr<MenuNode> menu) = 0;
    // Some node changed: whatever shows menus draws them again.
    virtual void changed() = 0;
};

// The calling window's node `rid`, of `kind` when one is named.
std::expected<std::shared_ptr<MenuNode>, std::string> window_menu_node(
    const AppHandle& app, std::string_view window, ResourceId rid, const std::optional<std::string>& kind);

CommandTable menu_command_table();

}  // namespace trelvin::desktop
