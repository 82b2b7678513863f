#pragma once
// The path plugin: path texts taken apart and put together by the rules of
// POSIX systems (only "/" separates; nothing touches the disk but `resolve`,
// which reads the working folder), and the person's standard folders by
// their XDG names.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/command_table.hpp"

namespace trelvin::desktop {

// Bounds on what a page may hand over.
inline constexpr std::size_t kMaxPathText = 32768;
inline constexpr std::size_t kMaxPathParts = 256;

// "." and ".." resolved and repeated separators dropped, lexically; a
// trailing separator is kept; the empty path is ".".
std::string normalize_path(std::string_view path);
// The non-empty parts joined by "/" and normalized; "." when there are none.
std::string join_paths(const std::vector<std::string>& parts);
// The parts applied from left to right as `cd` would, starting in `cwd`;
// normalized, without a trailing separator.
std::string resolve_paths(const std::vector<std::string>& parts, std::string_view cwd);
// "/a/b/" gives "/a", "a" gives ".", "/" gives "/", "/a//b" gives "/a".
std::string dirname_of(std::string_view path);
// The last part, trailing separators ignored, without `ext` when it ends
// with it (and is more than it).
std::string basename_of(std::string_view path, std::string_view ext = {});
// ".html" of "index.html"; empty for "index", ".index" and "..".
std::string extname_of(std::string_view path);

// The folder a name stands for ("home", "config", "download", "appData",
// …), with `path` below it when given; `path` must be relative and must
// stay inside the folder. Fails for a name it does not know and for a folder
// this computer does not name (XDG_RUNTIME_DIR unset, a user folder that
// user-dirs.dirs leaves out).
std::expected<std::filesystem::path, std::string> resolve_directory(std::string_view directory,
                                                                    const std::optional<std::string>& path);

CommandTable path_command_table();

}  // namespace trelvin::desktop
