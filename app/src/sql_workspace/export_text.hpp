#pragma once
// Saving a text (an exported result, a statement) to a file the person
// picks in the window's save dialog. An existing file is replaced whole and
// at once, keeping its permission bits, so a failed write leaves it as it was.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "async/runtime.hpp"
#include "sql_workspace/connections.hpp"

namespace trelvin::app::sql_workspace {

inline constexpr std::string_view kSaveDialogClosed = "the save dialog closed unexpectedly";

// The chosen path, none when the person cancelled, or the sentence of a
// dialog that failed or never answered.
using SaveChoice = std::expected<std::optional<std::filesystem::path>, std::string>;

// The window's save dialog, which the application reaches through this.
class SaveChooser {
public:
    virtual ~SaveChooser() = default;
    // No title and no filters; the name field holds `suggested`.
    virtual boost::asio::awaitable<SaveChoice> choose_save_path(std::string suggested) = 0;
};

// true once written, false when cancelled; "{path}: {reason}" when the
// write failed.
boost::asio::awaitable<Answer> export_text(async::Runtime& runtime, SaveChooser& chooser,
                                           std::string suggested, std::string content);

}  // namespace trelvin::app::sql_workspace
