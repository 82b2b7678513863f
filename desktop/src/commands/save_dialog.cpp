/*
 * Asks the person for a save path through the window's file dialog and sorts the answer into three
 * outcomes: a path, no path, or an error.
 */
#include "commands/save_dialog.hpp"

#include <filesystem>
#include <optional>
#include <utility>

#include "paths/paths.hpp"

namespace trelvin::desktop {

namespace sql = app::sql_workspace;

boost::asio::awaitable<sql::SaveChoice> WindowSaveChooser::choose_save_path(std::string suggested) {
    auto service = app_.state().get<DialogService>();
    // No dialog plugin: the dialog can never answer.
    if (!service) co_return std::unexpected(std::string(sql::kSaveDialogClosed));
    FileDialog dialog;
    dialog.action = FileDialog::Action::Save;
    // Copied, not moved, so the same chooser can ask again with its filters intact.
    dialog.filters = filters_;
    if (offer_ == Offer::AsGiven) {
        dialog.default_path = std::move(suggested);
    } else {
        // The suggestion is a name there, never a path elsewhere.
        const std::filesystem::path name = std::filesystem::path(suggested).filename();
        // For example "reports/q1.csv" becomes q1.csv in the home folder, while "reports/" has an
        // empty filename and becomes "export" there.
        dialog.default_path =
            (paths::home_dir() / (name.empty() ? std::filesystem::path("export") : name)).string();
    }
    auto answer = co_await ask_file_dialog(app_, std::move(service), std::move(dialog));
    if (!answer) co_return std::unexpected(std::string(sql::kSaveDialogClosed));
    // A dialog answered with no file is a success holding nullopt, distinct from the closed-dialog
    // error above.
    if (answer->empty()) co_return std::optional<std::filesystem::path>();
    std::filesystem::path chosen(std::move(answer->front()));
    if (!chosen.is_absolute()) co_return std::unexpected("not a local path: " + chosen.string());
    co_return std::optional<std::filesystem::path>(std::move(chosen));
}

}  // namespace trelvin::desktop
