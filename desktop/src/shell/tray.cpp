/*
 * Puts icons in the desktop's menu bar through a library opened with dlopen, both for the
 * application itself and for its pages. The two kinds share icons_ and one set of ids; an entry
 * whose `page` is set belongs to a page, and the page methods find no others. make_icon builds an
 * indicator with its menu, the add methods store it, and release takes it down again. An Icon
 * exists only once the library has loaded, so code working on stored icons uses library() without
 * testing it. serve_pages has to run before add_page_icon accepts anything.
 */
#include "shell/tray.hpp"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "error/try.hpp"
#include "shell/app.hpp"
#include "shell/menu_view.hpp"
#include "shell/pixbufs.hpp"
#include "util/fs.hpp"

namespace trelvin::shell {
namespace {

constexpr const char* kIndicatorLibrary = "libayatana-appindicator3.so.1";

// The library's enumerations, as its interface fixes them.
constexpr int kCategoryApplicationStatus = 0;
// A passive icon is hidden but stays registered, so it can be made active again without being
// built anew.
constexpr int kStatusPassive = 0;
constexpr int kStatusActive = 1;

// The few functions we use, looked up by name: the development files of the
// library are not needed to build.
struct IndicatorLibrary {
    GObject* (*create)(const gchar* id, const gchar* icon_name, int category) = nullptr;
    void (*set_status)(GObject*, int status) = nullptr;
    void (*set_menu)(GObject*, GtkMenu* menu) = nullptr;
    void (*set_title)(GObject*, const gchar* title) = nullptr;
    void (*set_label)(GObject*, const gchar* label, const gchar* guide) = nullptr;
    void (*set_icon_full)(GObject*, const gchar* icon_name, const gchar* description) = nullptr;
};

// dlsym gives an untyped address, so the declared type of `slot` must match the real signature of
// the C function. False means that the symbol was not found, and the slot is then null.
template <typename F>
bool find(void* handle, const char* name, F& slot) {
    slot = reinterpret_cast<F>(dlsym(handle, name));
    return slot != nullptr;
}

// Gives back either a table with all its slots filled or an error text. A half-filled table never
// gets out, so callers may call through any slot without testing it.
std::expected<IndicatorLibrary, std::string> open_library() {
    // Never closed: the library registers GObject types that cannot go away.
    void* handle = dlopen(kIndicatorLibrary, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror forgets its message once it is read and may return null, so it is read once and
        // tested before it goes into the text.
        const char* why = dlerror();
        return std::unexpected(std::string("the menu bar needs ") + kIndicatorLibrary +
                               " (Debian package libayatana-appindicator3-1), which could not be loaded: " +
                               (why != nullptr ? why : "unknown error"));
    }
    IndicatorLibrary lib;
    // Stays null when every lookup succeeds. The chain below stops at the first name that is not
    // found, and that is the name the error gives.
    const char* missing = nullptr;
    if (!find(handle, "app_indicator_new", lib.create))
        missing = "app_indicator_new";
    else if (!find(handle, "app_indicator_set_status", lib.set_status))
        missing = "app_indicator_set_status";
    else if (!find(handle, "app_indicator_set_menu", lib.set_menu))
        missing = "app_indicator_set_menu";
    else if (!find(handle, "app_indicator_set_title", lib.set_title))
        missing = "app_indicator_set_title";
    else if (!find(handle, "app_indicator_set_label", lib.set_label))
        missing = "app_indicator_set_label";
    else if (!find(handle, "app_indicator_set_icon_full", lib.set_icon_full))
        missing = "app_indicator_set_icon_full";
    if (missing != nullptr)
        return std::unexpected(std::string(kIndicatorLibrary) + " has no function " + missing);
    return lib;
}

// Loaded once, on the first icon.
const std::expected<IndicatorLibrary, std::string>& library() {
    // A failure is kept as well: if the library cannot be loaded for the first icon, later icons
    // get the same error until the application is started again.
    static const auto lib = open_library();
    return lib;
}

// An unset, empty or relative value counts as not set: "/run/user/1000" comes back as it is,
// "cache" comes back empty.
std::string env_path(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] == '/' ? std::string(v) : std::string();
}

}  // namespace

// The first base that is set wins. The folder under it is checked on every call, because it may
// have existed before with another owner or mode.
std::expected<std::filesystem::path, std::string> menubar_folder() {
    namespace fs = std::filesystem;
    fs::path base = env_path("XDG_RUNTIME_DIR");
    if (base.empty()) base = env_path("XDG_CACHE_HOME");
    if (base.empty()) {
        const std::string home = env_path("HOME");
        if (home.empty()) return std::unexpected(std::string("there is no folder for the menu-bar picture"));
        base = fs::path(home) / ".cache";
        // The error is not looked at here: if .cache could not be made, the mkdir below fails too
        // and reports it.
        std::error_code ec;
        fs::create_directories(base, ec);
    }
    const fs::path folder = base / "trelvin-menubar";
    // A folder left by an earlier run is no failure; what really stands under the name is judged
    // next.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(fmt::format("cannot create {}: {}", folder.string(), std::strerror(errno)));
    struct stat st {};
    // lstat does not follow links, so a symbolic link under this name fails the folder test even
    // if it points to a folder of this account.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return std::unexpected(fmt::format("{} is not a folder of this account", folder.string()));
    // Any permission for group or others leads to the chmod: 0755 masked with 077 leaves 055,
    // while 0700 leaves 0 and needs no change.
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return std::unexpected(
            fmt::format("cannot make {} private: {}", folder.string(), std::strerror(errno)));
    return folder;
}

// The last application handle goes with the shell, after the loop, on the
// main thread: the icons leave the bus there.
Tray::~Tray() {
    for (auto& icon : icons_) release(icon);
}

// Builds an icon without storing it: the caller must put the result into icons_, or nothing would
// release it later. On success the reference taken on `menu` passes to the Icon.
std::expected<Tray::Icon, std::string> Tray::make_icon(std::string_view id, const std::string& image,
                                                       std::string_view tooltip, GtkMenu* menu) {
    // The menu is ours from here on, whatever happens.
    g_object_ref_sink(menu);
    // Destroying the menu takes it apart, and the unref then drops the reference taken above. Each
    // early return below goes through here so that the menu does not outlive a failure.
    auto fail = [menu](std::string why) -> std::expected<Icon, std::string> {
        gtk_widget_destroy(GTK_WIDGET(menu));
        g_object_unref(menu);
        return std::unexpected(std::move(why));
    };
    const auto& lib = library();
    if (!lib) return fail(lib.error());
    if (has_icon(id)) return fail("the menu bar already has an icon " + std::string(id));
    // The C functions need a terminated string, which a string_view does not promise.
    const std::string id_text(id);
    GObject* indicator = lib->create(id_text.c_str(), image.c_str(), kCategoryApplicationStatus);
    if (indicator == nullptr) return fail("the menu-bar icon " + id_text + " could not be created");
    lib->set_title(indicator, std::string(tooltip).c_str());
    lib->set_menu(indicator, menu);
    // Last, so that the icon already has its title and menu when it appears.
    lib->set_status(indicator, kStatusActive);
    return Icon{id_text, indicator, GTK_WIDGET(menu)};
}

std::expected<void, std::string> Tray::add_icon(std::string_view id, const std::string& image_path,
                                                std::string_view tooltip, GtkMenu* menu) {
    auto icon = TRY(make_icon(id, image_path, tooltip, menu));
    icons_.push_back(std::move(icon));
    return {};
}

// Looks at the application's icons and the pages' alike, which is what keeps an id unique across
// both.
bool Tray::has_icon(std::string_view id) const {
    return std::any_of(icons_.begin(), icons_.end(), [id](const Icon& i) { return i.id == id; });
}

std::expected<void, std::string> Tray::add_text_icon(std::string_view id, std::string_view title,
                                                     std::string_view tooltip) {
    // The library only shows an icon that has a menu: this one gets an empty
    // one, which it never fills.
    auto icon = TRY(make_icon(id, "", tooltip, GTK_MENU(gtk_menu_new())));
    icons_.push_back(std::move(icon));
    return set_title(id, title);
}

// Finds an icon of either kind by its id. An empty title leaves no text beside the icon.
std::expected<void, std::string> Tray::set_title(std::string_view id, std::string_view title) {
    auto it = std::find_if(icons_.begin(), icons_.end(), [id](const Icon& i) { return i.id == id; });
    if (it == icons_.end()) return std::unexpected("the menu bar has no icon " + std::string(id));
    // The text beside the icon; the guide only sizes it on some desktops.
    library()->set_label(it->indicator, std::string(title).c_str(), "");
    return {};
}

// An unknown id is ignored, so removing an icon twice does no harm. The release comes before the
// erase, which would otherwise drop the pointers without giving up what they hold.
void Tray::remove_icon(std::string_view id) {
    auto it = std::find_if(icons_.begin(), icons_.end(), [id](const Icon& i) { return i.id == id; });
    if (it == icons_.end()) return;
    release(*it);
    icons_.erase(it);
}

// Gives up what an Icon holds but leaves the entry itself in place, with pointers that must not be
// used again; callers erase it or are being destroyed themselves.
void Tray::release(Icon& icon) {
    // Passive first: hosts hide it at once, whoever else still holds it.
    library()->set_status(icon.indicator, kStatusPassive);
    g_object_unref(icon.indicator);
    gtk_widget_destroy(icon.menu);
    g_object_unref(icon.menu);
    // Only a picture written for this one icon is deleted; `picture` is empty while the default is
    // shown, so the shared file stays.
    if (!icon.picture.empty()) ::unlink(icon.picture.c_str());
}

void Tray::serve_pages(std::shared_ptr<MenuView> menus, std::string default_picture) {
    menus_ = std::move(menus);
    default_picture_ = std::move(default_picture);
}

// The pointer leads into icons_ and is good only until an icon is added or removed. An icon of the
// application is not found here, even when the id matches.
Tray::Icon* Tray::page_icon(std::string_view id) {
    auto it =
        std::find_if(icons_.begin(), icons_.end(), [id](const Icon& i) { return i.page && i.id == id; });
    return it == icons_.end() ? nullptr : &*it;
}

// For an icon of the application a page gets the same error as for an id that does not exist.
std::expected<Tray::Icon*, std::string> Tray::known_page_icon(std::string_view id) {
    if (Icon* icon = page_icon(id)) return icon;
    return std::unexpected("the menu bar has no icon " + std::string(id));
}

bool Tray::has_page_icon(std::string_view id) const {
    return std::any_of(icons_.begin(), icons_.end(), [id](const Icon& i) { return i.page && i.id == id; });
}

// Returns the path of a new PNG file, which the caller must store in the icon for it to be deleted
// later. The counter is shared by all icons and goes up even if the write fails, so no name is
// used twice in one run: the third picture, for an icon "mail", is page-mail-3.png.
std::expected<std::string, std::string> Tray::write_picture(const Icon& icon, const desktop::Image& image) {
    auto png = png_of(image);
    if (!png) return std::unexpected(png.error());
    std::filesystem::path folder;
    if (icon_folder_) {
        folder = *icon_folder_;
    } else {
        auto own = menubar_folder();
        if (!own) return std::unexpected(own.error());
        folder = *own;
    }
    // A new name each time: the menu bar reloads a picture only when its
    // path changes.
    const auto file = folder / fmt::format("page-{}-{}.png", icon.id, ++pictures_);
    if (auto written = util::write_atomic_with_mode(file, *png, 0600); !written)
        return std::unexpected(fmt::format("cannot write {}: {}", file.string(), written.error().message()));
    return file.string();
}

// Takes over `menu`. The indicator gets the new menu before the old one is destroyed, so it is not
// left pointing to a dead widget in between.
void Tray::set_menu(Icon& icon, GtkWidget* menu) {
    g_object_ref_sink(menu);
    gtk_widget_show_all(menu);
    library()->set_menu(icon.indicator, GTK_MENU(menu));
    gtk_widget_destroy(icon.menu);
    g_object_unref(icon.menu);
    icon.menu = menu;
}

// Adds the icon completely or not at all. The refusals come before the menu is drawn, so a refused
// request has no widget to clean up.
std::expected<void, std::string> Tray::add_page_icon(desktop::PageTrayIcon page) {
    if (menus_ == nullptr) return std::unexpected(std::string("the menu bar takes no icons of pages"));
    if (page.id.starts_with("trelvin-"))
        return std::unexpected("the menu-bar icon id " + page.id +
                               " is kept for the application's own icons");
    if (has_icon(page.id)) return std::unexpected("the menu bar already has an icon " + page.id);
    GtkWidget* menu = page.menu ? menus_->render(page.menu, page.window) : gtk_menu_new();
    gtk_widget_show_all(menu);
    auto icon = make_icon(page.id, default_picture_, page.tooltip.value_or(""), GTK_MENU(menu));
    // make_icon has already destroyed the menu in this case.
    if (!icon) return std::unexpected(std::move(icon.error()));
    if (page.title) library()->set_label(icon->indicator, page.title->c_str(), "");
    // Copied out first, because the next line moves `page` away.
    const auto image = page.icon;
    icon->page = std::move(page);
    // Has to be stored before the picture is set, since set_page_icon_image looks the icon up by
    // its id.
    icons_.push_back(std::move(*icon));
    if (image) {
        if (auto set = set_page_icon_image(icons_.back().id, image); !set) {
            remove_page_icon(icons_.back().id);
            return set;
        }
    }
    return {};
}

void Tray::remove_page_icon(std::string_view id) {
    if (page_icon(id) != nullptr) remove_icon(id);
}

// A null image brings back the default picture. The new file is written before anything changes,
// so if that fails the icon keeps its old picture.
std::expected<void, std::string> Tray::set_page_icon_image(std::string_view id,
                                                           std::shared_ptr<desktop::Image> image) {
    Icon* icon = TRY(known_page_icon(id));
    std::string picture;
    if (image) {
        auto file = write_picture(*icon, *image);
        if (!file) return std::unexpected(file.error());
        picture = std::move(*file);
    }
    library()->set_icon_full(icon->indicator, (picture.empty() ? default_picture_ : picture).c_str(), "");
    // The old file goes only after the indicator has been given the new path.
    if (!icon->picture.empty()) ::unlink(icon->picture.c_str());
    icon->picture = std::move(picture);
    icon->page->icon = std::move(image);
    return {};
}

// Keeps the tree as well as the drawn menu, so that redraw_page_menus can draw it again. A null
// tree gives an empty menu, because an icon without one is not shown.
std::expected<void, std::string> Tray::set_page_icon_menu(std::string_view id,
                                                          std::shared_ptr<desktop::MenuNode> menu) {
    Icon* icon = TRY(known_page_icon(id));
    icon->page->menu = std::move(menu);
    set_menu(*icon, icon->page->menu ? menus_->render(icon->page->menu, icon->page->window) : gtk_menu_new());
    return {};
}

std::expected<void, std::string> Tray::set_page_icon_tooltip(std::string_view id,
                                                             std::optional<std::string> tooltip) {
    Icon* icon = TRY(known_page_icon(id));
    // The item's title is what hosts show on hovering it.
    library()->set_title(icon->indicator, tooltip.value_or("").c_str());
    icon->page->tooltip = std::move(tooltip);
    return {};
}

std::expected<void, std::string> Tray::set_page_icon_title(std::string_view id,
                                                           std::optional<std::string> title) {
    Icon* icon = TRY(known_page_icon(id));
    library()->set_label(icon->indicator, title.value_or("").c_str(), "");
    icon->page->title = std::move(title);
    return {};
}

// Hiding leaves the entry in icons_: its id stays taken, and its picture and menu can still be
// changed.
std::expected<void, std::string> Tray::set_page_icon_visible(std::string_view id, bool visible) {
    Icon* icon = TRY(known_page_icon(id));
    library()->set_status(icon->indicator, visible ? kStatusActive : kStatusPassive);
    return {};
}

// Affects pictures written from now on. Files already written are stored with their full paths, so
// they are still found and deleted.
void Tray::set_icon_folder(std::optional<std::filesystem::path> folder) { icon_folder_ = std::move(folder); }

// Icons whose page gave no menu are passed over; their empty menu has nothing to redraw.
void Tray::redraw_page_menus() {
    for (auto& icon : icons_)
        if (icon.page && icon.page->menu) set_menu(icon, menus_->render(icon.page->menu, icon.page->window));
}

// The one object is registered under three types, so code that asks for either interface shares
// icons_ with code that asks for Tray. Later calls find it under Tray and return early.
std::shared_ptr<Tray> provide_tray(App& app) {
    if (auto tray = app.handle().state().get<Tray>()) return tray;
    auto tray = std::make_shared<Tray>();
    app.handle().state().manage<Tray>(tray);
    app.handle().state().manage<desktop::MenuBarIcons>(tray);
    app.handle().state().manage<desktop::TrayIcons>(tray);
    return tray;
}

}  // namespace trelvin::shell
