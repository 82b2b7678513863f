#pragma once
// The workspace folder: the local folder of the active tab, looked up afresh
// on every call. A tab without a folder, a tab on an SSH host and no tab at
// all mean that no folder is open. Choosing or closing a folder changes the
// active tab, the remembered folder, the window and tabs.json together.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "events/event_sink.hpp"
#include "json/value.hpp"
#include "sessions/manager.hpp"

namespace trelvin::app::files {

inline constexpr std::string_view kNoWorkspaceFolder = "No workspace folder is open.";

// What a command answers the front-end: a JSON value or one sentence.
using FileAnswer = std::expected<json::ordered_json, std::string>;

// The active tab's local folder; none for a tab on an SSH host even when a
// local folder was also chosen on it, so that local reads and writes never
// take the remote tree's paths.
boost::asio::awaitable<std::optional<std::filesystem::path>> active_tab_folder(
    sessions::SessionsManager& manager);

// The path from the front-end made a path inside the active tab's folder,
// or "No workspace folder is open." or the resolver's "config error: …".
boost::asio::awaitable<std::expected<std::filesystem::path, std::string>> resolve_workspace_path(
    sessions::SessionsManager& manager, std::string_view path);

// Remembers the folder (or forgets it) first, then gives it to the active
// tab, tells the window and saves tabs.json. Only remembering can fail.
boost::asio::awaitable<std::expected<void, std::string>> set_workspace_folder(
    sessions::SessionsManager& manager, events::EventSink& events,
    std::optional<std::filesystem::path> folder);

// The person's choice of a folder: its text, none when cancelled, or a
// sentence when the picker failed.
using FolderChoice = std::expected<std::optional<std::string>, std::string>;

// The window's folder picker, which the application reaches through this.
class FolderChooser {
public:
    virtual ~FolderChooser() = default;
    virtual boost::asio::awaitable<FolderChoice> choose_folder_dialog() = 0;
};

inline constexpr std::string_view kFolderDialogClosed = "the folder dialog closed unexpectedly";
// "that folder cannot be opened: {}".
std::string folder_cannot_be_opened(std::string_view reason);

// The commands workspace, pick_folder, choose_workspace and close_workspace.
boost::asio::awaitable<FileAnswer> workspace_command(sessions::SessionsManager& manager);
boost::asio::awaitable<FileAnswer> pick_folder(FolderChooser& chooser);
boost::asio::awaitable<FileAnswer> choose_workspace(sessions::SessionsManager& manager,
                                                    events::EventSink& events, FolderChooser& chooser);
boost::asio::awaitable<FileAnswer> close_workspace(sessions::SessionsManager& manager,
                                                   events::EventSink& events);

}  // namespace trelvin::app::files
