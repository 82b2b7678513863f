/*
 * Builds the menu-bar item with its menu, hands it to the tray as an icon, and answers whether
 * that icon can be seen. Installing goes in a fixed order: the menu is made, the built-in picture
 * is decoded as a check and written to a file, the tray gets both, and last the ask bar's shortcut
 * is registered. A failure before the shortcut ends the installation with an error. The question
 * of visibility runs apart from that, through two chained GIO callbacks that pass one
 * heap-allocated answer along.
 */
#include "shell/menubar.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>

#include "error/try.hpp"
#include "platform/menus.hpp"
#include "shell/app.hpp"
#include "shell/menu_view.hpp"
#include "shell/tray.hpp"
#include "util/ascii.hpp"
#include "util/fs.hpp"
#include "windows/global_shortcuts.hpp"
#include "windows/menubar_icon.hpp"
#include "windows/menubar_item.hpp"
#include "windows/windows.hpp"

namespace trelvin::shell {
namespace {

namespace fs = std::filesystem;

constexpr int kIconSize = 44;

// Serves twice in the call below: as the bus name that is addressed and as the interface whose
// property is read.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// A watcher that has not answered by then shows no item either.
constexpr int kWatcherAnswerMs = 2000;

using ShownAnswer = std::function<void(bool)>;

// Last step of ask_menubar_shown. It takes over the answer, so it is freed after the call. An
// error, such as a name without an owner or the timeout, leaves reply null and counts as false.
void on_host_reply(GObject* bus, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ShownAnswer> answer(static_cast<ShownAnswer*>(data));
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
    bool registered = false;
    if (reply != nullptr) {
        GVariant* value = nullptr;
        // Get wraps the property in a variant, and "v" hands out a new reference that needs its
        // own unref.
        g_variant_get(reply, "(v)", &value);
        // The type is tested first because the watcher may put any type in the variant: a string
        // "true", for example, gives false here instead of a GLib critical.
        registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
        g_variant_unref(value);
        g_variant_unref(reply);
    }
    (*answer)(registered);
}

// Middle step: either it answers false itself and frees the answer, or it passes data on untouched
// to on_host_reply. Doing both would free the answer twice.
void on_session_bus(GObject*, GAsyncResult* result, gpointer data) {
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    if (bus == nullptr) {
        std::unique_ptr<ShownAnswer> answer(static_cast<ShownAnswer*>(data));
        (*answer)(false);
        return;
    }
    // Never started on demand: a watcher that is not running has no host,
    // and the call to a name nobody owns fails.
    g_dbus_connection_call(bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kWatcherAnswerMs, nullptr,
                           on_host_reply, data);
    // The pending call keeps its own reference to the connection, so ours can go before the reply
    // comes.
    g_object_unref(bus);
}

// What a chosen entry needs to act: the application outlives the loop that
// delivers the choice.
struct EntryTarget {
    App* app;
    // A view into the text of the menu entry, not a copy; the entry must outlive the menu item.
    std::string_view id;
};

void on_entry_activated(GtkMenuItem*, gpointer data) {
    auto* target = static_cast<EntryTarget*>(data);
    desktop::on_menubar_menu_event(target->app->handle(), target->id);
}

// Returns a floating widget, which the menu takes over on append. An entry with an empty id
// becomes a separator, and its text and accelerator are ignored.
std::expected<GtkWidget*, std::string> make_entry(App& app, const desktop::MenuBarEntry& entry,
                                                  GtkAccelGroup* accels) {
    if (entry.id.empty()) return gtk_separator_menu_item_new();
    GtkWidget* item = gtk_menu_item_new_with_label(std::string(entry.text).c_str());
    if (!entry.accelerator.empty()) {
        auto parsed = desktop::parse_accelerator(entry.accelerator);
        // Two different failures end up as an empty accel: text that does not parse, and a parsed
        // accelerator for which GTK has no key. The error below tells them apart by looking at
        // parsed.
        auto accel = parsed ? gtk_accelerator(*parsed) : std::nullopt;
        if (!accel) {
            // The item is still floating and has no parent; sinking it first turns that into a
            // real reference, which the unref then drops to free it.
            g_object_ref_sink(item);
            g_object_unref(item);
            return std::unexpected(parsed ? fmt::format("the accelerator {} has no key", entry.accelerator)
                                          : parsed.error());
        }
        // Shown beside the entry only: the group belongs to no window, so the
        // keys themselves reach us through the global shortcut instead.
        gtk_widget_add_accelerator(item, "activate", accels, accel->first, accel->second, GTK_ACCEL_VISIBLE);
    }
    // The target is freed by the closure's destroy notify, so it lives exactly as long as the
    // handler on this item.
    g_signal_connect_data(
        item, "activate", G_CALLBACK(on_entry_activated), new EntryTarget{&app, entry.id},
        [](gpointer data, GClosure*) { delete static_cast<EntryTarget*>(data); }, GConnectFlags(0));
    return item;
}

std::expected<GtkMenu*, std::string> make_menu(App& app) {
    // The accelerators' group lives as long as the process, like the menu.
    static GtkAccelGroup* accels = gtk_accel_group_new();
    GtkWidget* menu = gtk_menu_new();
    // Turns the floating reference into one that the caller owns and must drop.
    g_object_ref_sink(menu);
    for (const auto& entry : desktop::kMenubarEntries) {
        auto item = make_entry(app, entry, accels);
        if (!item) {
            // Destroying the menu also takes down the entries appended before the one that failed;
            // the unref then drops the reference taken above.
            gtk_widget_destroy(menu);
            g_object_unref(menu);
            return std::unexpected(std::move(item.error()));
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), *item);
    }
    // For a GtkMenu this shows the entries only and does not pop the menu up.
    gtk_widget_show_all(menu);
    return GTK_MENU(menu);
}

// The built-in picture, checked to be what the menu bar expects.
std::expected<void, std::string> decode_icon() {
    const auto png = desktop::menubar_icon_png();
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    GError* error = nullptr;
    // Closing belongs to the check: data that ends too early may pass the write and be reported
    // only by the close. After a failed write the close is skipped here.
    const bool read = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) &&
                      gdk_pixbuf_loader_close(loader, &error);
    std::expected<void, std::string> result;
    if (!read) {
        result = std::unexpected(fmt::format("the menu-bar picture cannot be read: {}",
                                             error != nullptr ? error->message : "unknown error"));
    } else {
        // Borrowed from the loader, so it may be used only until the loader is released below.
        GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader);
        if (image == nullptr || gdk_pixbuf_get_width(image) != kIconSize ||
            gdk_pixbuf_get_height(image) != kIconSize || !gdk_pixbuf_get_has_alpha(image))
            result = std::unexpected(std::string("the menu-bar picture is not 44 x 44 pixels with alpha"));
    }
    if (error != nullptr) g_error_free(error);
    // A loader must be closed before its last reference goes. No error is asked for, since the
    // first one has already been turned into the result.
    if (!read) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return result;
}

}  // namespace

// Writes the same file name on each call, so a later call replaces the earlier picture. Mode 0600
// leaves it readable and writable for the owner alone.
std::expected<std::string, std::string> menubar_picture_file() {
    auto folder = menubar_folder();
    if (!folder) return std::unexpected(std::move(folder.error()));
    const fs::path file = *folder / "trelvin-main.png";
    const auto png = desktop::menubar_icon_png();
    auto written = util::write_atomic_with_mode(
        file, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()), 0600);
    if (!written)
        return std::unexpected(fmt::format("cannot write {}: {}", file.string(), written.error().message()));
    return file.string();
}

void provide_menubar(App& app) { provide_tray(app); }

std::expected<void, std::string> install_menubar_item(App& app) {
    auto menu = TRY(make_menu(app));
    // Checked before anything is written, so a picture that fails the check never reaches the disk
    // or the tray.
    if (auto decoded = decode_icon(); !decoded) {
        gtk_widget_destroy(GTK_WIDGET(menu));
        g_object_unref(menu);
        return decoded;
    }
    auto image = menubar_picture_file();
    if (!image) {
        gtk_widget_destroy(GTK_WIDGET(menu));
        g_object_unref(menu);
        return std::unexpected(std::move(image.error()));
    }
    // The menu opens the desktop's usual way; the library reports no clicks
    // of the icon itself, so on_menubar_icon_event has nothing to hear here.
    auto added =
        provide_tray(app)->add_icon(desktop::kMenubarMainId, *image, desktop::kMenubarMainTooltip, menu);
    g_object_unref(menu);  // the tray holds its own reference now
    TRY_VOID(std::move(added));

    // Comes after the icon is in place, and a failure leaves the item installed. The flag is set
    // only on success, so other code can tell whether the shortcut works.
    if (auto registered = desktop::register_global_shortcut(app.handle(), desktop::kAskBarShortcut)) {
        desktop::ask_bar_shortcut_registered = true;
    } else {
        std::fputs(fmt::format("warning: could not register {} for the ask bar: {}\n",
                               desktop::kAskBarShortcut, registered.error())
                       .c_str(),
                   stderr);
    }
    return {};
}

// Without the item, answer runs before this function returns; otherwise it runs from the main
// loop. Callers must cope with both orders.
void ask_menubar_shown(const desktop::AppHandle& app, std::function<void(bool)> answer) {
    auto tray = app.state().get<Tray>();
    if (!tray || !tray->has_icon(desktop::kMenubarMainId)) {
        answer(false);
        return;
    }
    // The answer moves to the heap because it has to outlive this call; whichever callback ends
    // the chain frees it.
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, new ShownAnswer(std::move(answer)));
}

}  // namespace trelvin::shell
