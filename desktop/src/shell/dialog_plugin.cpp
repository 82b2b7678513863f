// The dialog plugin: GTK message dialogs and file choosers that never block
// the loop. Each answers exactly once: with the chosen button or paths, or,
// when the dialog goes away unanswered (its parent window destroyed), as a
// dismissal.
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ipc/plugin_commands.hpp"
#include "platform/dialogs.hpp"
#include "shell/app.hpp"
#include "shell/plugins.hpp"
#include "util/ascii.hpp"

namespace trelvin::shell {
namespace {

namespace fs = std::filesystem;
using desktop::FileAnswer;
using desktop::FileDialog;
using desktop::MessageAnswer;
using desktop::MessageDialog;

// What a shown dialog answers with, until it has answered.
template <typename Answer>
struct Pending {
    std::function<void(Answer)> done;
    Answer dismissal{};

    // Calls the callback at most once. The callback is moved out and the member cleared before the
    // call, so a second answer, even one made from inside the callback, finds nothing to do.
    void answer(Answer value) {
        if (!done) return;
        auto fn = std::move(done);
        done = nullptr;
        fn(std::move(value));
    }
};

// Keeps the labels, because GTK reports only the index of the button and the answer is its text.
struct PendingMessage : Pending<MessageAnswer> {
    std::vector<std::string> buttons;
};

// Frees a pending answer with its signal connection, answering the
// dismissal when nothing was answered before.
template <typename P>
void release(gpointer data, GClosure*) {
    auto* self = static_cast<P*>(data);
    // After a normal response done is already empty and this does nothing. It matters when the
    // dialog is destroyed without a response: the callback still hears the dismissal.
    self->answer(std::move(self->dismissal));
    delete self;
}

GtkMessageType message_type(desktop::MessageLevel level) {
    switch (level) {
        case desktop::MessageLevel::Warning:
            return GTK_MESSAGE_WARNING;
        case desktop::MessageLevel::Error:
            return GTK_MESSAGE_ERROR;
        case desktop::MessageLevel::Info:
            break;
    }
    return GTK_MESSAGE_INFO;
}

// Response ids are the button indexes that show_message assigned. GTK's own ids, such as the one
// for closing the window, are negative and so count as a dismissal. With two buttons, 0 and 1
// answer with their labels and anything else dismisses.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<PendingMessage*>(data);
    if (response >= 0 && static_cast<std::size_t>(response) < pending->buttons.size())
        pending->answer(pending->buttons[static_cast<std::size_t>(response)]);
    else
        pending->answer(pending->dismissal);
    // Destroying the dialog drops the signal connection, which frees pending; it must come after
    // the answer.
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_file_response(GtkNativeDialog* native, gint response, gpointer data) {
    auto* pending = static_cast<Pending<FileAnswer>*>(data);
    // Stays empty unless the user accepted, so a cancelled chooser answers with no paths.
    FileAnswer paths;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
        for (GSList* n = names; n != nullptr; n = n->next) {
            paths.emplace_back(static_cast<char*>(n->data));
            // The list and each name in it belong to the caller; the name is copied into paths
            // before it is freed.
            g_free(n->data);
        }
        g_slist_free(names);
    }
    pending->answer(std::move(paths));
    // The reference taken when the chooser was made; the pending answer goes with it.
    g_object_unref(native);
}

// "*.[tT][xX][tT]": extensions match in either case.
std::string extension_pattern(const std::string& extension) {
    // Without this case the pattern would be "*.*", which leaves out names that have no dot.
    if (extension == "*") return "*";
    std::string pattern = "*.";
    for (char c : extension) {
        const char lower = util::ascii_lower(c), upper = util::ascii_upper(c);
        // Characters without case go in as they are: "mp3" becomes "*.[mM][pP]3".
        if (lower != upper) {
            pattern += '[';
            pattern += lower;
            pattern += upper;
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

// Chooses where the dialog opens, from the most exact match to the least. A directory is opened
// itself, and an existing file is preselected when opening. Otherwise the parent folder is used if
// it exists, and a save dialog also gets the file name filled in: saving to "/data/new.txt" opens
// "/data" with "new.txt" typed. If the path cannot be made absolute, the dialog keeps GTK's
// default place.
void start_at(GtkFileChooser* chooser, const FileDialog& dialog) {
    if (!dialog.default_path || dialog.default_path->empty()) return;
    std::error_code ec;
    const fs::path path = fs::absolute(*dialog.default_path, ec);
    if (ec) return;
    if (fs::is_directory(path, ec)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    if (dialog.action == FileDialog::Action::Open && fs::exists(path, ec)) {
        gtk_file_chooser_set_filename(chooser, path.c_str());
        return;
    }
    if (fs::is_directory(path.parent_path(), ec))
        gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
    // A path that ends in a slash has no file name, so no name is suggested for it.
    if (dialog.action == FileDialog::Action::Save && path.has_filename())
        gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
}

class GtkDialogs final : public desktop::DialogService {
public:
    explicit GtkDialogs(App& app) : app_(app) {}

    void show_message(MessageDialog d, std::function<void(MessageAnswer)> done) override {
        // A dialog without buttons could only be closed, so it gets one. This has to happen before
        // the labels are used below.
        if (d.buttons.empty()) d.buttons.emplace_back("OK");
        GtkWindow* parent = parent_of(d.parent);
        // With no title the message itself becomes the main text; otherwise the title takes that
        // place and the message goes below it.
        const std::string& primary = d.title.empty() ? d.message : d.title;
        // Modal only towards a parent, and destroyed together with it; that destruction is what
        // leads to the dismissal in release.
        const auto flags = parent != nullptr
                               ? GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT)
                               : GtkDialogFlags(0);
        // The text goes through "%s" so that a percent sign in it is not read as a format.
        GtkWidget* widget = gtk_message_dialog_new(parent, flags, message_type(d.level), GTK_BUTTONS_NONE,
                                                   "%s", primary.c_str());
        if (!d.title.empty())
            gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(widget), "%s", d.message.c_str());
        gtk_window_set_title(GTK_WINDOW(widget), d.title.c_str());
        gtk_window_set_position(GTK_WINDOW(widget),
                                parent != nullptr ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
        for (std::size_t i = 0; i < d.buttons.size(); ++i) {
            // Labels as given: no underscore is taken for a mnemonic.
            GtkWidget* button = gtk_button_new_with_label(d.buttons[i].c_str());
            gtk_widget_set_can_default(button, TRUE);
            gtk_widget_show(button);
            // The index becomes the response id that on_message_response looks up.
            gtk_dialog_add_action_widget(GTK_DIALOG(widget), button, static_cast<gint>(i));
        }
        gtk_dialog_set_default_response(GTK_DIALOG(widget), static_cast<gint>(d.default_button));

        auto* pending = new PendingMessage;
        pending->done = std::move(done);
        // An index out of range is ignored, which leaves the default-constructed dismissal. The
        // label is copied here, before the next step moves the buttons away.
        if (d.dismiss_button && *d.dismiss_button < d.buttons.size())
            pending->dismissal = d.buttons[*d.dismiss_button];
        pending->buttons = std::move(d.buttons);
        // From here the connection owns pending and frees it through release when the handler is
        // disconnected.
        g_signal_connect_data(widget, "response", G_CALLBACK(on_message_response), pending,
                              &release<PendingMessage>, GConnectFlags(0));
        gtk_window_present(GTK_WINDOW(widget));
    }

    void show_file_dialog(FileDialog d, std::function<void(FileAnswer)> done) override {
        const bool save = d.action == FileDialog::Action::Save;
        const GtkFileChooserAction action = save          ? GTK_FILE_CHOOSER_ACTION_SAVE
                                            : d.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                          : GTK_FILE_CHOOSER_ACTION_OPEN;
        GtkWindow* parent = parent_of(d.parent);
        GtkFileChooserNative* native = gtk_file_chooser_native_new(
            d.title.empty() ? nullptr : d.title.c_str(), parent, action, nullptr, nullptr);
        auto* chooser = GTK_FILE_CHOOSER(native);
        // Saving always names a single file, whatever the request says; the overwrite question
        // below is asked only then.
        gtk_file_chooser_set_select_multiple(chooser, !save && d.multiple);
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, save);
        for (const auto& f : d.filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, f.name.c_str());
            for (const auto& extension : f.extensions)
                gtk_file_filter_add_pattern(filter, extension_pattern(extension).c_str());
            gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
        }
        start_at(chooser, d);
        // Without a visible parent there is no window to block, so the chooser is not modal.
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), parent != nullptr);

        auto* pending = new Pending<FileAnswer>;
        pending->done = std::move(done);
        g_signal_connect_data(native, "response", G_CALLBACK(on_file_response), pending,
                              &release<Pending<FileAnswer>>, GConnectFlags(0));
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
    }

private:
    // The window it belongs to, while that one shows.
    GtkWindow* parent_of(const std::string& label) const {
        // An empty label, an unknown one and a hidden window all give null, and the dialog then
        // stands on its own.
        if (label.empty()) return nullptr;
        Window* w = app_.window(label);
        return w != nullptr && w->is_visible() ? w->gtk_window() : nullptr;
    }

    App& app_;
};

class DialogPlugin final : public Plugin {
public:
    std::string_view name() const override { return "dialog"; }

    std::expected<void, std::string> setup(App& app) override {
        // Used from main-thread jobs only, which never run once the App is gone.
        app.handle().state().manage(
            std::shared_ptr<desktop::DialogService>(std::make_shared<GtkDialogs>(app)));
        desktop::add_plugin_commands(app.handle(), "dialog", desktop::dialog_command_table());
        return {};
    }
};

}  // namespace

std::unique_ptr<Plugin> dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace trelvin::shell
