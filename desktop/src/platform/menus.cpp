/*
 * Translates the words pages use for menu kinds, predefined entries and accelerators, and keeps
 * the node tree consistent as entries are added, moved and taken out. A node owns its entries
 * through shared pointers and knows its menu only through a weak one, so a dropped menu leaves
 * surviving entries without a parent. insert, remove and remove_at change the item list and the
 * entry's parent link together; the depth limit, the loop check and moves rely on the two
 * agreeing.
 */
#include "platform/menus.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <utility>

namespace trelvin::desktop {
namespace {

// In the order of MenuKind, whose values index this array: Check is 3 there and here.
constexpr std::array<std::string_view, 6> kind_words{"Menu",  "Submenu", "MenuItem",
                                                     "Check", "Icon",    "Predefined"};

struct PredefinedWord {
    std::string_view word;
    PredefinedItem item;
    std::string_view text;
};

// Rows follow the order of PredefinedItem, since predefined_text indexes by the item's number; a
// row out of place would give an entry another's label.
constexpr std::array<PredefinedWord, 12> predefined_words{{
    {"Separator", PredefinedItem::Separator, ""},
    {"Copy", PredefinedItem::Copy, "Copy"},
    {"Cut", PredefinedItem::Cut, "Cut"},
    {"Paste", PredefinedItem::Paste, "Paste"},
    {"SelectAll", PredefinedItem::SelectAll, "Select All"},
    {"Undo", PredefinedItem::Undo, "Undo"},
    {"Redo", PredefinedItem::Redo, "Redo"},
    {"Minimize", PredefinedItem::Minimize, "Minimize"},
    {"Maximize", PredefinedItem::Maximize, "Maximize"},
    {"Fullscreen", PredefinedItem::Fullscreen, "Full Screen"},
    {"CloseWindow", PredefinedItem::CloseWindow, "Close Window"},
    {"Quit", PredefinedItem::Quit, "Quit"},
}};

// Entries of other desktop systems' application menus.
constexpr std::array<std::string_view, 6> foreign_predefined{"About",   "Hide",     "HideOthers",
                                                             "ShowAll", "Services", "BringAllToFront"};

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

struct KeyName {
    std::string_view word;  // lower case
    std::string_view key;   // as X names it
};

// The array size must equal the number of rows. A spare row would hold an empty word, which the
// empty key of "Ctrl+" would match, and that accelerator would be accepted with no key name.
constexpr std::array<KeyName, 43> key_names{{
    {"space", "space"},
    {"enter", "Return"},
    {"return", "Return"},
    {"tab", "Tab"},
    {"escape", "Escape"},
    {"esc", "Escape"},
    {"backspace", "BackSpace"},
    {"delete", "Delete"},
    {"del", "Delete"},
    {"insert", "Insert"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "Page_Up"},
    {"pagedown", "Page_Down"},
    {"up", "Up"},
    {"down", "Down"},
    {"left", "Left"},
    {"right", "Right"},
    {"arrowup", "Up"},
    {"arrowdown", "Down"},
    {"arrowleft", "Left"},
    {"arrowright", "Right"},
    {"plus", "plus"},
    {"minus", "minus"},
    {"equal", "equal"},
    {"comma", "comma"},
    {"period", "period"},
    {"slash", "slash"},
    {"backslash", "backslash"},
    {"semicolon", "semicolon"},
    {"quote", "apostrophe"},
    {"backquote", "grave"},
    {"bracketleft", "bracketleft"},
    {"bracketright", "bracketright"},
    {",", "comma"},
    {".", "period"},
    {"/", "slash"},
    {"-", "minus"},
    {"=", "equal"},
    {";", "semicolon"},
    {"'", "apostrophe"},
    {"`", "grave"},
    {"\\", "backslash"},
}};

std::optional<std::string> key_of(std::string_view word) {
    if (word.size() == 1 && std::isalnum(static_cast<unsigned char>(word[0])))
        return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(word[0]))));
    const std::string w = lower(word);
    if (w.size() >= 2 && w.size() <= 3 && w[0] == 'f') {
        int n = 0;
        // A character that is no digit drives n too far below zero for another digit to bring it
        // back: "fx9" goes to -1000, then -9991. "f12" goes 1, 12 and gives "F12"; "f25" falls
        // through and is found nowhere.
        for (char c : w.substr(1))
            n = std::isdigit(static_cast<unsigned char>(c)) ? n * 10 + (c - '0') : -1000;
        if (n >= 1 && n <= 24) return fmt::format("F{}", n);
    }
    if (w == "[") return "bracketleft";
    if (w == "]") return "bracketright";
    for (const auto& k : key_names)
        if (k.word == w) return std::string(k.key);
    return std::nullopt;
}

std::atomic<std::uint64_t> next_menu_id{1};

}  // namespace

std::string_view menu_kind_word(MenuKind kind) { return kind_words[static_cast<std::size_t>(kind)]; }

std::optional<MenuKind> menu_kind_of(std::string_view word) {
    for (std::size_t i = 0; i < kind_words.size(); ++i)
        if (kind_words[i] == word) return static_cast<MenuKind>(i);
    return std::nullopt;
}

// Matches case and all. The refusal of a word from other systems differs from that of an unknown
// one, which lists the accepted words.
std::expected<PredefinedItem, std::string> predefined_item_of(std::string_view word) {
    for (const auto& p : predefined_words)
        if (p.word == word) return p.item;
    if (std::find(foreign_predefined.begin(), foreign_predefined.end(), word) != foreign_predefined.end())
        return std::unexpected(
            fmt::format("the predefined menu item {} is not supported on this platform", word));
    std::string known;
    for (const auto& p : predefined_words) known += (known.empty() ? "" : ", ") + std::string(p.word);
    return std::unexpected(fmt::format("There is no predefined menu item {:?}; there are {}.",
                                       std::string(word.substr(0, 64)), known));
}

std::string_view predefined_text(PredefinedItem item) {
    return predefined_words[static_cast<std::size_t>(item)].text;
}

// Takes modifiers off the front until no separating plus is left; the remainder is the key.
// "CmdOrCtrl+Shift+K" sets control, then shift, and leaves "K", stored as "k". Naming a modifier
// twice changes nothing.
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
    auto refuse = [&](std::string_view why) {
        return std::unexpected(fmt::format("The accelerator {:?} {}.", std::string(text.substr(0, 64)), why));
    };
    if (text.empty() || text.size() > 64) return refuse("is not 1 to 64 characters long");
    Accelerator a;
    std::string_view rest = text;
    // The last part is the key; "Ctrl++" names the plus key.
    while (true) {
        // The search starts at the second character, so a leading plus is not taken for a
        // separator: once "Ctrl+" is removed from "Ctrl++", the rest is "+" and the loop ends.
        const auto plus = rest.find('+', 1);
        if (plus == std::string_view::npos) break;
        const std::string mod = lower(rest.substr(0, plus));
        if (mod == "ctrl" || mod == "control" || mod == "cmdorctrl" || mod == "commandorcontrol")
            a.control = true;
        else if (mod == "alt" || mod == "option")
            a.alt = true;
        else if (mod == "shift")
            a.shift = true;
        else if (mod == "super" || mod == "meta" || mod == "cmd" || mod == "command")
            a.super = true;
        else
            return refuse(fmt::format("has an unknown modifier {:?}", mod));
        rest.remove_prefix(plus + 1);
    }
    auto key = rest == "+" ? std::optional<std::string>("plus") : key_of(rest);
    if (!key) return refuse(fmt::format("has an unknown key {:?}", std::string(rest)));
    a.key = std::move(*key);
    return a;
}

std::string new_menu_id() { return fmt::format("menu-{}", next_menu_id.fetch_add(1)); }

std::size_t MenuNode::depth() const {
    std::size_t d = 1;
    for (auto p = parent(); p; p = p->parent()) ++d;
    return d;
}

std::size_t MenuNode::height() const {
    std::size_t h = 0;
    for (const auto& item : items_) h = std::max(h, item->height());
    return h + 1;
}

// All checks run before the first change, so a refusal leaves every menu as it was. The node must
// be owned by a shared_ptr, since shared_from_this is used.
std::expected<void, std::string> MenuNode::insert(std::size_t position,
                                                  const std::vector<std::shared_ptr<MenuNode>>& items) {
    if (!has_items()) return std::unexpected(fmt::format("A {} holds no entries.", menu_kind_word(kind_)));
    if (position > items_.size())
        return std::unexpected(
            fmt::format("The position {} is past the end of a menu of {} entries.", position, items_.size()));
    std::size_t arriving = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        if (item->kind() == MenuKind::Menu) return std::unexpected(std::string("A menu cannot be an entry."));
        // Walks from this node up to the root: taking in itself or a menu above it would close a
        // loop, and depth, height and find would not end.
        for (auto p = shared_from_this(); p; p = p->parent())
            if (p == item) return std::unexpected(std::string("A menu cannot be an entry of itself."));
        // The detaching loop below leaves parent_ set, so a repeated entry would be looked up a
        // second time in a list it has already left, and the erase would be given the end
        // iterator.
        for (std::size_t j = 0; j < i; ++j)
            if (items[j] == item) return std::unexpected(std::string("An entry is given twice."));
        // The arriving subtree counts as a whole: under a node at depth 6 an item of height 2
        // reaches level 8 and fits, one of height 3 does not.
        if (depth() + item->height() > kMaxMenuDepth)
            return std::unexpected(fmt::format("Menus nest at most {} levels deep.", kMaxMenuDepth));
        // Entries already in this menu only move, so a full menu can still be reordered.
        if (item->parent().get() != this) ++arriving;
    }
    if (items_.size() + arriving > kMaxMenuItems)
        return std::unexpected(fmt::format("A menu holds at most {} entries.", kMaxMenuItems));
    // Positions count the entries as they are now; an entry moving within
    // this menu leaves a gap that is closed first.
    std::size_t at = position;
    // Moving A and B to position 3 of A B C D: A stands at 0, so `at` drops to 2; B now stands at
    // 0, so it drops to 1. That leaves C D, and inserting from 1 on gives C A B D.
    for (const auto& item : items) {
        if (auto old = item->parent()) {
            auto& siblings = old->items_;
            auto it = std::find(siblings.begin(), siblings.end(), item);
            if (old.get() == this && static_cast<std::size_t>(it - siblings.begin()) < at) --at;
            siblings.erase(it);
        }
    }
    for (const auto& item : items) {
        items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(std::min(at, items_.size())), item);
        item->parent_ = weak_from_this();
        ++at;
    }
    return {};
}

std::shared_ptr<MenuNode> MenuNode::remove_at(std::size_t position) {
    if (position >= items_.size()) return nullptr;
    auto item = items_[position];
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(position));
    item->parent_.reset();
    return item;
}

bool MenuNode::remove(const MenuNode& item) {
    auto it = std::find_if(items_.begin(), items_.end(), [&](const auto& i) { return i.get() == &item; });
    if (it == items_.end()) return false;
    (*it)->parent_.reset();
    // The parent link is cleared before this because erasing may destroy the node, and `item` with
    // it.
    items_.erase(it);
    return true;
}

// This node's own id is not compared. An entry is tested before the entries below it, so of
// several nodes with one id the topmost in reading order is found.
std::shared_ptr<MenuNode> MenuNode::find(std::string_view id) const {
    for (const auto& item : items_) {
        if (item->id() == id) return item;
        if (auto below = item->find(id)) return below;
    }
    return nullptr;
}

}  // namespace trelvin::desktop
