#pragma once
// Native dialogs: message dialogs with buttons of our own labels and file
// choosers, shown without blocking the loop; the answer comes later. The
// dialog plugin offers them as managed state (a DialogService); the quit
// dialog and the plugin's commands message, open and save use them.
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/app_handle.hpp"
#include "ipc/call.hpp"
#include "ipc/command_table.hpp"
#include "json/record.hpp"

namespace trelvin::desktop {

enum class MessageLevel : std::uint8_t { Info, Warning, Error };

struct MessageDialog {
    std::string title;
    std::string message;
    MessageLevel level = MessageLevel::Info;
    std::vector<std::string> buttons;  // labels, in the order shown; at least one
    std::size_t default_button = 0;    // what Return chooses
    // What closing the dialog without a button (Escape, the close button)
    // answers; none: the answer is none.
    std::optional<std::size_t> dismiss_button;
    std::string parent;  // label of the window it belongs to; empty: none
};

// The label of the chosen button; none for a dismissal without a dismiss
// button.
using MessageAnswer = std::optional<std::string>;

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot; "*" for any
};

struct FileDialog {
    enum class Action : std::uint8_t { Open, Save };
    Action action = Action::Open;
    std::string title;
    bool multiple = false;   // open only
    bool directory = false;  // open only: folders instead of files
    std::vector<FileFilter> filters;
    // A folder to start in, or a file to start at (its folder, its name).
    std::optional<std::string> default_path;
    std::string parent;
};

// The chosen paths; empty when the person cancelled.
using FileAnswer = std::vector<std::string>;

class DialogService {
public:
    virtual ~DialogService() = default;
    // Main thread. Shows the dialog and returns at once; `done` runs later on
    // the main thread, exactly once, with the answer.
    virtual void show_message(MessageDialog dialog, std::function<void(MessageAnswer)> done) = 0;
    virtual void show_file_dialog(FileDialog dialog, std::function<void(FileAnswer)> done) = 0;
};

// Shows the file dialog on the main thread and waits for the person's
// answer; none when the loop ended before the dialog answered.
boost::asio::awaitable<std::optional<FileAnswer>> ask_file_dialog(const AppHandle& app,
                                                                  std::shared_ptr<DialogService> service,
                                                                  FileDialog dialog);

// The message command's dialog: the OK label (default "OK") and, when given,
// the cancel label before it; Return chooses OK and a dismissal answers
// cancel, or OK when there is no cancel button.
MessageDialog message_dialog(std::string message, std::optional<std::string> title,
                             std::optional<MessageLevel> level, std::optional<std::string> ok_label,
                             std::optional<std::string> cancel_label);

// What open and save answer the page: null when cancelled, else the path,
// or the list of paths for an open of several.
json::ordered_json file_answer(const FileDialog& dialog, const FileAnswer& paths);

// The plugin's commands message, open and save: each answers once the
// person has chosen.
CommandTable dialog_command_table();

// Readers of the commands' arguments: "info", "warning", "error"; the
// options of open and save (title, multiple, directory, filters,
// defaultPath; other keys are skipped).
json::ReadResult<void> read_value(const json::Node& node, MessageLevel& out);
json::ReadResult<void> read_value(const json::Node& node, FileFilter& out);
json::ReadResult<void> read_value(const json::Node& node, FileDialog& out);

}  // namespace trelvin::desktop
