#pragma once
// The window's save dialog as the application's SaveChooser, for the rows
// that write a file where the person points.
#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

#include "ipc/app_handle.hpp"
#include "platform/dialogs.hpp"
#include "sql_workspace/export_text.hpp"

namespace trelvin::desktop {

class WindowSaveChooser final : public app::sql_workspace::SaveChooser {
public:
    // Where the suggestion is offered: as a name in the person's home folder
    // whatever folder the app was started in, or exactly as given.
    enum class Offer : unsigned char { NameInHome, AsGiven };

    explicit WindowSaveChooser(AppHandle app, std::vector<FileFilter> filters = {},
                               Offer offer = Offer::NameInHome)
        : app_(std::move(app)), filters_(std::move(filters)), offer_(offer) {}

    boost::asio::awaitable<app::sql_workspace::SaveChoice> choose_save_path(std::string suggested) override;

private:
    AppHandle app_;
    std::vector<FileFilter> filters_;
    Offer offer_;
};

}  // namespace trelvin::desktop
