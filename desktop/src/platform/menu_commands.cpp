/*
 * Turns a page's menu requests into changes on trees of MenuNodes that the calling window holds as
 * resources. New entries go through build and entries, which call each other to make nested menus
 * and also take in nodes the window already holds. Commands on an existing node resolve its
 * resource id through window_menu_node, check that its kind fits, and then read or change it. A
 * change ends in a notice to the MenuView, if there is one, while popup and the menu bar commands
 * hand the node to that view themselves.
 */
#include "platform/menu_commands.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>
#include <vector>

#include "ipc/dispatcher.hpp"

namespace trelvin::desktop {
namespace {

using json::ordered_json;
using namespace marks;
constexpr CommandKind sync = CommandKind::Sync;
using Node = std::shared_ptr<MenuNode>;

// The options of one new entry as a page writes them. Any field may be left out, and build passes
// over those that mean nothing for the entry's kind without an error. item and items stay raw JSON
// because their shape is checked later, by predefined_of and entries.
struct NodeOptions {
    std::optional<std::string> kind, id, text;
    std::optional<bool> enabled, checked;
    std::optional<std::string> accelerator;
    std::optional<ResourceId> icon;
    std::optional<ordered_json> item, items;
};

json::ReadResult<void> read_value(const json::Node& node, NodeOptions& out) {
    return json::read_record(
        node, "struct MenuItemOptions",
        {json::optional("kind", out.kind), json::optional("id", out.id), json::optional("text", out.text),
         json::optional("enabled", out.enabled), json::optional("checked", out.checked),
         json::optional("accelerator", out.accelerator), json::optional("icon", out.icon),
         json::optional("item", out.item), json::optional("items", out.items)});
}

// The length is counted in bytes, not characters, and exactly kMaxMenuText bytes still pass.
std::expected<void, std::string> check_text(std::string_view what, const std::string& text) {
    if (text.size() > kMaxMenuText)
        return std::unexpected(
            fmt::format("A menu entry's {} is at most {} bytes long.", what, kMaxMenuText));
    return {};
}

// A predefined entry's word: "Copy", or {"About": …} as other systems write
// the entries that carry settings.
std::expected<PredefinedItem, std::string> predefined_of(const std::optional<ordered_json>& item) {
    if (!item) return std::unexpected(std::string("A predefined menu entry names its item."));
    if (item->is_string()) return predefined_item_of(item->get<std::string>());
    // Only the key names the item; the settings under it are not read, so {"About": {"name": "X"}}
    // and "About" give the same entry.
    if (item->is_object() && item->size() == 1) return predefined_item_of(item->begin().key());
    return std::unexpected(std::string("A predefined menu entry's item is a word such as \"Copy\"."));
}

// Compares the kind a page believes a node has with the one it has, and gives the refusal's words,
// or nothing when they agree. A page that names no kind skips the check. An unknown word and a
// real but different kind are refused differently; the unknown word is cut to 64 bytes, since it
// comes from the page and may be of any length.
std::optional<std::string> kind_refusal(const MenuNode& node, const std::optional<std::string>& kind,
                                        ResourceId rid) {
    if (!kind || *kind == menu_kind_word(node.kind())) return std::nullopt;
    if (!menu_kind_of(*kind))
        return fmt::format("There is no kind of menu entry {:?}.", std::string(kind->substr(0, 64)));
    return fmt::format("Resource {} is a {}, not a {}.", rid, menu_kind_word(node.kind()), *kind);
}

// Declared ahead because build and entries call each other: an entry's own items are entries
// again.
std::expected<std::vector<Node>, std::string> entries(const AppHandle& app, std::string_view window,
                                                      const ordered_json& items, std::size_t depth);

// A node the window holds, named as [rid] or [rid, kind].
std::expected<Node, std::string> referenced(const AppHandle& app, std::string_view window,
                                            const ordered_json& ref) {
    // The size is tested first, so ref[0] and ref[1] exist when they are looked at. A negative or
    // fractional id is not an unsigned number and fails here.
    const bool shaped = ref.is_array() && (ref.size() == 1 || (ref.size() == 2 && ref[1].is_string())) &&
                        ref[0].is_number_unsigned();
    if (!shaped) return std::unexpected(std::string("A menu entry is named as [rid, kind]."));
    const auto rid = ref[0].get<std::uint64_t>();
    // The bound comes before the cast, since an id cut to 32 bits could name another resource:
    // 4294967297 would turn into 1.
    if (rid > UINT32_MAX) return std::unexpected(no_such_resource(UINT32_MAX));
    std::optional<std::string> kind;
    if (ref.size() == 2) kind = ref[1].get<std::string>();
    return window_menu_node(app, window, static_cast<ResourceId>(rid), kind);
}

// Makes one node and, for a kind that holds entries, everything new below it. The caller decides
// the kind; o.kind is not looked at here. depth counts from the top: a new Menu is 1, a submenu
// given in its items 2, that submenu's entries 3. The node is returned only when complete, so a
// failure at any level drops the whole new branch.
std::expected<Node, std::string> build(const AppHandle& app, std::string_view window, MenuKind kind,
                                       const NodeOptions& o, std::size_t depth) {
    if (depth > kMaxMenuDepth)
        return std::unexpected(fmt::format("Menus nest at most {} levels deep.", kMaxMenuDepth));
    std::string id = o.id.value_or("");
    TRY_VOID(check_text("id", id));
    auto node = std::make_shared<MenuNode>(kind, id.empty() ? new_menu_id() : std::move(id));
    node->text = o.text.value_or("");
    TRY_VOID(check_text("text", node->text));
    node->enabled = o.enabled.value_or(true);
    node->checked = kind == MenuKind::Check && o.checked.value_or(false);
    // Only these kinds take a shortcut. For the others the accelerator is dropped unparsed, where
    // set_accelerator would refuse it.
    const bool keyed = kind == MenuKind::MenuItem || kind == MenuKind::Check || kind == MenuKind::Icon;
    if (o.accelerator && keyed) node->accelerator = TRY(parse_accelerator(*o.accelerator));
    if (kind == MenuKind::Icon && o.icon) node->icon = TRY(window_image(app, window, *o.icon));
    if (kind == MenuKind::Predefined) {
        node->predefined = TRY(predefined_of(o.item));
        // The standard label fills in only when the page gave no text; an empty text it did give
        // is kept.
        if (!o.text) node->text = std::string(predefined_text(node->predefined));
    }
    if (node->has_items() && o.items) {
        auto children = TRY(entries(app, window, *o.items, depth + 1));
        TRY_VOID(node->insert(0, children));
    }
    return node;
}

// Works out what a new entry is from the options it carries when the page names no kind. The first
// match wins: {"items": [], "checked": true} is a Submenu. Having the option counts, not its
// value, so {"text": "Wrap", "checked": false} is a Check.
MenuKind inferred_kind(const NodeOptions& o) {
    if (o.kind)
        if (auto k = menu_kind_of(*o.kind)) return *k;
    if (o.item) return MenuKind::Predefined;
    if (o.items) return MenuKind::Submenu;
    if (o.checked) return MenuKind::Check;
    if (o.icon) return MenuKind::Icon;
    return MenuKind::MenuItem;
}

// Entries as a page names them: [rid, kind] of a node it holds, or the
// options of a new one.
std::expected<std::vector<Node>, std::string> entries(const AppHandle& app, std::string_view window,
                                                      const ordered_json& items, std::size_t depth) {
    if (!items.is_array()) return std::unexpected(std::string("A menu's items are a list."));
    if (items.size() > kMaxMenuItems)
        return std::unexpected(fmt::format("A menu holds at most {} entries.", kMaxMenuItems));
    std::vector<Node> out;
    for (const auto& item : items) {
        if (item.is_array()) {
            // The list gets the node itself, not a copy, so a later set_text on that resource
            // changes the entry here as well.
            out.push_back(TRY(referenced(app, window, item)));
            continue;
        }
        if (!item.is_object())
            return std::unexpected(std::string("A menu entry is [rid, kind] or the options of a new entry."));
        auto options = json::from_value<NodeOptions>(item);
        if (!options) return std::unexpected(options.error().message());
        // Refused here because inferred_kind passes over a word it does not know and goes on to
        // guess: {"kind": "Chek", "checked": true} would quietly become a Check.
        if (options->kind && !menu_kind_of(*options->kind))
            return std::unexpected(fmt::format("There is no kind of menu entry {:?}.",
                                               std::string(options->kind->substr(0, 64))));
        out.push_back(TRY(build(app, window, inferred_kind(*options), *options, depth)));
    }
    return out;
}

// Called after a change to an existing node, never before, so that the view finds the new state.
// Without a MenuView in the application's state the nodes still change and nobody is told.
void changed(const AppHandle& app) {
    if (auto view = app.state().get<MenuView>()) view->changed();
}

// Names a node to the page as [rid, id, kind], with the rid the calling window has for it, or null
// when the table gives none. The order differs from a reference the page sends, which is [rid,
// kind] without the id.
ordered_json entry_of(const AppHandle& app, std::string_view window, const Node& node) {
    auto rid = resource_table(app)->id_for(window, node);
    if (!rid) return nullptr;
    return ordered_json::array({*rid, node->id(), menu_kind_word(node->kind())});
}

std::expected<Node, std::string> node_of(const AppHandle& app, const CallingWindow& window, ResourceId rid,
                                         const std::optional<std::string>& kind) {
    return window_menu_node(app, window.label, rid, kind);
}

std::expected<void, std::string> holds_entries(const MenuNode& node) {
    if (node.has_items()) return {};
    return std::unexpected(fmt::format("A {} holds no entries.", menu_kind_word(node.kind())));
}

std::expected<void, std::string> require(const MenuNode& node, bool allowed, std::string_view what) {
    if (allowed) return {};
    return std::unexpected(fmt::format("A {} has no {}.", menu_kind_word(node.kind()), what));
}

// ---- Commands ----

CommandResult make(const AppHandle& app, CallingWindow window, std::string kind,
                   std::optional<NodeOptions> options) {
    auto k = menu_kind_of(kind);
    if (!k) return std::unexpected(fmt::format("There is no kind of menu entry {:?}.", kind.substr(0, 64)));
    // The command's own kind decides, even if the options name another. The tree is complete
    // before it is added to the table, so bad options leave no resource behind.
    Node node = TRY(build(app, window.label, *k, options.value_or(NodeOptions{}), 1));
    const ResourceId rid = TRY(resource_table(app)->add(window.label, node));
    return ordered_json::array({rid, node->id()});
}

CommandResult create_default(const AppHandle& app, CallingWindow window) {
    const auto menu = ordered_json::parse(R"({"items": [
        {"text": "File", "items": [{"item": "CloseWindow"}, {"item": "Quit"}]},
        {"text": "Edit", "items": [{"item": "Undo"}, {"item": "Redo"}, {"item": "Separator"},
                                   {"item": "Cut"}, {"item": "Copy"}, {"item": "Paste"},
                                   {"item": "SelectAll"}]},
        {"text": "Window", "items": [{"item": "Minimize"}, {"item": "Maximize"}, {"item": "Fullscreen"}]}]})");
    // The text is fixed, so the result is used without a check, and an edit must keep it readable
    // as NodeOptions. inferred_kind makes the entries with items Submenus and those with item
    // Predefined. The menu is three levels deep, which kMaxMenuDepth must allow.
    auto options = json::from_value<NodeOptions>(menu);
    Node node = TRY(build(app, window.label, MenuKind::Menu, *options, 1));
    const ResourceId rid = TRY(resource_table(app)->add(window.label, node));
    return ordered_json::array({rid, node->id()});
}

// Does the work of append, prepend and insert, which differ only in the position: none means after
// the last entry, 0 before the first. The whole list is made before the menu is touched, so one
// bad entry leaves the menu as it was.
CommandResult put(const AppHandle& app, const CallingWindow& window, ResourceId rid,
                  const std::optional<std::string>& kind, const ordered_json& items,
                  std::optional<std::size_t> position) {
    Node menu = TRY(node_of(app, window, rid, kind));
    TRY_VOID(holds_entries(*menu));
    // An array is always read as the list, and anything else is wrapped as its one entry. A single
    // existing node therefore comes as [[3, kind]]; a bare [3, kind] would be read as two entries
    // and refused at the 3. Depth 2 is the level build gives a new top-level menu's own entries.
    auto list = TRY(entries(app, window.label, items.is_array() ? items : ordered_json::array({items}), 2));
    TRY_VOID(menu->insert(position.value_or(menu->items().size()), list));
    changed(app);
    return nullptr;
}

CommandResult append(const AppHandle& app, CallingWindow window, ResourceId rid,
                     std::optional<std::string> kind, ordered_json items) {
    return put(app, window, rid, kind, items, std::nullopt);
}

CommandResult prepend(const AppHandle& app, CallingWindow window, ResourceId rid,
                      std::optional<std::string> kind, ordered_json items) {
    return put(app, window, rid, kind, items, 0);
}

CommandResult insert(const AppHandle& app, CallingWindow window, ResourceId rid,
                     std::optional<std::string> kind, ordered_json items, std::uint32_t position) {
    return put(app, window, rid, kind, items, position);
}

CommandResult remove(const AppHandle& app, CallingWindow window, ResourceId rid,
                     std::optional<std::string> kind, ordered_json item) {
    Node menu = TRY(node_of(app, window, rid, kind));
    TRY_VOID(holds_entries(*menu));
    Node entry = TRY(referenced(app, window.label, item));
    // An entry the window holds but this menu does not is an error, whereas remove_at answers null
    // for a position that yields no entry.
    if (!menu->remove(*entry)) return std::unexpected(fmt::format("That entry is not in resource {}.", rid));
    changed(app);
    return nullptr;
}

CommandResult remove_at(const AppHandle& app, CallingWindow window, ResourceId rid,
                        std::optional<std::string> kind, std::uint32_t position) {
    Node menu = TRY(node_of(app, window, rid, kind));
    TRY_VOID(holds_entries(*menu));
    Node gone = menu->remove_at(position);
    if (!gone) return nullptr;
    changed(app);
    // gone still owns the node after it has left the menu, so it can be looked up and named to the
    // page.
    return entry_of(app, window.label, gone);
}

CommandResult items(const AppHandle& app, CallingWindow window, ResourceId rid,
                    std::optional<std::string> kind) {
    Node menu = TRY(node_of(app, window, rid, kind));
    TRY_VOID(holds_entries(*menu));
    ordered_json out = ordered_json::array();
    // A node without a resource id leaves a null in the list, so the entries after it keep their
    // positions.
    for (const auto& item : menu->items()) out.push_back(entry_of(app, window.label, item));
    return out;
}

CommandResult get(const AppHandle& app, CallingWindow window, ResourceId rid, std::optional<std::string> kind,
                  std::string id) {
    Node menu = TRY(node_of(app, window, rid, kind));
    TRY_VOID(holds_entries(*menu));
    Node found = menu->find(id);
    return found ? entry_of(app, window.label, found) : nullptr;
}

CommandResult text(const AppHandle& app, CallingWindow window, ResourceId rid,
                   std::optional<std::string> kind) {
    Node node = TRY(node_of(app, window, rid, kind));
    TRY_VOID(require(*node, node->kind() != MenuKind::Menu, "text"));
    return node->text;
}

CommandResult set_text(const AppHandle& app, CallingWindow window, ResourceId rid,
                       std::optional<std::string> kind, std::string text) {
    Node node = TRY(node_of(app, window, rid, kind));
    TRY_VOID(require(*node, node->kind() != MenuKind::Menu, "text"));
    // Checked before the assignment, so a text that is too long leaves the old one in place.
    TRY_VOID(check_text("text", text));
    node->text = std::move(text);
    changed(app);
    return nullptr;
}

CommandResult is_enabled(const AppHandle& app, CallingWindow window, ResourceId rid,
                         std::optional<std::string> kind) {
    Node node = TRY(node_of(app, window, rid, kind));
    TRY_VOID(require(*node, node->kind() != MenuKind::Menu, "enabled state"));
    return node->enabled;
}

CommandResult set_enabled(const AppHandle& app, CallingWindow window, ResourceId rid,
                          std::optional<std::string> kind, bool enabled) {
    Node node = TRY(node_of(app, window, rid, kind));
    TRY_VOID(require(*node, node->kind() != MenuKind::Menu, "enabled state"));
    node->enabled = enabled;
    changed(app);
    return nullptr;
}

CommandResult is_checked(const AppHandle& app, CallingWindow window, ResourceId rid,
                         std::optional<std::string> kind) {
    Node node = TRY(node_of(app, window, rid, kind));
    TRY_VOID(require(*node, node->kind() == MenuKind::Check, "check mark"));
    return node->checked;
}

CommandResult set_checked(const AppHandle& app, CallingWindow window, ResourceId rid,
                          std::optional<std::string> kind, bool checked) {
    Node node = TRY(node_of(app, window, rid, kind));
    TRY_VOID(require(*node, node->kind() == MenuKind::Check, "check mark"));
    node->checked = checked;
    changed(app);
    return nullptr;
}

CommandResult set_accelerator(const AppHandle& app, CallingWindow window, ResourceId rid,
                              std::optional<std::string> kind, std::optional<std::string> accelerator) {
    Node node = TRY(node_of(app, window, rid, kind));
    const MenuKind k = node->kind();
    TRY_VOID(require(*node, k == MenuKind::MenuItem || k == MenuKind::Check || k == MenuKind::Icon,
                     "accelerator"));
    // Giving no accelerator removes the present one. One that cannot be parsed leaves the function
    // before the assignment, so the old shortcut stays.
    node->accelerator = accelerator ? std::optional(TRY(parse_accelerator(*accelerator))) : std::nullopt;
    changed(app);
    return nullptr;
}

CommandResult set_icon(const AppHandle& app, CallingWindow window, ResourceId rid,
                       std::optional<std::string> kind, std::optional<ResourceId> icon) {
    Node node = TRY(node_of(app, window, rid, kind));
    TRY_VOID(require(*node, node->kind() == MenuKind::Icon, "icon"));
    // Giving no icon clears the present one. The id is looked up among the calling window's
    // images, and a failed lookup keeps the old icon.
    node->icon = icon ? TRY(window_image(app, window.label, *icon)) : nullptr;
    changed(app);
    return nullptr;
}

// The page does not send view; the command table lists only rid, kind and at. Any node that holds
// entries can be popped up, not only a Menu.
CommandResult popup(const AppHandle& app, CallingWindow window, Managed<MenuView> view, ResourceId rid,
                    std::optional<std::string> kind, std::optional<MenuPoint> at) {
    Node menu = TRY(node_of(app, window, rid, kind));
    TRY_VOID(holds_entries(*menu));
    return null_or_error(view->popup(menu, window.label, at));
}

// Stricter than holds_entries: a Submenu has entries too but cannot be a menu bar.
std::expected<void, std::string> a_menu_bar(const MenuNode& node, ResourceId rid) {
    if (node.kind() == MenuKind::Menu) return {};
    return std::unexpected(
        fmt::format("Only a Menu can be a menu bar; resource {} is a {}.", rid, menu_kind_word(node.kind())));
}

CommandResult set_as_window_menu(const AppHandle& app, CallingWindow window, Managed<MenuView> view,
                                 ResourceId rid, std::optional<std::string> kind) {
    Node menu = TRY(node_of(app, window, rid, kind));
    TRY_VOID(a_menu_bar(*menu, rid));
    return null_or_error(view->set_window_menu(window.label, std::move(menu)));
}

CommandResult set_as_app_menu(const AppHandle& app, CallingWindow window, Managed<MenuView> view,
                              ResourceId rid, std::optional<std::string> kind) {
    Node menu = TRY(node_of(app, window, rid, kind));
    TRY_VOID(a_menu_bar(*menu, rid));
    view->set_app_menu(window.label, std::move(menu));
    return nullptr;
}

// These two touch no menu and take no arguments, so they are marked none in the table and only
// answer with a refusal.
CommandResult set_as_help_menu_for_nsapp() { return refuse_here("plugin:menu|set_as_help_menu_for_nsapp"); }
CommandResult set_as_windows_menu_for_nsapp() {
    return refuse_here("plugin:menu|set_as_windows_menu_for_nsapp");
}

// Ties each command name to its function, and the argument names, in order, to the parameters
// after app and window; Managed parameters are not listed. A parameter added, dropped or moved in
// a function above needs the same change here.
constexpr StaticCommandTable menu_plugin{std::array{
    command<body<&make>>("new", sync, app | window, "kind", "options"),
    command<body<&create_default>>("create_default", sync, app | window),
    command<body<&append>>("append", sync, app | window, "rid", "kind", "items"),
    command<body<&prepend>>("prepend", sync, app | window, "rid", "kind", "items"),
    command<body<&insert>>("insert", sync, app | window, "rid", "kind", "items", "position"),
    command<body<&remove>>("remove", sync, app | window, "rid", "kind", "item"),
    command<body<&remove_at>>("remove_at", sync, app | window, "rid", "kind", "position"),
    command<body<&items>>("items", sync, app | window, "rid", "kind"),
    command<body<&get>>("get", sync, app | window, "rid", "kind", "id"),
    command<body<&text>>("text", sync, app | window, "rid", "kind"),
    command<body<&set_text>>("set_text", sync, app | window, "rid", "kind", "text"),
    command<body<&is_enabled>>("is_enabled", sync, app | window, "rid", "kind"),
    command<body<&set_enabled>>("set_enabled", sync, app | window, "rid", "kind", "enabled"),
    command<body<&is_checked>>("is_checked", sync, app | window, "rid", "kind"),
    command<body<&set_checked>>("set_checked", sync, app | window, "rid", "kind", "checked"),
    command<body<&set_accelerator>>("set_accelerator", sync, app | window, "rid", "kind", "accelerator"),
    command<body<&set_icon>>("set_icon", sync, app | window, "rid", "kind", "icon"),
    command<body<&popup>>("popup", sync, app | window, "rid", "kind", "at"),
    command<body<&set_as_window_menu>>("set_as_window_menu", sync, app | window, "rid", "kind"),
    command<body<&set_as_app_menu>>("set_as_app_menu", sync, app | window, "rid", "kind"),
    command<body<&set_as_help_menu_for_nsapp>>("set_as_help_menu_for_nsapp", sync, none),
    command<body<&set_as_windows_menu_for_nsapp>>("set_as_windows_menu_for_nsapp", sync, none),
}};

}  // namespace

// Both command targets and references inside lists pass through here. The lookup is by window, so
// an id counts only for the window that holds it. The kind is compared after the lookup, so a
// missing resource is reported before a wrong kind.
std::expected<std::shared_ptr<MenuNode>, std::string> window_menu_node(
    const AppHandle& app, std::string_view window, ResourceId rid, const std::optional<std::string>& kind) {
    auto node = TRY(resource_table(app)->get<MenuNode>(window, rid, "a menu or menu entry"));
    if (auto refusal = kind_refusal(*node, kind, rid)) return std::unexpected(std::move(*refusal));
    return node;
}

// Both coordinates are required: a page that wants no particular point leaves out the whole at
// argument of popup, not half of it.
json::ReadResult<void> read_value(const json::Node& node, MenuPoint& out) {
    return json::read_record(node, "struct Position",
                             {json::required("x", out.x), json::required("y", out.y)});
}

CommandTable menu_command_table() {
    static constexpr CommandTable table = menu_plugin.table();
    return table;
}

}  // namespace trelvin::desktop
