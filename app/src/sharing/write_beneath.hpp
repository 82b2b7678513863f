#pragma once
// The one writer of imported files. Everything is reached through folder
// descriptors opened beneath a trusted root without following any link, so a
// link swapped in after a check still leads nowhere: the open fails with
// ELOOP instead.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "process/fd.hpp"

namespace trelvin::app::sharing {

// The operating system's description and " (os error N)".
std::string io_error_text(const std::error_code& error);
// "Could not write {path}: {error}".
std::string write_error_text(const std::filesystem::path& path, const std::error_code& error);

// Whether the error is a link met where none may be.
bool is_link_error(const std::error_code& error);

// The descriptor of `folder` (relative to `root`, "" for the root itself),
// its missing folders made 0777 less the umask; no link below the root.
std::expected<process::UniqueFd, std::error_code> make_folders_under(const std::filesystem::path& root,
                                                                     const std::filesystem::path& folder);

// The hard-link count of `rel` beneath `root`, no link followed; an error
// when it cannot be opened (ENOENT when missing).
std::expected<nlink_t, std::error_code> link_count_under(const std::filesystem::path& root,
                                                         const std::filesystem::path& rel);

enum class Existing : bool { Keep, Replace };

// Writes `bytes` to the temporary file `temp` in the folder, created
// exclusively with `mode` less the umask (a stale one is removed first),
// flushes it and renames it to `name`. With Existing::Keep an entry already
// called `name` is left alone and the answer is EEXIST. The temporary file
// never outlives the call.
std::expected<void, std::error_code> write_file_in(int folder, const std::string& name,
                                                   const std::string& temp, std::string_view bytes,
                                                   mode_t mode, Existing existing);

}  // namespace trelvin::app::sharing
