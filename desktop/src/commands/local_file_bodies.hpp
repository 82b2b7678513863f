#pragma once
// The bodies of the rows for files outside the workspace, images, key
// bindings, the clipboard, clips and picked files, and the calling window's
// zoom and full screen: each hands its keys to app/src/files and does the
// desktop's part (opener, asset scope, dialogs, windows) here.
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "commands/file_bodies.hpp"
#include "ipc/app_handle.hpp"
#include "ipc/call.hpp"
#include "ipc/command_binding.hpp"

namespace trelvin::desktop {

boost::asio::awaitable<CommandResult> read_local_file(CallingWindow window, FilesState state,
                                                      std::string path);
boost::asio::awaitable<CommandResult> write_local_file(CallingWindow window, FilesState state,
                                                       std::string path, std::string content);
boost::asio::awaitable<CommandResult> open_local_file(const AppHandle& app, CallingWindow window,
                                                      FilesState state, std::string path);
boost::asio::awaitable<CommandResult> reveal_local_file(const AppHandle& app, CallingWindow window,
                                                        std::string path);
// Admits one video to the asset scope and gives its canonical path.
boost::asio::awaitable<CommandResult> media_src(const AppHandle& app, CallingWindow window, FilesState state,
                                                std::string path, std::optional<std::string> session);

boost::asio::awaitable<CommandResult> read_workspace_image(FilesState state, std::string path);
boost::asio::awaitable<CommandResult> read_chat_image(CallingWindow window, FilesState state,
                                                      std::string path);
boost::asio::awaitable<CommandResult> open_chat_image(const AppHandle& app, CallingWindow window,
                                                      FilesState state, std::string path);
boost::asio::awaitable<CommandResult> reveal_chat_image(const AppHandle& app, CallingWindow window,
                                                        std::string path);
boost::asio::awaitable<CommandResult> share_read_image(CallingWindow window, FilesState state,
                                                       std::string session, std::string path);

// This build has no preview browser: its slot stays empty.
boost::asio::awaitable<CommandResult> browser_show(const AppHandle& app, std::optional<std::string> url);
boost::asio::awaitable<CommandResult> browser_close();

boost::asio::awaitable<CommandResult> keybindings();
boost::asio::awaitable<CommandResult> save_keybindings(std::string body);
boost::asio::awaitable<CommandResult> open_keybindings(const AppHandle& app, std::string defaults);

boost::asio::awaitable<CommandResult> copy_text(std::string text);
boost::asio::awaitable<CommandResult> export_clip(const AppHandle& app, RawRequest request);
boost::asio::awaitable<CommandResult> pick_files(const AppHandle& app);

// The calling window's page zoom (0.5 to 2) and full screen.
boost::asio::awaitable<CommandResult> set_zoom(const AppHandle& app, CallingWindow window, double factor);
boost::asio::awaitable<CommandResult> toggle_fullscreen(const AppHandle& app, CallingWindow window);
boost::asio::awaitable<CommandResult> notify(const AppHandle& app, FilesState state, std::string title,
                                             std::string body);

}  // namespace trelvin::desktop
