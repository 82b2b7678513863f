#pragma once
// Files anywhere on the machine, for the person's own windows: a typed or
// pasted path made a canonical full path, read and saved in the editor,
// handed to the desktop to open or reveal, and videos found for the web
// view's asset scope. The desktop does the opening and the admitting; what
// to open, and whether, is decided here.
#include <sys/types.h>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "files/folder.hpp"
#include "sessions/manager.hpp"

namespace trelvin::app::files {

inline constexpr std::string_view kOnlyAPerson = "Only a person can do that.";

// The person's windows for the local file commands, and for media_src.
bool local_files_window(std::string_view label);
bool media_window(std::string_view label);

// "{path}: {system's text}" for the errno `err`.
std::string path_error_text(std::string_view path, int err);

// Whether the path as received names a full path: "/…", "~/…" or "file://…".
bool is_full_path_text(std::string_view path);

// The path trimmed, a leading "file://" dropped (nothing percent-decoded),
// "~/" taken from HOME, then made canonical; "{} is not a full path." or a
// path failure message.
std::expected<std::filesystem::path, std::string> resolve_full_path(std::string_view path);

// The canonical path of a regular file, for a person's window only.
std::expected<std::filesystem::path, std::string> local_file_path(std::string_view label,
                                                                  std::string_view path);

// Whether a file is revealed rather than opened: it cannot be looked at,
// carries an execute bit, or its kind runs code or installs software.
bool risky_to_open(const std::filesystem::path& canonical);

// The canonical path inside the canonical folder, or why not.
std::expected<std::filesystem::path, std::string> path_in_tab_folder(const std::filesystem::path& folder,
                                                                     std::string_view path);
// `resolved` when it is a regular file named .webm, .mp4 or .mov.
std::expected<std::filesystem::path, std::string> video_file_path(const std::filesystem::path& resolved,
                                                                  std::string_view path);

// Replaces the file atomically at the place it resolves to (a link to it
// stays a link), keeping an existing file's permission bits; a new file
// gets `new_mode` less the umask. The failure is the system's text.
std::expected<void, std::string> write_keeping_mode(const std::filesystem::path& path, std::string_view bytes,
                                                    mode_t new_mode);

// The commands read_local_file and write_local_file. A save replaces the
// file atomically, keeping its permission bits: a failed or killed save
// leaves the old content whole.
FileAnswer read_local_file(std::string_view label, std::string_view path);
FileAnswer write_local_file(std::string_view label, std::string_view path, std::string_view content);

// What open_local_file hands to the desktop: the canonical path, and
// whether to reveal it in the file manager instead of opening it.
struct OpenTarget {
    std::filesystem::path path;
    bool reveal = false;
};
// A full path must name a file; any other path is taken inside the
// workspace folder and may name a folder (the empty path names the folder).
boost::asio::awaitable<std::expected<OpenTarget, std::string>> open_local_target(
    sessions::SessionsManager& manager, std::string_view label, std::string path);

// The video media_src admits: a full path, or a path inside the tab's
// folder.
boost::asio::awaitable<std::expected<std::filesystem::path, std::string>> media_source_path(
    sessions::SessionsManager& manager, std::string_view label, std::string path,
    std::optional<std::string> session);
// After the admission, the path made canonical again: none when it is the
// same path, else what it resolves to now (none inside when it resolves to
// nothing), so that the caller forbids both.
std::optional<std::optional<std::filesystem::path>> changed_since(const std::filesystem::path& canonical);
// "{} changed while it was being opened."
std::string changed_while_opening(const std::filesystem::path& canonical);

}  // namespace trelvin::app::files
