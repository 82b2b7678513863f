#pragma once
// Whole-file reads and crash-safe replacement of state files.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace trelvin::util {

// Replaces `path` with `bytes` so that a reader (or a crash, or a kill -9)
// only ever sees the old content or the complete new one. Missing parent
// folders are created (0777 less the umask). The new file gets `mode` less
// the umask, whether or not the target existed before.
//
// Each call writes its own temporary sibling ".<name>.tmp<pid>.<n>", created
// exclusively, so concurrent writers of one target never share a temporary
// file; the last rename wins. On failure the temporary file is removed. A
// process killed mid-write leaves at most that one temporary file behind.
Result<void> write_atomic_with_mode(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// The whole content of a file.
Result<std::string> read_file(const std::filesystem::path& path);

// The content of a file that came from outside (a page, a workspace): opened
// without blocking and without following a final link, refused unless it is
// a regular file of at most `max_bytes`.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace trelvin::util
