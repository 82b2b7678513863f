/*
 * Lets tests read and choose menu entries by walking the live GTK widgets. handle_menu_op picks
 * the operation; the menu is found either as the menu bar inside a window or as a popup on screen,
 * and describe_shell and activate then work on both alike, since each is a container of menu
 * items. Labels come from item_label in both, so a path can be built from the labels an earlier
 * description returned.
 */
#pragma once
// Test control ops for menus and the plugin command tables; included by
// test_control.cpp only.
//
//   {"op":"menus"}                   -> {"popups":[[entry…]…]}  the popup menus showing
//   {"op":"menu_bar","window":"main"}-> {"bar":[entry…]} or {"bar":null}
//        entry: {"label","enabled","checked"?,"accel"?,"items"?:[entry…]} or {"separator":true}
//   {"op":"menu_activate","path":["Edit","Copy"],"window"?:"main"}
//        -> chooses the entry: in the window's menu bar, or in the popup showing
//   {"op":"plugin_commands"}         -> {"names":["plugin:app|name",…]} every command a plugin answers
#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "ipc/plugin_commands.hpp"
#include "shell/app.hpp"

namespace trelvin::shell::test_ops {

using json = nlohmann::ordered_json;

// Anything that is not a container, null included, has no children. activate relies on that when a
// path goes on below an entry without a submenu.
inline std::vector<GtkWidget*> children_of(GtkWidget* widget) {
    std::vector<GtkWidget*> out;
    if (!GTK_IS_CONTAINER(widget)) return out;
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer data) {
            static_cast<std::vector<GtkWidget*>*>(data)->push_back(child);
        },
        &out);
    return out;
}

// The first widget below `widget` (itself included) that `is` holds of.
inline GtkWidget* find_widget(GtkWidget* widget, const std::function<bool(GtkWidget*)>& is) {
    // The widget itself is tested before its children, and each child's subtree is finished before
    // the next child.
    if (is(widget)) return widget;
    for (GtkWidget* child : children_of(widget))
        if (GtkWidget* found = find_widget(child, is)) return found;
    return nullptr;
}

inline std::string item_label(GtkWidget* item) {
    GtkWidget* label = find_widget(item, [](GtkWidget* w) { return GTK_IS_LABEL(w); });
    // The text comes without mnemonic underscores, so an entry made as "_Edit" is found as "Edit".
    // An item without a label widget gives an empty string.
    return label != nullptr ? gtk_label_get_text(GTK_LABEL(label)) : "";
}

inline json describe_shell(GtkWidget* shell) {
    json entries = json::array();
    for (GtkWidget* item : children_of(shell)) {
        // A separator is also a GtkMenuItem in GTK, so this test has to come before the general
        // one.
        if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
            entries.push_back({{"separator", true}});
            continue;
        }
        if (!GTK_IS_MENU_ITEM(item)) continue;
        json e = {{"label", item_label(item)}, {"enabled", gtk_widget_get_sensitive(item) != FALSE}};
        if (GTK_IS_CHECK_MENU_ITEM(item))
            e["checked"] = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)) != FALSE;
        GtkWidget* accel = find_widget(item, [](GtkWidget* w) { return GTK_IS_ACCEL_LABEL(w); });
        guint key = 0;
        GdkModifierType mods{};
        if (accel != nullptr) gtk_accel_label_get_accel(GTK_ACCEL_LABEL(accel), &key, &mods);
        // The key stays 0 when there is no accelerator label or it has no key set, and "accel" is
        // then left out.
        if (key != 0) {
            gchar* name = gtk_accelerator_name(key, mods);
            e["accel"] = name;
            g_free(name);
        }
        // Submenus are described whether or not they are open, because the item holds its menu
        // either way.
        if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) e["items"] = describe_shell(sub);
        entries.push_back(std::move(e));
    }
    return entries;
}

// GTK puts a GtkMenu into a toplevel window of its own, so popups are found as the children of
// visible toplevels. A submenu is attached to its menu item and is skipped, which leaves only the
// root of an open popup and no dropdown of a menu bar. A menu attached to nothing is skipped too.
inline std::vector<GtkWidget*> shown_popups() {
    std::vector<GtkWidget*> found;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l != nullptr; l = l->next) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
        if (child != nullptr && GTK_IS_MENU(child) && gtk_widget_get_visible(GTK_WIDGET(l->data)) &&
            gtk_menu_get_attach_widget(GTK_MENU(child)) != nullptr &&
            !GTK_IS_MENU_ITEM(gtk_menu_get_attach_widget(GTK_MENU(child))))
            found.push_back(child);
    }
    g_list_free(all);
    return found;
}

inline GtkWidget* menu_bar_of(App& app, const json& request) {
    Window* w = app.window(request.value("window", std::string(desktop::kMainWindowLabel)));
    // An unknown label and a window without a GTK window both end as null, which "menu_bar"
    // reports as a null bar.
    if (w == nullptr || w->gtk_window() == nullptr) return nullptr;
    return find_widget(GTK_WIDGET(w->gtk_window()), [](GtkWidget* x) { return GTK_IS_MENU_BAR(x); });
}

inline json activate(App& app, const json& request) {
    GtkWidget* shell = nullptr;
    GtkWidget* popup = nullptr;
    // The mere presence of "window" selects the menu bar. Without it the first popup showing is
    // used.
    if (request.contains("window")) {
        shell = menu_bar_of(app, request);
    } else if (auto popups = shown_popups(); !popups.empty()) {
        shell = popup = popups.front();
    }
    if (shell == nullptr) return {{"ok", false}, {"error", "no menu shows there"}};
    GtkWidget* item = nullptr;
    // Each step looks for its label in the current menu and then goes down into that entry's
    // submenu. For ["Edit","Copy"], "Edit" is found in the bar and "Copy" in its submenu, and
    // `item` ends as the "Copy" entry. If two entries share a label, the last one is taken.
    for (const auto& step : request.value("path", json::array())) {
        item = nullptr;
        for (GtkWidget* child : children_of(shell))
            if (GTK_IS_MENU_ITEM(child) && item_label(child) == step.get<std::string>()) item = child;
        if (item == nullptr) return {{"ok", false}, {"error", "no entry " + step.dump()}};
        shell = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item));
    }
    // Without any step `item` is still null, so there is nothing to activate.
    if (item == nullptr) return {{"ok", false}, {"error", "an empty path"}};
    // Activating an item from code does not close its menu, so the popup is closed first. A menu
    // bar was never opened and needs no such step.
    if (popup != nullptr) gtk_menu_shell_deactivate(GTK_MENU_SHELL(popup));
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
    return json::object();
}

// False when `op` is none of these.
inline bool handle_menu_op(App& app, const std::string& op, const json& request,
                           const std::function<void(json)>& reply) {
    if (op == "menus") {
        json popups = json::array();
        for (GtkWidget* m : shown_popups()) popups.push_back(describe_shell(m));
        reply({{"popups", popups}});
    } else if (op == "menu_bar") {
        GtkWidget* bar = menu_bar_of(app, request);
        // A default json value is null, which tells a window without a menu bar from one whose bar
        // is empty.
        reply({{"bar", bar != nullptr ? describe_shell(bar) : json()}});
    } else if (op == "menu_activate") {
        reply(activate(app, request));
    } else if (op == "plugin_commands") {
        auto table = app.handle().state().get_or_make<desktop::PluginCommands>();
        reply({{"names", table->names()}});
    } else {
        // No reply has been sent when this returns false.
        return false;
    }
    return true;
}

}  // namespace trelvin::shell::test_ops
