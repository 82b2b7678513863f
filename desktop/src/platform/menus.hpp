#pragma once
// Menus as pages build them through the menu plugin: a tree of nodes (a
// menu, its submenus and items) that the shell shows as popups, window menu
// bars and menu-bar icon menus, rendering it afresh after each change. The
// tree is a page's resource like any other; a node sits in one menu at a
// time (adding it elsewhere moves it), so the tree can never hold itself.
// Main thread only, like everything that shows it.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/resources.hpp"
#include "platform/images.hpp"

namespace trelvin::desktop {

enum class MenuKind : std::uint8_t { Menu, Submenu, MenuItem, Check, Icon, Predefined };
std::string_view menu_kind_word(MenuKind kind);
std::optional<MenuKind> menu_kind_of(std::string_view word);

// The standard entries Linux can carry out: editing commands on the page,
// window commands on the window the menu belongs to, and quitting (by the
// quit rule).
enum class PredefinedItem : std::uint8_t {
    Separator,
    Copy,
    Cut,
    Paste,
    SelectAll,
    Undo,
    Redo,
    Minimize,
    Maximize,
    Fullscreen,
    CloseWindow,
    Quit,
};
std::expected<PredefinedItem, std::string> predefined_item_of(std::string_view word);
std::string_view predefined_text(PredefinedItem item);

// Ctrl, Alt, Shift and Super with one key: "CmdOrCtrl+Shift+K", "Alt+F4",
// "Ctrl+Space". `key` is the key's name as X names it ("k", "F4", "space").
struct Accelerator {
    bool control = false, alt = false, shift = false, super = false;
    std::string key;
    bool operator==(const Accelerator&) const = default;
};
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text);

inline constexpr std::size_t kMaxMenuDepth = 8;    // a menu, then at most 7 levels of submenus
inline constexpr std::size_t kMaxMenuItems = 256;  // entries of one menu
inline constexpr std::size_t kMaxMenuText = 1024;  // bytes of an entry's text or id

class MenuNode final : public Resource, public std::enable_shared_from_this<MenuNode> {
public:
    MenuNode(MenuKind kind, std::string id) : kind_(kind), id_(std::move(id)) {}

    MenuKind kind() const { return kind_; }
    const std::string& id() const { return id_; }
    bool has_items() const { return kind_ == MenuKind::Menu || kind_ == MenuKind::Submenu; }

    std::string text;
    bool enabled = true;
    bool checked = false;  // Check only
    std::optional<Accelerator> accelerator;
    std::shared_ptr<Image> icon;  // Icon only; may be null
    PredefinedItem predefined = PredefinedItem::Separator;

    const std::vector<std::shared_ptr<MenuNode>>& items() const { return items_; }
    // The menu this node is in, if any.
    std::shared_ptr<MenuNode> parent() const { return parent_.lock(); }

    // Puts `items` at `position` (0 to the number of entries), taking each
    // out of the menu it was in. All or none: fails when this node holds no
    // entries, when one of them is a menu, is this node or holds it, or
    // when the menu would grow too deep or too long.
    std::expected<void, std::string> insert(std::size_t position,
                                            const std::vector<std::shared_ptr<MenuNode>>& items);
    // The entry at `position`, taken out; null when there is none.
    std::shared_ptr<MenuNode> remove_at(std::size_t position);
    // False when `item` is not an entry of this node.
    bool remove(const MenuNode& item);
    // The first node below this one (depth first) with this id.
    std::shared_ptr<MenuNode> find(std::string_view id) const;

private:
    std::size_t depth() const;   // 1 for a node in no menu
    std::size_t height() const;  // 1 for a node without entries

    MenuKind kind_;
    std::string id_;
    std::vector<std::shared_ptr<MenuNode>> items_;
    std::weak_ptr<MenuNode> parent_;
};

// A fresh id for a node whose page gave none.
std::string new_menu_id();

}  // namespace trelvin::desktop
