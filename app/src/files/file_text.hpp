#pragma once
// The editor's files: a file read as UTF-8 text or refused as binary with
// its size, the workspace's files read and saved beneath the folder, and
// the pending change of one file as git prints it.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "files/folder.hpp"
#include "sessions/manager.hpp"

namespace trelvin::app::files {

// The editor opens no larger file.
inline constexpr std::uint64_t kEditorLimitBytes = 10ull << 20;
// Files read as text are never held beyond this, whoever reads them.
inline constexpr std::uint64_t kMaxTextBytes = 64ull << 20;

inline constexpr std::string_view kInvalidPath = "Invalid path.";

// "{} MB" sizes: mebibytes with one decimal.
std::string mebibytes(std::uint64_t bytes);
// "Binary file, {} MB."
std::string binary_file(std::uint64_t bytes);
// "{} is {} MB; the editor stops at {} MB."
std::string too_large_for_editor(std::string_view label, std::uint64_t bytes);
// The system's text of a file failure ("… (os error N)"), else the error's own.
std::string file_error_text(const CoreError& error);

// The whole regular file at `path` (links followed, at most kMaxTextBytes)
// as text: "{label}: {system's text}" when it cannot be read, "Binary file,
// {} MB." when it is not UTF-8.
std::expected<std::string, std::string> read_file_text(const std::filesystem::path& path,
                                                       std::string_view label);

// The commands read_workspace_file, write_workspace_file and
// workspace_file_diff on the active tab's folder.
boost::asio::awaitable<FileAnswer> read_workspace_file(sessions::SessionsManager& manager, std::string path);
// Saved atomically beneath the folder: a failed or killed save leaves the
// old content, never a truncated file. Files beneath .git and files
// without the owner's write bit are refused.
boost::asio::awaitable<FileAnswer> write_workspace_file(sessions::SessionsManager& manager, std::string path,
                                                        std::string content);
// Only paths inside the folder; git starts no program a repository names.
boost::asio::awaitable<FileAnswer> workspace_file_diff(sessions::SessionsManager& manager, std::string path);
// The same diff of `path` within `checkout`, a folder of a working tree.
boost::asio::awaitable<FileAnswer> folder_file_diff(sessions::SessionsManager& manager,
                                                    std::filesystem::path checkout, std::string path);

}  // namespace trelvin::app::files
