#include "shell/tray.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <string>

#include "error/try.hpp"
#include "shell/app.hpp"

namespace trelvin::shell {
namespace {

constexpr const char* kIndicatorLibrary = "libayatana-appindicator3.so.1";

// The library's enumerations, as its interface fixes them.
constexpr int kCategoryApplicationStatus = 0;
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
};

template <typename F>
bool find(void* handle, const char* name, F& slot) {
    slot = reinterpret_cast<F>(dlsym(handle, name));
    return slot != nullptr;
}

std::expected<IndicatorLibrary, std::string> open_library() {
    // Never closed: the library registers GObject types that cannot go away.
    void* handle = dlopen(kIndicatorLibrary, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        return std::unexpected(std::string("the menu bar needs ") + kIndicatorLibrary +
                               " (Debian package libayatana-appindicator3-1), which could not be loaded: " +
                               (why != nullptr ? why : "unknown error"));
    }
    IndicatorLibrary lib;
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
    if (missing != nullptr)
        return std::unexpected(std::string(kIndicatorLibrary) + " has no function " + missing);
    return lib;
}

// Loaded once, on the first icon.
const std::expected<IndicatorLibrary, std::string>& library() {
    static const auto lib = open_library();
    return lib;
}

}  // namespace

// The last application handle goes with the shell, after the loop, on the
// main thread: the icons leave the bus there.
Tray::~Tray() {
    for (auto& icon : icons_) release(icon);
}

std::expected<Tray::Icon, std::string> Tray::make_icon(std::string_view id, const std::string& image,
                                                       std::string_view tooltip, GtkMenu* menu) {
    // The menu is ours from here on, whatever happens.
    g_object_ref_sink(menu);
    auto fail = [menu](std::string why) -> std::expected<Icon, std::string> {
        gtk_widget_destroy(GTK_WIDGET(menu));
        g_object_unref(menu);
        return std::unexpected(std::move(why));
    };
    const auto& lib = library();
    if (!lib) return fail(lib.error());
    if (has_icon(id)) return fail("the menu bar already has an icon " + std::string(id));
    const std::string id_text(id);
    GObject* indicator = lib->create(id_text.c_str(), image.c_str(), kCategoryApplicationStatus);
    if (indicator == nullptr) return fail("the menu-bar icon " + id_text + " could not be created");
    lib->set_title(indicator, std::string(tooltip).c_str());
    lib->set_menu(indicator, menu);
    lib->set_status(indicator, kStatusActive);
    return Icon{id_text, indicator, GTK_WIDGET(menu)};
}

std::expected<void, std::string> Tray::add_icon(std::string_view id, const std::string& image_path,
                                                std::string_view tooltip, GtkMenu* menu) {
    auto icon = TRY(make_icon(id, image_path, tooltip, menu));
    icons_.push_back(std::move(icon));
    return {};
}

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

std::expected<void, std::string> Tray::set_title(std::string_view id, std::string_view title) {
    auto it = std::find_if(icons_.begin(), icons_.end(), [id](const Icon& i) { return i.id == id; });
    if (it == icons_.end()) return std::unexpected("the menu bar has no icon " + std::string(id));
    // The text beside the icon; the guide only sizes it on some desktops.
    library()->set_label(it->indicator, std::string(title).c_str(), "");
    return {};
}

void Tray::remove_icon(std::string_view id) {
    auto it = std::find_if(icons_.begin(), icons_.end(), [id](const Icon& i) { return i.id == id; });
    if (it == icons_.end()) return;
    release(*it);
    icons_.erase(it);
}

void Tray::release(Icon& icon) {
    // Passive first: hosts hide it at once, whoever else still holds it.
    library()->set_status(icon.indicator, kStatusPassive);
    g_object_unref(icon.indicator);
    gtk_widget_destroy(icon.menu);
    g_object_unref(icon.menu);
}

std::shared_ptr<Tray> provide_tray(App& app) {
    if (auto tray = app.handle().state().get<Tray>()) return tray;
    auto tray = std::make_shared<Tray>();
    app.handle().state().manage<Tray>(tray);
    app.handle().state().manage<desktop::MenuBarIcons>(tray);
    return tray;
}

}  // namespace trelvin::shell
