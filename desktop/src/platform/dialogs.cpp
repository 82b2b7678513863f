/*
 * Carries dialog requests from a page's coroutine to the main thread and the answers back. The
 * commands fill a MessageDialog or FileDialog, naming the calling window as its parent, and
 * answer_of posts it to the DialogService and waits on a one-shot channel. An empty result there
 * means that no answer came, which the commands report as an error; a cancelled file dialog is a
 * normal answer. The read_value functions build the dialog options from the page's JSON.
 */
#include "platform/dialogs.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <memory>
#include <type_traits>
#include <utility>

#include "async/oneshot.hpp"
#include "ipc/command_table.hpp"
#include "ipc/dispatcher.hpp"

namespace trelvin::desktop {
namespace {

using boost::asio::awaitable;
using namespace marks;
constexpr CommandKind async = CommandKind::Async;

// In the order of MessageLevel, because read_value casts the word's index to the enum: "warning"
// is at 1 and so is MessageLevel::Warning. Change both together.
constexpr std::array<std::string_view, 3> kLevelWords{"info", "warning", "error"};

// Shows the dialog on the main thread and waits for the person; none when
// the loop ended first.
template <typename Answer, typename Dialog>
awaitable<std::optional<Answer>> answer_of(const AppHandle& app, std::shared_ptr<DialogService> service,
                                           Dialog dialog) {
    auto channel = async::oneshot<Answer>();
    // The main thread's jobs must be copyable; the sender is not. Only the
    // job holds it, so a dialog that drops its answer ends the wait.
    auto sender = std::make_shared<async::OneshotSender<Answer>>(std::move(channel.first));
    // The job holds its own reference to the service, which keeps it alive until the job has run,
    // even if the waiting coroutine is gone by then.
    app.main_thread().post([service, sender = std::move(sender), dialog = std::move(dialog)]() mutable {
        auto done = [sender](Answer answer) { sender->send(std::move(answer)); };
        // Chosen at compile time: each dialog type compiles only the call that accepts it, and any
        // type but MessageDialog takes the file dialog's path.
        if constexpr (std::is_same_v<Dialog, MessageDialog>)
            service->show_message(std::move(dialog), std::move(done));
        else
            service->show_file_dialog(std::move(dialog), std::move(done));
    });
    co_return co_await channel.second.recv();
}

constexpr std::string_view kClosedUnanswered = "The dialog closed before it was answered.";

awaitable<CommandResult> message(const AppHandle& app, CallingWindow window, Managed<DialogService> service,
                                 std::string text, std::optional<std::string> title,
                                 std::optional<MessageLevel> kind, std::optional<std::string> ok_label,
                                 std::optional<std::string> cancel_label) {
    MessageDialog dialog =
        message_dialog(std::move(text), std::move(title), kind, std::move(ok_label), std::move(cancel_label));
    dialog.parent = std::move(window.label);
    auto answer = co_await answer_of<MessageAnswer>(app, service.value, std::move(dialog));
    // Two layers of none. The outer one means that the wait ended without an answer and must be
    // tested first; the inner one is a dismissal without a dismiss button. The page gets the same
    // error for both.
    if (!answer || !*answer) co_return std::unexpected(std::string(kClosedUnanswered));
    co_return json::ordered_json(std::move(**answer));
}

awaitable<CommandResult> choose_file(const AppHandle& app, std::shared_ptr<DialogService> service,
                                     FileDialog dialog) {
    // The dialog is copied, not moved, because file_answer still needs its action and `multiple`
    // flag once the person has chosen.
    auto answer = co_await ask_file_dialog(app, std::move(service), dialog);
    if (!answer) co_return std::unexpected(std::string(kClosedUnanswered));
    co_return file_answer(dialog, *answer);
}

// An ordinary function that returns choose_file's coroutine. Service and dialog are passed to it
// by value and so live in its frame after this function has returned; `app` is held by reference
// and must outlive the wait.
awaitable<CommandResult> open_file(const AppHandle& app, CallingWindow window, Managed<DialogService> service,
                                   std::optional<FileDialog> options) {
    FileDialog dialog = options ? std::move(*options) : FileDialog{};
    // The reader of the options never sets action or parent, so both are filled in here.
    dialog.action = FileDialog::Action::Open;
    dialog.parent = std::move(window.label);
    return choose_file(app, service.value, std::move(dialog));
}

awaitable<CommandResult> save_file(const AppHandle& app, CallingWindow window, Managed<DialogService> service,
                                   std::optional<FileDialog> options) {
    FileDialog dialog = options ? std::move(*options) : FileDialog{};
    dialog.action = FileDialog::Action::Save;
    // The page may have sent these for a save too. They are cleared because they only have meaning
    // for an open.
    dialog.multiple = false;
    dialog.directory = false;
    dialog.parent = std::move(window.label);
    return choose_file(app, service.value, std::move(dialog));
}

// The names are the page's argument keys, matched by position to the handler's parameters after
// window and service: "okLabel" fills ok_label. Reorder both together.
constexpr StaticCommandTable kDialogPlugin{std::array{
    command<body<&message>>("message", async, app | window, "message", "title", "kind", "okLabel",
                            "cancelLabel"),
    command<body<&open_file>>("open", async, app | window, "options"),
    command<body<&save_file>>("save", async, app | window, "options"),
}};

}  // namespace

awaitable<std::optional<FileAnswer>> ask_file_dialog(const AppHandle& app,
                                                     std::shared_ptr<DialogService> service,
                                                     FileDialog dialog) {
    return answer_of<FileAnswer>(app, std::move(service), std::move(dialog));
}

MessageDialog message_dialog(std::string message, std::optional<std::string> title,
                             std::optional<MessageLevel> level, std::optional<std::string> ok_label,
                             std::optional<std::string> cancel_label) {
    MessageDialog dialog;
    dialog.title = title.value_or("");
    dialog.message = std::move(message);
    dialog.level = level.value_or(MessageLevel::Info);
    std::string ok = ok_label.value_or("OK");
    if (cancel_label) {
        // The indexes below follow this order: cancel is 0 and OK is 1, so Return picks OK and
        // Escape answers with the cancel label. With a single button both are 0.
        dialog.buttons = {std::move(*cancel_label), std::move(ok)};
        dialog.default_button = 1;
        dialog.dismiss_button = 0;
    } else {
        dialog.buttons = {std::move(ok)};
        dialog.default_button = 0;
        dialog.dismiss_button = 0;
    }
    return dialog;
}

json::ordered_json file_answer(const FileDialog& dialog, const FileAnswer& paths) {
    // Tested first, since front() below needs at least one path.
    if (paths.empty()) return nullptr;
    // The shape follows the request, not the number chosen: an open of several with one pick
    // answers ["/a"], a single open answers "/a".
    if (dialog.action == FileDialog::Action::Open && dialog.multiple) return json::ordered_json(paths);
    return paths.front();
}

CommandTable dialog_command_table() {
    static constexpr CommandTable table = kDialogPlugin.table();
    return table;
}

json::ReadResult<void> read_value(const json::Node& node, MessageLevel& out) {
    out = static_cast<MessageLevel>(TRY(json::read_word(node, kLevelWords)));
    return {};
}

json::ReadResult<void> read_value(const json::Node& node, FileFilter& out) {
    return json::read_record(
        node, "struct Filter",
        {json::required("name", out.name), json::required("extensions", out.extensions)});
}

json::ReadResult<void> read_value(const json::Node& node, FileDialog& out) {
    // Options left out fall back to the defaults below rather than to what `out` held before.
    // action and parent are not read and stay as the caller had them.
    std::optional<std::string> title;
    std::optional<bool> multiple, directory;
    std::optional<std::vector<FileFilter>> filters;
    TRY_VOID(json::read_record(node, "struct DialogOptions",
                               {json::optional("title", title), json::optional("multiple", multiple),
                                json::optional("directory", directory), json::optional("filters", filters),
                                json::optional("defaultPath", out.default_path)}));
    out.title = title.value_or("");
    out.multiple = multiple.value_or(false);
    out.directory = directory.value_or(false);
    out.filters = filters ? std::move(*filters) : std::vector<FileFilter>{};
    return {};
}

}  // namespace trelvin::desktop
