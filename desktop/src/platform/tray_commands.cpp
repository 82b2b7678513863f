/*
 * Page commands for tray icons become calls on TrayIcons, while pages hold their icons through
 * handles in the resource table. Making an icon checks the options, adds it under its id and
 * returns an owning handle; looking one up by id gives a handle that only refers to it. The
 * setters for picture, menu, texts and visibility share one path: icon_of turns the handle's
 * number into an id and makes sure the icon still exists, pictures and menus are looked up for the
 * calling window, and only then is the icon changed.
 */
#include "platform/tray_commands.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "ipc/dispatcher.hpp"
#include "platform/menu_commands.hpp"

namespace trelvin::desktop {
namespace {

using json::ordered_json;
using namespace marks;
constexpr CommandKind sync = CommandKind::Sync;

// A page's hold on an icon. The one it was made as takes the icon with it
// when it goes; those a page got by id only refer to it.
class TrayIconHandle final : public Resource {
public:
    // The weak reference lets a handle outlive the icons: its destructor then finds nothing to
    // lock and does nothing.
    TrayIconHandle(std::string id, std::weak_ptr<TrayIcons> icons, bool owns)
        : id_(std::move(id)), icons_(std::move(icons)), owns_(owns) {}
    ~TrayIconHandle() override {
        if (!owns_) return;
        if (auto icons = icons_.lock()) icons->remove_page_icon(id_);
    }
    const std::string& id() const { return id_; }

private:
    std::string id_;
    std::weak_ptr<TrayIcons> icons_;
    bool owns_;
};

struct TrayOptions {
    std::optional<std::string> id;
    std::optional<ResourceId> icon;
    std::optional<ordered_json> menu;
    std::optional<std::string> tooltip, title;
    std::optional<bool> show_menu_on_left_click, menu_on_left_click, icon_as_template;
};

json::ReadResult<void> read_value(const json::Node& node, TrayOptions& out) {
    return json::read_record(
        node, "struct TrayIconOptions",
        {json::optional("id", out.id), json::optional("icon", out.icon), json::optional("menu", out.menu),
         json::optional("tooltip", out.tooltip), json::optional("title", out.title),
         json::optional("showMenuOnLeftClick", out.show_menu_on_left_click),
         json::optional("menuOnLeftClick", out.menu_on_left_click),
         json::optional("iconAsTemplate", out.icon_as_template)});
}

// Moves on whenever make() names an icon, even if the page brought an id, because the argument of
// value_or is evaluated either way: if the first icon is named "main", the next unnamed one is
// "tray-2".
std::atomic<std::uint64_t> next_tray_id{1};

// The icon a page names by its resource; fails when it has gone.
std::expected<std::string, std::string> icon_of(const AppHandle& app, const CallingWindow& window,
                                                const TrayIcons& icons, ResourceId rid) {
    // Looked up under the calling window's label. A handle can outlast its icon, for instance
    // after remove_by_id, so its id is checked against the icons before use.
    auto handle = TRY(resource_table(app)->get<TrayIconHandle>(window.label, rid, "a menu-bar icon"));
    if (!icons.has_page_icon(handle->id()))
        return std::unexpected(fmt::format("The menu-bar icon {} has been removed.", handle->id()));
    return handle->id();
}

std::expected<std::shared_ptr<MenuNode>, std::string> menu_of(const AppHandle& app,
                                                              const CallingWindow& window,
                                                              const ordered_json& ref) {
    // Size and type are tested from left to right before an element is read. [7] and [7, "Menu"]
    // pass; [], [-1], [4294967296] and [7, null] do not.
    const bool shaped = ref.is_array() && !ref.empty() && ref.size() <= 2 && ref[0].is_number_unsigned() &&
                        ref[0].get<std::uint64_t>() <= UINT32_MAX && (ref.size() == 1 || ref[1].is_string());
    if (!shaped) return std::unexpected(std::string("A menu is named as [rid, kind]."));
    std::optional<std::string> kind;
    if (ref.size() == 2) kind = ref[1].get<std::string>();
    auto menu = TRY(window_menu_node(app, window.label, ref[0].get<ResourceId>(), kind));
    if (!menu->has_items())
        return std::unexpected(fmt::format("A {} is no menu for an icon.", menu_kind_word(menu->kind())));
    return menu;
}

CommandResult left_click_refusal(bool on_left) {
    if (on_left) return nullptr;
    return std::unexpected(std::string(
        "a menu-bar icon whose menu stays shut on a left click is not supported on this platform"));
}

CommandResult make(const AppHandle& app, CallingWindow window, Managed<TrayIcons> icons,
                   std::optional<TrayOptions> options) {
    TrayOptions o = options.value_or(TrayOptions{});
    // showMenuOnLeftClick wins over menuOnLeftClick when both are given, so true with false is
    // accepted. With neither, nothing is refused.
    const std::optional<bool> on_left =
        o.show_menu_on_left_click ? o.show_menu_on_left_click : o.menu_on_left_click;
    if (on_left && !*on_left) return left_click_refusal(false);
    PageTrayIcon icon;
    icon.id = o.id.value_or(fmt::format("tray-{}", next_tray_id.fetch_add(1)));
    TRY_VOID(check_tray_id(icon.id));
    icon.window = window.label;
    // A bad picture or menu reference returns from here, before the icon is added, so nothing has
    // to be undone.
    if (o.icon) icon.icon = TRY(window_image(app, window.label, *o.icon));
    if (o.menu && !o.menu->is_null()) icon.menu = TRY(menu_of(app, window, *o.menu));
    icon.tooltip = std::move(o.tooltip);
    icon.title = std::move(o.title);
    const std::string id = icon.id;
    TRY_VOID(icons->add_page_icon(std::move(icon)));
    // Made only after the add succeeded: an owning handle destroyed after a failed add would
    // remove whatever icon has that id.
    auto handle = std::make_shared<TrayIconHandle>(id, icons.value, true);
    auto rid = resource_table(app)->add(window.label, handle);
    if (!rid) return std::unexpected(std::move(rid.error()));  // the handle takes the icon with it
    return ordered_json::array({*rid, id});
}

CommandResult get_by_id(const AppHandle& app, CallingWindow window, Managed<TrayIcons> icons,
                        std::string id) {
    if (!icons->has_page_icon(id)) return nullptr;
    // This handle does not own the icon, so closing it leaves the icon in place, and several
    // handles can name the same one.
    return TRY(
        resource_table(app)->add(window.label, std::make_shared<TrayIconHandle>(id, icons.value, false)));
}

// Works on the id alone, without a handle or window, and answers null whether or not there was
// such an icon. Handles left behind fail in icon_of while no icon has that id.
CommandResult remove_by_id(Managed<TrayIcons> icons, std::string id) {
    icons->remove_page_icon(id);
    return nullptr;
}

CommandResult set_icon(const AppHandle& app, CallingWindow window, Managed<TrayIcons> icons, ResourceId rid,
                       std::optional<ResourceId> icon) {
    const std::string id = TRY(icon_of(app, window, *icons, rid));
    // Without a picture a null image is passed on. The lookup comes first, so a bad picture number
    // leaves the icon as it was.
    std::shared_ptr<Image> image = icon ? TRY(window_image(app, window.label, *icon)) : nullptr;
    return null_or_error(icons->set_page_icon_image(id, std::move(image)));
}

CommandResult set_icon_with_as_template(const AppHandle& app, CallingWindow window, Managed<TrayIcons> icons,
                                        ResourceId rid, std::optional<ResourceId> icon, bool) {
    // A template picture takes the menu bar's colour on other systems; here
    // the picture is shown as it is.
    return set_icon(app, std::move(window), std::move(icons), rid, icon);
}

CommandResult set_menu(const AppHandle& app, CallingWindow window, Managed<TrayIcons> icons, ResourceId rid,
                       std::optional<ordered_json> menu) {
    const std::string id = TRY(icon_of(app, window, *icons, rid));
    std::shared_ptr<MenuNode> node = menu ? TRY(menu_of(app, window, *menu)) : nullptr;
    return null_or_error(icons->set_page_icon_menu(id, std::move(node)));
}

CommandResult set_tooltip(const AppHandle& app, CallingWindow window, Managed<TrayIcons> icons,
                          ResourceId rid, std::optional<std::string> tooltip) {
    const std::string id = TRY(icon_of(app, window, *icons, rid));
    return null_or_error(icons->set_page_icon_tooltip(id, std::move(tooltip)));
}

CommandResult set_title(const AppHandle& app, CallingWindow window, Managed<TrayIcons> icons, ResourceId rid,
                        std::optional<std::string> title) {
    const std::string id = TRY(icon_of(app, window, *icons, rid));
    return null_or_error(icons->set_page_icon_title(id, std::move(title)));
}

CommandResult set_visible(const AppHandle& app, CallingWindow window, Managed<TrayIcons> icons,
                          ResourceId rid, bool visible) {
    const std::string id = TRY(icon_of(app, window, *icons, rid));
    return null_or_error(icons->set_page_icon_visible(id, visible));
}

CommandResult set_show_menu_on_left_click(const AppHandle& app, CallingWindow window,
                                          Managed<TrayIcons> icons, ResourceId rid, bool on_left) {
    // The id itself is not needed; the lookup makes a bad or removed handle fail even when on_left
    // is true.
    TRY(icon_of(app, window, *icons, rid));
    return left_click_refusal(on_left);
}

CommandResult set_icon_as_template() { return refuse_here("plugin:tray|set_icon_as_template"); }

CommandResult set_temp_dir_path(Managed<TrayIcons> icons, std::optional<std::string> path) {
    if (!path) {
        icons->set_icon_folder(std::nullopt);
        return nullptr;
    }
    // Checked before it is set, so a refused path leaves the earlier folder in use.
    icons->set_icon_folder(TRY(check_icon_folder(*path)));
    return nullptr;
}

// The names follow the order of each body's page arguments. The flags have to match its leading
// parameters: remove_by_id and set_temp_dir_path take neither app nor window and so say none.
constexpr StaticCommandTable tray_plugin{std::array{
    command<body<&make>>("new", sync, app | window, "options"),
    command<body<&get_by_id>>("get_by_id", sync, app | window, "id"),
    command<body<&remove_by_id>>("remove_by_id", sync, none, "id"),
    command<body<&set_icon>>("set_icon", sync, app | window, "rid", "icon"),
    command<body<&set_icon_with_as_template>>("set_icon_with_as_template", sync, app | window, "rid", "icon",
                                              "asTemplate"),
    command<body<&set_menu>>("set_menu", sync, app | window, "rid", "menu"),
    command<body<&set_tooltip>>("set_tooltip", sync, app | window, "rid", "tooltip"),
    command<body<&set_title>>("set_title", sync, app | window, "rid", "title"),
    command<body<&set_visible>>("set_visible", sync, app | window, "rid", "visible"),
    command<body<&set_show_menu_on_left_click>>("set_show_menu_on_left_click", sync, app | window, "rid",
                                                "onLeft"),
    command<body<&set_icon_as_template>>("set_icon_as_template", sync, none),
    command<body<&set_temp_dir_path>>("set_temp_dir_path", sync, none, "path"),
}};

}  // namespace

// Length is counted in bytes and letters are ASCII: "tray-1" passes, while "", "my icon" and "é"
// fail, the last because both its UTF-8 bytes lie outside the ranges.
std::expected<void, std::string> check_tray_id(std::string_view id) {
    bool plain = !id.empty() && id.size() <= 128;
    for (unsigned char c : id)
        plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '_' || c == '.');
    if (plain) return {};
    return std::unexpected(
        fmt::format("A menu-bar icon's id is 1 to 128 letters, digits and - _ ., not {:?}.",
                    std::string(id.substr(0, 128))));
}

std::expected<std::filesystem::path, std::string> check_icon_folder(const std::string& path) {
    auto refuse = [&](std::string_view why) {
        return std::unexpected(fmt::format("Icon pictures cannot go to {:?}: {}.", path, why));
    };
    if (path.empty() || path.front() != '/') return refuse("it is not an absolute path");
    struct stat st {};
    // lstat does not follow a link in the last place, so a path that ends in a link's name is
    // refused below as not being a folder.
    if (::lstat(path.c_str(), &st) != 0) return refuse(std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return refuse("it is not a folder");
    if (st.st_uid != ::geteuid()) return refuse("it belongs to another account");
    // 022 is octal for write permission of group and others: 0755 & 022 is 0 and passes, 0775 &
    // 022 is 020 and is refused.
    if ((st.st_mode & 022) != 0) return refuse("others can write to it");
    return std::filesystem::path(path);
}

CommandTable tray_command_table() {
    // Made at compile time, so a call only returns a copy of it.
    static constexpr CommandTable table = tray_plugin.table();
    return table;
}

}  // namespace trelvin::desktop
