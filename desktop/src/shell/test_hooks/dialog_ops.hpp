/*
 * Lets tests set the tab statuses that quitting looks at, and read and drive the GTK dialogs on
 * screen. handle picks the operation by name and passes on a reply callback, which most operations
 * call before they return. Choosing files is the exception: choose starts a timer, and
 * Choosing::poll replies once the chooser holds the wanted paths or the tries run out. The dialogs
 * are looked up afresh for each operation through shown_dialogs, so no list of them is kept
 * between calls.
 */
#pragma once
// Test control ops for quitting and the dialogs; included by
// test_control.cpp only.
//
//   {"op":"tab_statuses","statuses":["working","idle"]}  -> the open tabs quitting counts
//        (the application's own tabs once setup put them in place)
//   {"op":"quit_state"}            -> {"question":0,"confirmed":false,"fallbacks":0}
//   {"op":"dialogs"}               -> {"dialogs":[...]} the dialogs showing:
//        {"kind":"message","title","text","secondary","level","buttons":[labels],"active"}
//        {"kind":"file","action":"open"|"save"|"folder","title","folder","multiple","active"}
//   {"op":"dialog_click","label":"Quit"} or {"index":1}  -> clicks that button of a message dialog
//   {"op":"dialog_choose","paths":["/x"]}  -> the file chooser takes the paths and accepts;
//                                            [] cancels it
#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sessions/manager.hpp"
#include "sessions/open_tabs.hpp"
#include "shell/app.hpp"
#include "windows/quitting.hpp"

namespace trelvin::shell::test_ops {

using json = nlohmann::ordered_json;
using Reply = std::function<void(json)>;

// Open tabs whose statuses the test sets.
class FixedTabs final : public app::sessions::OpenTabs {
public:
    void set(std::vector<app::sessions::TabStatus> statuses) {
        std::lock_guard lock(mutex_);
        statuses_ = std::move(statuses);
    }
    boost::asio::awaitable<std::vector<app::sessions::TabStatus>> tab_statuses() override {
        // The copy is made under the lock and returned after it is released, so the caller works
        // on a snapshot that a later set() does not change.
        std::vector<app::sessions::TabStatus> copy;
        {
            std::lock_guard lock(mutex_);
            copy = statuses_;
        }
        co_return copy;
    }

private:
    std::mutex mutex_;
    std::vector<app::sessions::TabStatus> statuses_;
};

inline json op_failure(const std::string& message) { return {{"ok", false}, {"error", message}}; }

// The application's own tabs take the statuses in rail order, with tabs
// added while there are fewer; tabs beyond the list become idle.
inline boost::asio::awaitable<void> set_real_tab_statuses(app::sessions::SessionsManager& manager,
                                                          std::vector<app::sessions::TabStatus> statuses) {
    std::vector<app::sessions::SessionPtr> tabs = co_await app::sessions::list_sessions(manager);
    // With one tab and three statuses, two tabs are added. With three tabs and one status, the
    // loop below sets the last two to idle.
    while (tabs.size() < statuses.size())
        tabs.push_back(
            co_await app::sessions::add_tab(manager, "main", std::nullopt, std::nullopt, "New session"));
    for (std::size_t i = 0; i < tabs.size(); ++i)
        co_await app::sessions::set_tab_status(
            *tabs[i], i < statuses.size() ? statuses[i] : app::sessions::TabStatus::Idle);
}

inline json set_tab_statuses(App& app, const json& words) {
    // The position of a word is cast to TabStatus, so this order must match the enum's: "blocked"
    // is at index 2 and becomes the value 2.
    static constexpr const char* names[] = {"idle", "working", "blocked", "done", "failed"};
    std::vector<app::sessions::TabStatus> statuses;
    for (const auto& word : words) {
        // All words are checked before any tab is touched, so a bad word changes nothing.
        if (!word.is_string()) return op_failure("a tab status is a word: " + word.dump());
        auto it = std::find(std::begin(names), std::end(names), word.get<std::string>());
        if (it == std::end(names)) return op_failure("unknown tab status " + word.dump());
        statuses.push_back(static_cast<app::sessions::TabStatus>(it - std::begin(names)));
    }
    auto& state = app.handle().state();
    // If the stored open tabs are the real sessions manager, its own tabs are changed. Otherwise a
    // FixedTabs stands in for them.
    if (auto manager =
            std::dynamic_pointer_cast<app::sessions::SessionsManager>(state.get<app::sessions::OpenTabs>())) {
        // This blocks until the coroutine is done, so the statuses are in place when the reply
        // goes out.
        app.handle().runtime().block_on(set_real_tab_statuses(*manager, std::move(statuses)));
        return json::object();
    }
    state.manage(std::shared_ptr<app::sessions::OpenTabs>(std::make_shared<FixedTabs>()));
    // The object is read back from the state, so the statuses go to the one the state really hands
    // out. An object of another type ends in the failure below.
    auto* tabs = dynamic_cast<FixedTabs*>(state.get<app::sessions::OpenTabs>().get());
    if (tabs == nullptr) return op_failure("the open tabs are the application's own");
    tabs->set(std::move(statuses));
    return json::object();
}

// The windows are borrowed: GTK's list holds no references, so the pointers are good only until a
// dialog is destroyed. Hidden dialogs are left out.
inline std::vector<GtkWindow*> shown_dialogs() {
    std::vector<GtkWindow*> found;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l != nullptr; l = l->next) {
        auto* w = GTK_WINDOW(l->data);
        if ((GTK_IS_MESSAGE_DIALOG(w) || GTK_IS_FILE_CHOOSER_DIALOG(w)) &&
            gtk_widget_get_visible(GTK_WIDGET(w)))
            found.push_back(w);
    }
    g_list_free(all);
    return found;
}

// Collects labelled buttons depth first, and their order is the one "index" counts in. A button
// without a label, such as one with only an icon, is not collected, but its children are searched.
inline void collect_buttons(GtkWidget* widget, std::vector<GtkButton*>& out) {
    if (GTK_IS_BUTTON(widget) && gtk_button_get_label(GTK_BUTTON(widget)) != nullptr) {
        out.push_back(GTK_BUTTON(widget));
        return;
    }
    if (!GTK_IS_CONTAINER(widget)) return;
    // forall also visits the internal children of a container, which foreach would pass over.
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer data) {
            collect_buttons(child, *static_cast<std::vector<GtkButton*>*>(data));
        },
        &out);
}

// Works for string properties only: g_object_get writes a newly allocated string into the pointer,
// which is freed here. A null value reads as empty.
inline std::string text_property(GObject* object, const char* name) {
    gchar* value = nullptr;
    g_object_get(object, name, &value, nullptr);
    std::string text = value != nullptr ? value : "";
    g_free(value);
    return text;
}

// Takes a window from shown_dialogs, so one that is not a message dialog must be a file chooser.
inline json describe(GtkWindow* w) {
    const char* title = gtk_window_get_title(w);
    json d = {{"kind", GTK_IS_MESSAGE_DIALOG(w) ? "message" : "file"},
              {"title", title != nullptr ? title : ""},
              {"active", gtk_window_is_active(w) != FALSE}};
    if (GTK_IS_MESSAGE_DIALOG(w)) {
        GtkMessageType type = GTK_MESSAGE_OTHER;
        g_object_get(G_OBJECT(w), "message-type", &type, nullptr);
        d["text"] = text_property(G_OBJECT(w), "text");
        d["secondary"] = text_property(G_OBJECT(w), "secondary-text");
        // Every other type, a question for example, is reported as "info".
        d["level"] = type == GTK_MESSAGE_WARNING ? "warning" : type == GTK_MESSAGE_ERROR ? "error" : "info";
        std::vector<GtkButton*> buttons;
        collect_buttons(GTK_WIDGET(w), buttons);
        d["buttons"] = json::array();
        for (auto* b : buttons) d["buttons"].push_back(gtk_button_get_label(b));
        return d;
    }
    auto* chooser = GTK_FILE_CHOOSER(w);
    const GtkFileChooserAction action = gtk_file_chooser_get_action(chooser);
    d["action"] = action == GTK_FILE_CHOOSER_ACTION_SAVE            ? "save"
                  : action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "folder"
                                                                    : "open";
    // This is null when the chooser has no current folder with a local path. The string belongs to
    // the caller.
    gchar* folder = gtk_file_chooser_get_current_folder(chooser);
    d["folder"] = folder != nullptr ? folder : "";
    g_free(folder);
    d["multiple"] = gtk_file_chooser_get_select_multiple(chooser) != FALSE;
    return d;
}

// The index starts at 0 again in each message dialog, and the first dialog with a match gets the
// click. "index" wins when the request has both keys. A label must match exactly, including a
// mnemonic underscore: "Quit" does not match a button labelled "_Quit".
inline json click(const json& request) {
    for (GtkWindow* w : shown_dialogs()) {
        if (!GTK_IS_MESSAGE_DIALOG(w)) continue;
        std::vector<GtkButton*> buttons;
        collect_buttons(GTK_WIDGET(w), buttons);
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            const bool hit = request.contains("index")
                                 ? request["index"] == i
                                 : request.value("label", "") == gtk_button_get_label(buttons[i]);
            if (!hit) continue;
            // The handlers of the click may destroy the dialog, so neither it nor its buttons are
            // touched afterwards.
            gtk_button_clicked(buttons[i]);
            return json::object();
        }
    }
    return op_failure("no such button in a dialog");
}

// The chooser takes selected paths only once it has read their folder, so
// the op offers them again until it holds them (boundedly), then accepts.
struct Choosing {
    // choose takes a reference to the dialog and poll drops it, so the pointer stays valid while
    // the timer runs even if the dialog is closed.
    GtkDialog* dialog;
    // Both the binary search in select_in_list and the comparison in poll depend on this order. It
    // is never empty, which offer needs for front().
    std::vector<std::string> wanted;  // sorted
    Reply reply;
    int tries = 0;

    GtkFileChooser* chooser() const { return GTK_FILE_CHOOSER(dialog); }

    void offer() const {
        // A save dialog takes a folder and a name instead of a selection: "/tmp/a.txt" is set as
        // "/tmp" and "a.txt". Only the first path is used.
        if (gtk_file_chooser_get_action(chooser()) == GTK_FILE_CHOOSER_ACTION_SAVE) {
            const std::filesystem::path path(wanted.front());
            gtk_file_chooser_set_current_folder(chooser(), path.parent_path().c_str());
            gtk_file_chooser_set_current_name(chooser(), path.filename().c_str());
            return;
        }
        // Selecting one file through the chooser drops the others, so the
        // further ones are selected in its list, as a ctrl-click would.
        gtk_file_chooser_select_filename(chooser(), wanted.front().c_str());
        if (wanted.size() > 1) select_in_list(GTK_WIDGET(dialog));
    }

    // Selects the wanted rows of the chooser's file list; true when it found it.
    bool select_in_list(GtkWidget* widget) const {
        if (GTK_IS_TREE_VIEW(widget)) {
            GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(widget));
            int file_column = -1;
            // The file list is recognised by a model column that holds GFile objects, since the
            // chooser has no public call that returns its list.
            for (int c = 0; model != nullptr && c < gtk_tree_model_get_n_columns(model); ++c)
                if (g_type_is_a(gtk_tree_model_get_column_type(model, c), G_TYPE_FILE)) file_column = c;
            // Returning false lets the search go on to other tree views, such as one in a sidebar.
            if (file_column < 0) return false;
            GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(widget));
            GtkTreeIter iter;
            for (bool more = gtk_tree_model_get_iter_first(model, &iter); more;
                 more = gtk_tree_model_iter_next(model, &iter)) {
                GFile* file = nullptr;
                // The model hands out a new reference to the file, or null for a row without one,
                // so each file that is read must be released below.
                gtk_tree_model_get(model, &iter, file_column, &file, -1);
                if (file == nullptr) continue;
                char* path = g_file_get_path(file);
                if (path != nullptr && std::binary_search(wanted.begin(), wanted.end(), std::string(path)))
                    gtk_tree_selection_select_iter(selection, &iter);
                g_free(path);
                g_object_unref(file);
            }
            // True means that the list was found, even if no row matched because the folder is
            // still loading. poll makes up for that by offering again.
            return true;
        }
        if (!GTK_IS_CONTAINER(widget)) return false;
        std::vector<GtkWidget*> children;
        // The children are gathered first because forall cannot be stopped halfway, while the loop
        // below ends at the first list found.
        gtk_container_forall(
            GTK_CONTAINER(widget),
            [](GtkWidget* child, gpointer data) {
                static_cast<std::vector<GtkWidget*>*>(data)->push_back(child);
            },
            &children);
        for (GtkWidget* child : children)
            if (select_in_list(child)) return true;
        return false;
    }

    // Returns the chooser's current files in sorted order, so that comparing them with `wanted`
    // does not depend on the order of selection. Both the list and its strings belong to the
    // caller.
    std::vector<std::string> held() const {
        std::vector<std::string> chosen;
        GSList* names = gtk_file_chooser_get_filenames(chooser());
        for (GSList* n = names; n != nullptr; n = n->next) {
            chosen.emplace_back(static_cast<char*>(n->data));
            g_free(n->data);
        }
        g_slist_free(names);
        std::sort(chosen.begin(), chosen.end());
        return chosen;
    }

    // Runs every 10 ms on the main loop until it returns G_SOURCE_REMOVE. It owns the object:
    // every path that ends the timer replies once, drops the dialog reference and deletes it.
    static gboolean poll(gpointer data) {
        auto* self = static_cast<Choosing*>(data);
        const auto chosen = self->held();
        // Only an exact match is accepted, so a chooser that holds one path too few or too many is
        // polled further.
        if (chosen == self->wanted) {
            gtk_dialog_response(self->dialog, GTK_RESPONSE_ACCEPT);
            // The dialog has handled the response by the time the test hears of it.
            self->reply(json::object());
        } else if (++self->tries < 500) {
            if (self->tries % 10 == 0) self->offer();
            return G_SOURCE_CONTINUE;
        } else {
            // The dialog is left open here, and the message lists what it held instead.
            self->reply(
                op_failure("the file chooser did not take the paths; it holds " + json(chosen).dump()));
        }
        g_object_unref(self->dialog);
        delete self;
        return G_SOURCE_REMOVE;
    }
};

// Takes the last file chooser in GTK's window list if several show. A missing "paths" counts as an
// empty list and cancels the dialog.
inline void choose(const json& request, Reply reply) {
    GtkWindow* found = nullptr;
    for (GtkWindow* w : shown_dialogs())
        if (GTK_IS_FILE_CHOOSER_DIALOG(w)) found = w;
    if (found == nullptr) return reply(op_failure("no file chooser shows"));
    auto paths = request.value("paths", std::vector<std::string>{});
    if (paths.empty()) {
        gtk_dialog_response(GTK_DIALOG(found), GTK_RESPONSE_CANCEL);
        return reply(json::object());
    }
    std::sort(paths.begin(), paths.end());
    // The reference is taken before the timer exists, because the dialog could be destroyed
    // between two polls.
    g_object_ref(found);
    auto* choosing = new Choosing{GTK_DIALOG(found), std::move(paths), std::move(reply)};
    choosing->offer();
    g_timeout_add(10, &Choosing::poll, choosing);
}

// False when `op` is none of these.
inline bool handle(App& app, const std::string& op, const json& request, const Reply& reply) {
    if (op == "tab_statuses") {
        reply(set_tab_statuses(app, request.value("statuses", json::array())));
    } else if (op == "quit_state") {
        reply({{"question", desktop::quit_question.load()},
               {"confirmed", desktop::quit_confirmed.load()},
               {"fallbacks", desktop::quit_fallbacks_ended.load()}});
    } else if (op == "dialogs") {
        json list = json::array();
        for (GtkWindow* w : shown_dialogs()) list.push_back(describe(w));
        reply({{"dialogs", list}});
    } else if (op == "dialog_click") {
        reply(click(request));
    } else if (op == "dialog_choose") {
        // The reply comes later, from the timer, unless there is no chooser or it is cancelled.
        choose(request, reply);
    } else {
        // Nothing has been replied at this point, so the caller is free to try the name elsewhere.
        return false;
    }
    return true;
}

}  // namespace trelvin::shell::test_ops
