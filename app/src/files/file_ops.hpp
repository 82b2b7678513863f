#pragma once
// The file tree's actions on entries of the workspace folder: new file, new
// folder, taking back a new empty entry, rename, duplicate, trash and
// reveal. Only local folders, and only plain paths inside them: never
// "..", a leading ".", or anything in .git.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "files/folder.hpp"
#include "sessions/manager.hpp"

namespace trelvin::app::files {

inline constexpr std::string_view kLocalFoldersOnly = "File actions work on local folders only.";
inline constexpr std::string_view kTrashNeedsGio =
    "Moving to the Trash needs gio (the libglib2.0-bin package).";
// Copy names " copy", then " copy 2" up to this number.
inline constexpr int kMaxCopyNumber = 999;

// The active tab's local folder; refuses a tab on an SSH host.
boost::asio::awaitable<std::expected<std::filesystem::path, std::string>> file_ops_folder(
    sessions::SessionsManager& manager);

// The folder joined with `path` when it is a plain relative path that stays
// inside (through links too); otherwise the sentence that says why.
std::expected<std::filesystem::path, std::string> path_inside_folder(const std::filesystem::path& folder,
                                                                     std::string_view path);

// Copies `source` to `target`: folders with everything under them, links as
// links, files with their permission bits. The first failure ends the copy
// and leaves what was copied.
std::expected<void, std::string> copy_recursive(const std::filesystem::path& source,
                                                const std::filesystem::path& target);
// Copies the entry beside itself under the first free copy name, claimed by
// an exclusive create so that two duplicates never take one name; the
// copy's workspace path.
std::expected<std::string, std::string> duplicate_path(const std::filesystem::path& folder,
                                                       std::string_view path);

// The commands. Each answers null unless said otherwise.
boost::asio::awaitable<FileAnswer> create_workspace_file(sessions::SessionsManager& manager,
                                                         std::string path);
boost::asio::awaitable<FileAnswer> create_workspace_dir(sessions::SessionsManager& manager, std::string path);
// True when the entry was an empty file or folder and is gone.
boost::asio::awaitable<FileAnswer> discard_new_workspace_path(sessions::SessionsManager& manager,
                                                              std::string path);
boost::asio::awaitable<FileAnswer> rename_workspace_path(sessions::SessionsManager& manager, std::string from,
                                                         std::string to);
// The copy's workspace path.
boost::asio::awaitable<FileAnswer> duplicate_workspace_path(sessions::SessionsManager& manager,
                                                            std::string path);
boost::asio::awaitable<FileAnswer> trash_workspace_path(sessions::SessionsManager& manager, std::string path);
// The full path the file manager is to show.
boost::asio::awaitable<std::expected<std::filesystem::path, std::string>> reveal_target(
    sessions::SessionsManager& manager, std::string path);

}  // namespace trelvin::app::files
