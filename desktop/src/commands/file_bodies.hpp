#pragma once
// The bodies of the workspace file rows: each hands its keys to the files
// subsystem of the application (app/src/files) on the managed AppState; the
// rows that take the application handle reach the window's dialogs and
// opener here.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "files/folder.hpp"
#include "ipc/app_handle.hpp"
#include "ipc/call.hpp"
#include "ipc/command_binding.hpp"
#include "state/app_state.hpp"

namespace trelvin::desktop {

using FilesState = Managed<app::state::AppState>;

// The window's folder picker for the application: the dialog plugin's
// chooser of one folder, with no title, start or filters.
std::unique_ptr<app::files::FolderChooser> window_folder_chooser(const AppHandle& app);

boost::asio::awaitable<CommandResult> workspace_folder(FilesState state);
boost::asio::awaitable<CommandResult> pick_folder(const AppHandle& app);
boost::asio::awaitable<CommandResult> choose_workspace(const AppHandle& app, FilesState state);
boost::asio::awaitable<CommandResult> close_workspace(const AppHandle& app, FilesState state);

boost::asio::awaitable<CommandResult> list_files(FilesState state);
boost::asio::awaitable<CommandResult> list_hidden_files(FilesState state);

boost::asio::awaitable<CommandResult> read_workspace_file(FilesState state, std::string path);
boost::asio::awaitable<CommandResult> write_workspace_file(FilesState state, std::string path,
                                                           std::string content);
boost::asio::awaitable<CommandResult> workspace_file_diff(FilesState state, std::string path);

boost::asio::awaitable<CommandResult> create_workspace_file(FilesState state, std::string path);
boost::asio::awaitable<CommandResult> create_workspace_dir(FilesState state, std::string path);
boost::asio::awaitable<CommandResult> discard_new_workspace_path(FilesState state, std::string path);
boost::asio::awaitable<CommandResult> rename_workspace_path(FilesState state, std::string from,
                                                            std::string to);
boost::asio::awaitable<CommandResult> duplicate_workspace_path(FilesState state, std::string path);
boost::asio::awaitable<CommandResult> trash_workspace_path(FilesState state, std::string path);
// Shown by the desktop's file manager through the opener.
boost::asio::awaitable<CommandResult> reveal_workspace_path(const AppHandle& app, FilesState state,
                                                            std::string path);

// Terminals beside a tab; their output goes out as "term-output" and "term-exit".
boost::asio::awaitable<CommandResult> term_open(const AppHandle& app, FilesState state,
                                                std::optional<std::string> session);
boost::asio::awaitable<CommandResult> term_write(FilesState state, std::uint64_t id, std::string data);
boost::asio::awaitable<CommandResult> term_resize(FilesState state, std::uint64_t id, std::uint16_t cols,
                                                  std::uint16_t rows);
// The page's emulator drew `count` more units of the terminal's output.
boost::asio::awaitable<CommandResult> term_ack(FilesState state, std::uint64_t id, std::uint64_t count);
boost::asio::awaitable<CommandResult> term_close(FilesState state, std::uint64_t id);

// The folder picker of an SSH host.
boost::asio::awaitable<CommandResult> remote_dirs(FilesState state, std::string host,
                                                  std::optional<std::string> path,
                                                  std::optional<std::string> password);

// The jobs panel: every tab's background jobs and agent tasks.
boost::asio::awaitable<CommandResult> background_jobs(FilesState state);
boost::asio::awaitable<CommandResult> stop_job(FilesState state, std::uint32_t id);
// Stops one of the app's own jobs that can be stopped; null either way.
boost::asio::awaitable<CommandResult> stop_app_job(std::uint64_t id);

}  // namespace trelvin::desktop
