#pragma once
// Whole-file reads and crash-safe replacement of state files.
#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <optional>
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
// Removes the temporaries ".<name>.tmp<pid>.<n>" in the folder `dir` whose
// writer no longer runs (killed before its rename).
void remove_dead_temporaries(int dir, std::string_view name);
// The same for temporaries of any name in `folder` and, `depth` levels down,
// in its folders; links are not followed.
void remove_dead_temporaries_below(const std::filesystem::path& folder, int depth);

// Which file a path names and how it stood: a replacement (a new inode), a
// write in place (size or time) or a move changes it.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::timespec mtime{};
    bool operator==(const FileStamp& o) const {
        return device == o.device && inode == o.inode && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec;
    }
};
// None when the path cannot be looked at (a missing file included).
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

Result<void> write_atomic_with_mode(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// The whole content of a file.
// Regular files only: a FIFO, socket or device is refused (EINVAL) without
// blocking.
Result<std::string> read_file(const std::filesystem::path& path);

// Our own state files (config.toml, tabs.json, caps.json, db-copies.json …)
// are never this large; a bigger one is not ours.
inline constexpr std::size_t kMaxStateFileBytes = std::size_t{64} << 20;

// Whether the file's own name may be a symbolic link. A person may keep
// config.toml and its neighbours in a dotfiles folder; a workspace's files
// are read without following one out.
enum class FinalLink { Refuse, Follow };

// The whole content of a regular file of at most `max_bytes`: the one
// bounded reader, for our own state files and for files of workspaces.
// Opened without blocking, so a FIFO or device put in the file's place
// cannot stall the reader; anything but a regular file (a folder with
// EISDIR), and a file that is (or grows) larger than the cap, is refused
// with an Io error saying so. A final link is refused (ELOOP) unless `link`
// follows it.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                      FinalLink link = FinalLink::Refuse);
// The same for `path` relative to the open folder `dir_fd`.
Result<std::string> read_regular_file(int dir_fd, const std::filesystem::path& path, std::size_t max_bytes);

// Renames a file that could not be read to "<name>.unreadable-<ms>" beside
// it, so that the next save cannot overwrite what it held; gives the new
// path.
Result<std::filesystem::path> set_aside(const std::filesystem::path& path);

}  // namespace trelvin::util
