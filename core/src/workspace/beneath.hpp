#pragma once
// Opening paths that agents give beneath a folder's descriptor. The kernel
// resolves each path with RESOLVE_BENEATH: ".." above the folder, an absolute
// path or an absolute symbolic link, and any link that leads out of the folder
// fail with EXDEV, so a link swapped in after a check cannot lead anywhere else.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "process/fd.hpp"

namespace trelvin::workspace {

using process::UniqueFd;

// Extra flags of the resolution beyond RESOLVE_BENEATH.
enum class Links : std::uint8_t {
    // Links are followed as long as they stay beneath the folder.
    Follow,
    // The last component is not followed (O_NOFOLLOW); earlier ones are.
    NoFollowLast,
    // No link anywhere in the path (RESOLVE_NO_SYMLINKS): ELOOP.
    None,
};

// The descriptor of a folder (O_PATH | O_DIRECTORY), following links in the
// folder's own path: the folder itself is trusted.
Result<UniqueFd> open_folder(const std::filesystem::path& folder);

// openat2(dir, rel, flags | O_CLOEXEC, mode) with RESOLVE_BENEATH and
// RESOLVE_NO_MAGICLINKS. `rel` must be relative; an empty `rel` opens "." .
// On failure the error is errno's value (EXDEV for an escape).
Result<UniqueFd> open_beneath(int dir, std::string_view rel, int flags, mode_t mode = 0,
                              Links links = Links::Follow);

// The errno of a failed open_beneath, or 0 for other errors.
int error_number(const CoreError& error);

// Modification time with nanoseconds.
struct FileTime {
    std::int64_t sec = 0;
    std::uint32_t nsec = 0;
    bool operator==(const FileTime&) const = default;
};

// Creates every missing folder of `rel_dir` (a relative folder path, "" for
// `dir` itself) beneath `dir`, and opens the last one (O_PATH | O_DIRECTORY).
Result<UniqueFd> make_folders_beneath(int dir, std::string_view rel_dir, Links links = Links::Follow);

// Reads the whole file `rel` beneath `dir`: regular files only (EINVAL for
// a FIFO, socket or device, opened without blocking), and none larger than
// kMaxReadBytes (EFBIG).
inline constexpr std::uint64_t kMaxReadBytes = 64ull << 20;
// With a `spare_divisor`, a share of 1/spare_divisor of the size (and a
// little more) is reserved beyond the text for what the caller adds in
// place, such as a JSON answer's quotes and escapes.
Result<std::string> read_beneath(int dir, std::string_view rel, std::size_t spare_divisor = 0);

// Replaces the file `rel` beneath `dir` with `bytes`, creating missing
// folders. A regular file is replaced atomically (a temporary sibling made
// 0600, fsync, rename) keeping its permission bits less set-user and
// set-group; a new file gets 0666 less the umask. When `rel` names a link,
// the link's target (beneath `dir`) is written in place instead, so the link
// stays a link, unless that file has other hard links. Files without the
// owner's write bit, anything beneath a .git folder, anything beneath the
// app's own configuration and data folders and the home folder's start-up
// files (by their real paths) are refused;
// temporaries of writers that were killed are removed first.
Result<void> write_beneath(int dir, std::string_view rel, std::string_view bytes);

inline constexpr std::string_view kGitFolderText =
    "refused: files inside a .git folder are not written by the file tools, since git runs programs named "
    "there. Use git commands instead.";
inline constexpr std::string_view kOwnFolderText =
    "refused: this app's own configuration and data folders are not written by the file tools.";
inline constexpr std::string_view kStartupText =
    "refused: the home folder's start-up files (shell, session, git and ssh settings) are not written by the "
    "file tools, since they run programs later.";

}  // namespace trelvin::workspace
