#include "shell/menu_view.hpp"

#include <webkit2/webkit2.h>

#include <string>

#include "shell/app.hpp"
#include "shell/pixbufs.hpp"

namespace trelvin::shell {
namespace {

using desktop::MenuKind;
using desktop::MenuNode;
using desktop::PredefinedItem;

constexpr int icon_pixels = 16;

// What an entry needs once chosen; freed with its signal connection.
struct Choice {
    App* app;
    std::weak_ptr<MenuNode> node;
    std::string window;
};

void free_choice(gpointer data, GClosure*) { delete static_cast<Choice*>(data); }

void act(App& app, PredefinedItem item, const std::string& label) {
    Window* w = app.window(label);
    if (item == PredefinedItem::Quit) {
        app.request_exit(0);
        return;
    }
    if (w == nullptr || w->gtk_window() == nullptr) return;
    auto edit = [w](const char* command) { webkit_web_view_execute_editing_command(w->web_view(), command); };
    switch (item) {
        case PredefinedItem::Copy:
            return edit(WEBKIT_EDITING_COMMAND_COPY);
        case PredefinedItem::Cut:
            return edit(WEBKIT_EDITING_COMMAND_CUT);
        case PredefinedItem::Paste:
            return edit(WEBKIT_EDITING_COMMAND_PASTE);
        case PredefinedItem::SelectAll:
            return edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
        case PredefinedItem::Undo:
            return edit(WEBKIT_EDITING_COMMAND_UNDO);
        case PredefinedItem::Redo:
            return edit(WEBKIT_EDITING_COMMAND_REDO);
        case PredefinedItem::Minimize:
            return w->minimize();
        case PredefinedItem::Maximize:
            return w->toggle_maximize();
        case PredefinedItem::Fullscreen:
            if (w->flags().fullscreen)
                gtk_window_unfullscreen(w->gtk_window());
            else
                gtk_window_fullscreen(w->gtk_window());
            return;
        case PredefinedItem::CloseWindow:
            // As its close button would: the main window hides, or quits without a menu bar.
            return w->request_close();
        case PredefinedItem::Separator:
        case PredefinedItem::Quit:
            return;
    }
}

void on_activate(GtkMenuItem* item, gpointer data) {
    auto* choice = static_cast<Choice*>(data);
    auto node = choice->node.lock();
    if (!node) return;
    if (node->kind() == MenuKind::Predefined) return act(*choice->app, node->predefined, choice->window);
    if (node->kind() == MenuKind::Check)
        node->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item));
    choice->app->emit_to(choice->window, std::string(desktop::kMenuEvent), node->id());
}

GtkAccelLabel* accel_label_of(GtkWidget* widget) {
    if (GTK_IS_ACCEL_LABEL(widget)) return GTK_ACCEL_LABEL(widget);
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkAccelLabel* found = nullptr;
    for (GList* c = children; c != nullptr && found == nullptr; c = c->next)
        found = accel_label_of(GTK_WIDGET(c->data));
    g_list_free(children);
    return found;
}

GtkWidget* icon_entry(const MenuNode& node) {
    GtkWidget* item = gtk_menu_item_new();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    if (node.icon) {
        GdkPixbuf* full = pixbuf_of(*node.icon);
        GdkPixbuf* small = gdk_pixbuf_scale_simple(full, icon_pixels, icon_pixels, GDK_INTERP_BILINEAR);
        g_object_unref(full);
        gtk_container_add(GTK_CONTAINER(box), gtk_image_new_from_pixbuf(small));
        g_object_unref(small);
    }
    GtkWidget* label = gtk_accel_label_new(node.text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
    gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(item), box);
    return item;
}

// Appends the entries of `menu` to `shell`; deeper menus than the tree
// allows are never made (the tree refuses them), so this depth is bounded.
void fill(App& app, GtkMenuShell* shell, const MenuNode& menu, const std::string& window,
          GtkAccelGroup* accels) {
    for (const auto& node : menu.items()) {
        GtkWidget* item = nullptr;
        switch (node->kind()) {
            case MenuKind::Menu:
                continue;
            case MenuKind::Submenu: {
                item = gtk_menu_item_new_with_label(node->text.c_str());
                GtkWidget* sub = gtk_menu_new();
                if (accels != nullptr) gtk_menu_set_accel_group(GTK_MENU(sub), accels);
                fill(app, GTK_MENU_SHELL(sub), *node, window, accels);
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
                break;
            }
            case MenuKind::Check:
                item = gtk_check_menu_item_new_with_label(node->text.c_str());
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), node->checked);
                break;
            case MenuKind::Icon:
                item = icon_entry(*node);
                break;
            case MenuKind::Predefined:
                item = node->predefined == PredefinedItem::Separator
                           ? gtk_separator_menu_item_new()
                           : gtk_menu_item_new_with_label(node->text.c_str());
                break;
            case MenuKind::MenuItem:
                item = gtk_menu_item_new_with_label(node->text.c_str());
                break;
        }
        gtk_widget_set_sensitive(item, node->enabled);
        if (node->accelerator && accels != nullptr)
            if (auto key = gtk_accelerator(*node->accelerator)) {
                gtk_widget_add_accelerator(item, "activate", accels, key->first, key->second,
                                           GTK_ACCEL_VISIBLE);
                // Shown beside the entry whether or not the group belongs to a window.
                if (GtkAccelLabel* label = accel_label_of(item))
                    gtk_accel_label_set_accel(label, key->first, key->second);
            }
        if (node->kind() != MenuKind::Submenu)
            g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), new Choice{&app, node, window},
                                  free_choice, GConnectFlags(0));
        gtk_menu_shell_append(shell, item);
    }
}

// The accelerators of menus that are not a window's bar are only shown.
GtkAccelGroup* shown_only() {
    static GtkAccelGroup* group = gtk_accel_group_new();
    return group;
}

}  // namespace

std::optional<std::pair<guint, GdkModifierType>> gtk_accelerator(const desktop::Accelerator& a) {
    const guint key = gdk_keyval_from_name(a.key.c_str());
    if (key == GDK_KEY_VoidSymbol || key == 0) return std::nullopt;
    guint mods = 0;
    if (a.control) mods |= GDK_CONTROL_MASK;
    if (a.alt) mods |= GDK_MOD1_MASK;
    if (a.shift) mods |= GDK_SHIFT_MASK;
    if (a.super) mods |= GDK_SUPER_MASK;
    return std::pair{key, static_cast<GdkModifierType>(mods)};
}

MenuView::MenuView(App& app) : app_(app) {}

MenuView::~MenuView() {
    for (auto& [label, group] : bar_accels_) g_object_unref(group);
}

GtkWidget* MenuView::render(const std::shared_ptr<MenuNode>& menu, const std::string& window) {
    GtkWidget* out = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(out), shown_only());
    fill(app_, GTK_MENU_SHELL(out), *menu, window, shown_only());
    gtk_widget_show_all(out);
    return out;
}

std::expected<void, std::string> MenuView::popup(const std::shared_ptr<MenuNode>& menu,
                                                 std::string_view window,
                                                 std::optional<desktop::MenuPoint> at) {
    Window* w = app_.window(window);
    if (w == nullptr || !w->is_visible())
        return std::unexpected(std::string("The window is not on the screen."));
    GtkWidget* popup = render(menu, w->label());
    gtk_menu_attach_to_widget(GTK_MENU(popup), GTK_WIDGET(w->gtk_window()), nullptr);
    // Gone once put away; the choice, if any, has been made by then.
    g_signal_connect(popup, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                         g_idle_add(
                             [](gpointer m) -> gboolean {
                                 gtk_widget_destroy(GTK_WIDGET(m));
                                 return G_SOURCE_REMOVE;
                             },
                             shell);
                     }),
                     nullptr);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->gtk_window()));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(gdk)));
    GdkRectangle point{0, 0, 1, 1};
    if (at) {
        point.x = static_cast<int>(at->x);
        point.y = static_cast<int>(at->y);
    } else if (pointer != nullptr) {
        gdk_window_get_device_position(gdk, pointer, &point.x, &point.y, nullptr);
    }
    // The menu takes the pointer and keyboard as a click would hand them
    // over; a call from the page comes with no event of its own.
    GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
    trigger->button.window = GDK_WINDOW(g_object_ref(gdk));
    trigger->button.time = GDK_CURRENT_TIME;
    trigger->button.button = 3;
    trigger->button.x = point.x;
    trigger->button.y = point.y;
    if (pointer != nullptr) gdk_event_set_device(trigger, pointer);
    gtk_menu_popup_at_rect(GTK_MENU(popup), gdk, &point, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                           trigger);
    gdk_event_free(trigger);
    return {};
}

std::expected<void, std::string> MenuView::set_window_menu(std::string_view window,
                                                           std::shared_ptr<MenuNode> menu) {
    if (app_.window(window) == nullptr)
        return std::unexpected("there is no window labelled " + std::string(window));
    window_menus_.insert_or_assign(std::string(window), std::move(menu));
    redraw_bars();
    return {};
}

void MenuView::set_app_menu(std::string_view owner, std::shared_ptr<MenuNode> menu) {
    app_menu_ = std::move(menu);
    app_menu_owner_ = owner;
    redraw_bars();
}

void MenuView::changed() {
    redraw_bars();
    for (auto& hook : change_hooks_) hook();
}

void MenuView::forget(std::string_view window) {
    if (auto it = window_menus_.find(window); it != window_menus_.end()) window_menus_.erase(it);
    if (auto old = bar_accels_.find(window); old != bar_accels_.end() && app_.window(window) == nullptr) {
        g_object_unref(old->second);
        bar_accels_.erase(old);
    }
    if (app_menu_ && app_menu_owner_ == window) {
        app_menu_.reset();
        app_menu_owner_.clear();
    }
    redraw_bars();
}

void MenuView::redraw_bars() {
    for (Window* w : app_.windows()) {
        auto own = window_menus_.find(w->label());
        const std::shared_ptr<MenuNode> menu = own != window_menus_.end() ? own->second : app_menu_;
        GtkAccelGroup* accels = nullptr;
        GtkWidget* bar = nullptr;
        if (menu) {
            // The bar's accelerators work while its window has the focus.
            accels = gtk_accel_group_new();
            bar = gtk_menu_bar_new();
            fill(app_, GTK_MENU_SHELL(bar), *menu, w->label(), accels);
        }
        // The old bar goes before the group its entries' accelerators are in.
        w->set_menu_bar(bar);
        if (auto old = bar_accels_.find(w->label()); old != bar_accels_.end()) {
            gtk_window_remove_accel_group(w->gtk_window(), old->second);
            g_object_unref(old->second);
            bar_accels_.erase(old);
        }
        if (accels != nullptr) {
            gtk_window_add_accel_group(w->gtk_window(), accels);
            bar_accels_.emplace(w->label(), accels);
        }
    }
}

}  // namespace trelvin::shell
